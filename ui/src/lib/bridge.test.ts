import { afterEach, describe, expect, it, vi } from "vitest";
import { EVENTS_MISSED, NOT_DESKTOP, create_bridge, detect_door, invoke_text, set_bridge, set_command_gate, type BridgeEnv } from "./bridge";

const TOKEN = "ab".repeat(32);

function reply(status: number, body: string, type = "application/json") {
  return new Response(body, { status, headers: type ? { "content-type": type } : {} });
}

class FakeEventSource {
  static last: FakeEventSource | null = null;
  listeners = new Map<string, Set<(ev: MessageEvent) => void>>();
  closed = false;
  constructor(public url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(type: string, fn: (ev: MessageEvent) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(fn);
  }
  removeEventListener(type: string, fn: (ev: MessageEvent) => void) {
    this.listeners.get(type)?.delete(fn);
  }
  close() {
    this.closed = true;
  }
  emit(type: string, data: string) {
    for (const fn of this.listeners.get(type) ?? []) fn(new MessageEvent(type, { data }));
  }
}

function env(location: BridgeEnv["location"], base: string, fetchImpl: BridgeEnv["fetch"]): BridgeEnv {
  return { location, baseUrl: base, fetch: fetchImpl, EventSource: FakeEventSource, emitTarget: {} };
}

describe("detect_door", () => {
  it.each([
    [{ protocol: "tavrin:", hostname: "app", hash: "" }, "app"],
    [{ protocol: "http:", hostname: "127.0.0.1", hash: `#token=${TOKEN}` }, "serve"],
    [{ protocol: "http:", hostname: "127.0.0.1", hash: "" }, "none"],
    [{ protocol: "http:", hostname: "localhost", hash: `#token=${TOKEN}` }, "none"],
    [{ protocol: "https:", hostname: "127.0.0.1", hash: `#token=${TOKEN}` }, "none"],
    [{ protocol: "file:", hostname: "", hash: "" }, "none"],
    [{ protocol: "http:", hostname: "localhost", port: "1420", hash: `#token=${TOKEN}` }, "serve"],
    [{ protocol: "http:", hostname: "localhost", port: "1420", hash: "" }, "none"],
  ])("%o → %s", (loc, kind) => {
    expect(detect_door(loc).kind).toBe(kind);
  });

  it("keeps the launch token from the fragment", () => {
    expect(detect_door({ protocol: "http:", hostname: "127.0.0.1", hash: `#token=${TOKEN}` })).toEqual({ kind: "serve", token: TOKEN });
  });
});

describe("invoke", () => {
  it("posts the arguments to ipc/<name> relative to the page, with the token in door 2", async () => {
    const fetchMock = vi.fn(async () => reply(200, '{"connected":true}'));
    const b = create_bridge(env({ protocol: "http:", hostname: "127.0.0.1", hash: `#token=${TOKEN}` }, "http://127.0.0.1:4321/", fetchMock));
    await expect(b.invoke("get_connection_status", { a: 1 })).resolves.toEqual({ connected: true });
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:4321/ipc/get_connection_status");
    expect(init.method).toBe("POST");
    expect(init.body).toBe('{"a":1}');
    expect((init.headers as Record<string, string>)["X-Tavrin-Token"]).toBe(TOKEN);
  });

  it("door 1 sends no token and resolves against the app page", async () => {
    const fetchMock = vi.fn(async () => reply(200, "null"));
    const b = create_bridge(env({ protocol: "tavrin:", hostname: "app", hash: "" }, "tavrin://app/index.html", fetchMock));
    await expect(b.invoke("complete_onboarding")).resolves.toBeNull();
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("tavrin://app/ipc/complete_onboarding");
    expect((init.headers as Record<string, string>)["X-Tavrin-Token"]).toBeUndefined();
    expect(init.body).toBe("{}");
  });

  it.each([
    ["text error body", reply(500, "Command nope not found", "text/plain"), "Command nope not found"],
    ["JSON error body (a share error object)", reply(409, '{"status":409,"code":"conflict"}'), { status: 409, code: "conflict" }],
    ["empty error body", reply(502, "", "text/plain"), "Request failed with status 502"],
  ])("rejects on a non-2xx status: %s", async (_name, response, expected) => {
    const b = create_bridge(env({ protocol: "tavrin:", hostname: "app", hash: "" }, "tavrin://app/", async () => response));
    await expect(b.invoke("x")).rejects.toEqual(expected);
  });

  it.each([
    ["text", reply(200, "0.1.0", "text/plain; charset=utf-8"), "0.1.0"],
    ["empty JSON", reply(200, "", "application/json"), null],
  ])("reads a %s reply", async (_name, response, expected) => {
    const b = create_bridge(env({ protocol: "tavrin:", hostname: "app", hash: "" }, "tavrin://app/", async () => response));
    await expect(b.invoke("plugin:app|version")).resolves.toEqual(expected);
  });

  it("returns raw bytes as an ArrayBuffer", async () => {
    const b = create_bridge(
      env({ protocol: "tavrin:", hostname: "app", hash: "" }, "tavrin://app/", async () => reply(200, "\x01\x02", "application/octet-stream")),
    );
    const bytes = await b.invoke<ArrayBuffer>("read_bytes");
    expect(new Uint8Array(bytes)).toEqual(new Uint8Array([1, 2]));
  });

  it("outside both doors calls nothing and reports not desktop", async () => {
    const fetchMock = vi.fn();
    const b = create_bridge(env({ protocol: "http:", hostname: "localhost", hash: "" }, "http://localhost/", fetchMock));
    expect(b.is_desktop).toBe(false);
    await expect(b.invoke("list_projects")).rejects.toBe(NOT_DESKTOP);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("never puts a malformed command name into the request path", async () => {
    const fetchMock = vi.fn();
    const b = create_bridge(env({ protocol: "tavrin:", hostname: "app", hash: "" }, "tavrin://app/", fetchMock));
    await expect(b.invoke("../events")).rejects.toBe("Command ../events not found");
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("turns a network failure into a text", async () => {
    const b = create_bridge(
      env({ protocol: "tavrin:", hostname: "app", hash: "" }, "tavrin://app/", async () => {
        throw new TypeError("Failed to fetch");
      }),
    );
    await expect(b.invoke("x")).rejects.toBe("Failed to fetch");
  });
});

describe("invoke_text", () => {
  afterEach(() => {
    set_bridge(null);
    set_command_gate(null);
  });

  it("answers the reply's text unparsed, through the same door and gate as invoke", async () => {
    const body = '{"last":null,"more":false,"total":0}\n';
    const fetchMock = vi.fn(async (url: RequestInfo | URL) => (String(url).endsWith("/busy") ? reply(409, '{"code":"busy"}') : reply(200, body)));
    set_bridge(create_bridge(env({ protocol: "http:", hostname: "127.0.0.1", hash: `#token=${TOKEN}` }, "http://127.0.0.1:4321/", fetchMock)));
    const succeeded = vi.fn();
    set_command_gate({ refusal: (command) => (command === "refused" ? "Not during the tour" : null), succeeded });

    await expect(invoke_text("load_take_page", { limit: 5 })).resolves.toBe(body);
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:4321/ipc/load_take_page");
    expect(init.body).toBe('{"limit":5}');
    expect((init.headers as Record<string, string>)["X-Tavrin-Token"]).toBe(TOKEN);
    expect(succeeded).toHaveBeenCalledWith("load_take_page");

    await expect(invoke_text("busy")).rejects.toEqual({ code: "busy" });
    await expect(invoke_text("refused")).rejects.toBe("Not during the tour");
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(succeeded).toHaveBeenCalledTimes(1);
  });
});

describe("shell service keys", () => {
  it("travel percent-encoded; other shapes are refused before any request", async () => {
    const fetchMock = vi.fn(async () => reply(200, '"1.1.1"'));
    const b = create_bridge(env({ protocol: "tavrin:", hostname: "app", hash: "" }, "tavrin://app/", fetchMock));
    await expect(b.invoke("plugin:app|version")).resolves.toBe("1.1.1");
    expect((fetchMock.mock.calls[0] as unknown as [string])[0]).toBe("tavrin://app/ipc/plugin%3Aapp%7Cversion");
    for (const bad of ["plugin:app:version", "plugin:app|version/../x", "../ipc", "plugin:|x"])
      await expect(b.invoke(bad)).rejects.toBe(`Command ${bad} not found`);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

});

describe("listen", () => {
  it("door 2 streams the listened events from /events with the token and closes when the last listener leaves", async () => {
    const b = create_bridge(env({ protocol: "http:", hostname: "127.0.0.1", hash: `#token=${TOKEN}` }, "http://127.0.0.1:4321/", vi.fn()));
    const seen: unknown[] = [];
    const off1 = b.listen("tavrin://window-visibility", (p) => seen.push(p));
    const off2 = b.listen("tavrin-capture-activity", (p) => seen.push(p));
    await Promise.resolve();
    const source = FakeEventSource.last!;
    const listened = encodeURIComponent("tavrin-capture-activity,tavrin://window-visibility");
    expect(source.url).toBe(`http://127.0.0.1:4321/events?token=${TOKEN}&listen=${listened}`);
    source.emit("tavrin://window-visibility", "false");
    source.emit("tavrin-capture-activity", '{"session_id":"s"}');
    source.emit("tavrin://open-planner", "null");
    expect(seen).toEqual([false, { session_id: "s" }]);
    off1();
    expect(source.closed).toBe(false);
    off2();
    expect(source.closed).toBe(true);
  });

  it("door 2 opens one new stream for a newly listened name and closes the old one only once it is open", async () => {
    const b = create_bridge(env({ protocol: "http:", hostname: "127.0.0.1", hash: `#token=${TOKEN}` }, "http://127.0.0.1:4321/", vi.fn()));
    const seen: unknown[] = [];
    b.listen("a", (p) => seen.push(p));
    await Promise.resolve();
    const first = FakeEventSource.last!;
    b.listen("b", (p) => seen.push(p));
    b.listen("c", (p) => seen.push(p));
    await Promise.resolve();
    const second = FakeEventSource.last!;
    expect(second).not.toBe(first);
    expect(second.url).toContain(`listen=${encodeURIComponent("a,b,c")}`);
    first.emit("a", "1");
    expect(first.closed).toBe(false);
    second.emit("open", "");
    expect(first.closed).toBe(true);
    second.emit("c", "2");
    expect(seen).toEqual([1, 2]);
  });

  it("door 2 tells the page it missed events when a broken stream reconnects, not when it first opens", async () => {
    const b = create_bridge(env({ protocol: "http:", hostname: "127.0.0.1", hash: `#token=${TOKEN}` }, "http://127.0.0.1:4321/", vi.fn()));
    const missed: unknown[] = [];
    b.listen(EVENTS_MISSED, (p) => missed.push(p));
    await Promise.resolve();
    const source = FakeEventSource.last!;
    source.emit("open", "");
    expect(missed).toEqual([]);
    source.emit("error", "");
    source.emit("open", "");
    source.emit("open", "");
    expect(missed).toEqual([null]);
  });

  it("door 1 runs the window's batch of events in order, the missed notice first", () => {
    const target: BridgeEnv["emitTarget"] = {};
    const b = create_bridge({ ...env({ protocol: "tavrin:", hostname: "app", hash: "" }, "tavrin://app/", vi.fn()), emitTarget: target });
    const seen: unknown[] = [];
    b.listen(EVENTS_MISSED, (p) => seen.push(p));
    b.listen("tavrin-capture-activity", (p) => seen.push(p));
    // What shell/page_events.hpp sends: one fixed function, given everything queued as one JSON text.
    const deliver_batch = new Function(
      "window",
      "batch",
      "const emit = window.__tavrinEmit;if (emit) for (const [name, payload] of JSON.parse(batch)) emit(name, payload);",
    );
    deliver_batch(target, '[["tavrin://events-missed",{"missed":3}],["tavrin-capture-activity",{"n":1}],["tavrin-capture-activity",{"n":2}]]');
    expect(seen).toEqual([{ missed: 3 }, { n: 1 }, { n: 2 }]);
  });

  it("door 1 tells the window which events the page listens to whenever that changes", async () => {
    const fetchMock = vi.fn(async () => new Response(null, { status: 204 }));
    const b = create_bridge(env({ protocol: "tavrin:", hostname: "app", hash: "" }, "tavrin://app/index.html", fetchMock));
    const off = b.listen("tavrin-capture-activity", () => {});
    b.listen("tavrin-capture-activity", () => {});
    b.listen("tavrin://open-planner", () => {});
    off();
    const posts = fetchMock.mock.calls.map((call) => {
      const [url, init] = call as unknown as [string, RequestInit];
      return [url, init.method, init.body];
    });
    expect(posts).toEqual([
      ["tavrin://app/listening", "POST", "tavrin-capture-activity"],
      ["tavrin://app/listening", "POST", "tavrin-capture-activity,tavrin://open-planner"],
    ]);
  });

  // Whether a promise has settled, looked at after the jobs queued so far ran.
  const settled = (promise: Promise<void>) => {
    let done = false;
    void promise.then(() => (done = true));
    return async () => {
      await new Promise((r) => setTimeout(r, 0));
      return done;
    };
  };

  it("door 2 says it is listening once the stream naming every listened event is open, or failed", async () => {
    const b = create_bridge(env({ protocol: "http:", hostname: "127.0.0.1", hash: `#token=${TOKEN}` }, "http://127.0.0.1:4321/", vi.fn()));
    b.listen("a", () => {});
    const first = settled(b.listening!());
    expect(await first()).toBe(false);
    FakeEventSource.last!.emit("open", "");
    expect(await first()).toBe(true);
    expect(await settled(b.listening!())()).toBe(true);
    b.listen("b", () => {});
    const second = settled(b.listening!());
    expect(await second()).toBe(false);
    FakeEventSource.last!.emit("error", "");
    expect(await second()).toBe(true);
  });

  it("door 1 says it is listening once the window answered the latest list, or refused it", async () => {
    const answers: ((ok: boolean) => void)[] = [];
    const fetchMock = vi.fn(
      () => new Promise<Response>((done, failed) => answers.push((ok) => (ok ? done(new Response(null, { status: 204 })) : failed(new Error("gone"))))),
    );
    const b = create_bridge(env({ protocol: "tavrin:", hostname: "app", hash: "" }, "tavrin://app/", fetchMock));
    b.listen("a", () => {});
    b.listen("b", () => {});
    const heard = settled(b.listening!());
    answers[0](true);
    expect(await heard()).toBe(false);
    answers[1](false);
    expect(await heard()).toBe(true);
  });

  it("door 1 receives events through the shell's emit hook", () => {
    const target: BridgeEnv["emitTarget"] = {};
    const b = create_bridge({ ...env({ protocol: "tavrin:", hostname: "app", hash: "" }, "tavrin://app/", vi.fn()), emitTarget: target });
    const seen: unknown[] = [];
    const off = b.listen("tavrin://open-planner", (p) => seen.push(p));
    target.__tavrinEmit!("tavrin://open-planner", null);
    target.__tavrinEmit!("other", 1);
    off();
    target.__tavrinEmit!("tavrin://open-planner", null);
    expect(seen).toEqual([null]);
  });

  it("a throwing handler does not stop the others", () => {
    const target: BridgeEnv["emitTarget"] = {};
    const b = create_bridge({ ...env({ protocol: "tavrin:", hostname: "app", hash: "" }, "tavrin://app/", vi.fn()), emitTarget: target });
    const seen: number[] = [];
    vi.spyOn(console, "error").mockImplementation(() => {});
    b.listen("e", () => {
      throw new Error("boom");
    });
    b.listen("e", () => seen.push(1));
    target.__tavrinEmit!("e", 0);
    expect(seen).toEqual([1]);
  });
});
