// The one way the interface reaches the core. The page's own address tells which door it came through:
// the desktop window (tavrin: scheme), the loopback server started with --serve (token in the fragment),
// or neither (a plain browser preview), where every command is refused with NOT_DESKTOP.

import { send_early, take_early } from "./earlyReads";

export type Door = { kind: "app" } | { kind: "serve"; token: string } | { kind: "none" };

export const NOT_DESKTOP = "not desktop";
// Told to the page's listeners when events it was owed were dropped (the window's queue or door 2's
// stream fell too far behind): whatever they would have told is read afresh.
export const EVENTS_MISSED = "tavrin://events-missed";
export const TOKEN_HEADER = "X-Tavrin-Token";

export interface PageLocation {
  protocol: string;
  hostname: string;
  hash: string;
  port?: string;
}

// `make dev`: the development server forwards /ipc and /events to a program serving door 2.
const DEV_SERVER = { hostname: "localhost", port: "1420" };

export function detect_door(loc: PageLocation): Door {
  if (loc.protocol === "tavrin:") return { kind: "app" };
  const dev_server = loc.hostname === DEV_SERVER.hostname && loc.port === DEV_SERVER.port;
  if (loc.protocol === "http:" && (loc.hostname === "127.0.0.1" || dev_server)) {
    const params = new URLSearchParams(loc.hash.replace(/^#/, ""));
    const token = params.get("token") ?? "";
    if (/^[A-Za-z0-9_-]+$/.test(token)) return { kind: "serve", token };
  }
  return { kind: "none" };
}

type Handler = (payload: unknown) => void;

interface EventSourceLike {
  addEventListener(type: string, listener: (ev: MessageEvent) => void): void;
  removeEventListener(type: string, listener: (ev: MessageEvent) => void): void;
  close(): void;
}

export interface BridgeEnv {
  location: PageLocation;
  baseUrl: string;
  fetch: typeof fetch;
  EventSource?: new (url: string) => EventSourceLike;
  // Where the window's shell delivers events in door 1.
  emitTarget?: { __tavrinEmit?: (name: string, payload: unknown) => void };
}

export interface Bridge {
  door: Door;
  is_desktop: boolean;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  // The reply's text as the core sent it, for a reader that parses it elsewhere (a worker). Fakes that
  // script only `invoke` leave it out: their replies then travel as the JSON of invoke's.
  invoke_text?(command: string, args?: Record<string, unknown>): Promise<string>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): () => void;
  // Settles once the core sends this page every event it listens to now: door 2's stream naming
  // them is open (or failed to open), door 1's window was told. An event sent before that is lost,
  // so a command whose first events matter is sent after it. Fakes may leave it out.
  listening?(): Promise<void>;
  // Tells the window the page has painted its first screen (door 1 only; best effort).
  shown?(): void;
}

// Command names are plain identifiers, shell services "plugin:<area>|<command>"; anything else never
// becomes part of a request path. The name travels percent-encoded.
const COMMAND_NAME = /^(?:plugin:[a-z]+\|)?[A-Za-z][A-Za-z0-9_]*$/;

async function read_reply(response: Response): Promise<unknown> {
  const type = (response.headers.get("content-type") ?? "").toLowerCase();
  if (type.includes("application/json")) {
    const text = await response.text();
    if (text.trim() === "") return null;
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }
  if (type.startsWith("text/")) return response.text();
  const bytes = await response.arrayBuffer();
  if (type === "" && bytes.byteLength === 0) return null;
  return bytes;
}

async function read_failure(response: Response): Promise<unknown> {
  const type = (response.headers.get("content-type") ?? "").toLowerCase();
  const text = await response.text().catch(() => "");
  if (type.includes("application/json")) {
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }
  return text || `Request failed with status ${response.status}`;
}

export function create_bridge(env: BridgeEnv): Bridge {
  const door = detect_door(env.location);
  const listeners = new Map<string, Set<Handler>>();
  let source: EventSourceLike | null = null;
  // Settles once the core has the listened names as they are now; `told` settles it when the
  // stream naming them is still to open.
  let heard: Promise<void> = Promise.resolve();
  let told: (() => void) | null = null;
  const await_stream = () => {
    if (!told) heard = new Promise((done) => (told = done));
  };
  const take_told = () => {
    const done = told ?? (() => {});
    told = null;
    return done;
  };

  const deliver = (name: string, payload: unknown) => {
    for (const handler of [...(listeners.get(name) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(`Event handler for ${name} failed:`, error);
      }
    }
  };

  if (door.kind === "app" && env.emitTarget) {
    env.emitTarget.__tavrinEmit = deliver;
  }

  // A command's successful reply; failures are thrown as the page reads them everywhere.
  const send = async (command: string, args: Record<string, unknown> = {}): Promise<Response> => {
    if (door.kind === "none") throw NOT_DESKTOP;
    if (!COMMAND_NAME.test(command)) throw `Command ${command} not found`;
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (door.kind === "serve") headers[TOKEN_HEADER] = door.token;
    const url = new URL(`ipc/${encodeURIComponent(command)}`, env.baseUrl).toString();
    let response: Response;
    try {
      response = await env.fetch(url, { method: "POST", headers, body: JSON.stringify(args ?? {}) });
    } catch (error) {
      throw error instanceof Error ? error.message : String(error);
    }
    if (!response.ok) throw await read_failure(response);
    return response;
  };
  const invoke = async <T,>(command: string, args?: Record<string, unknown>): Promise<T> =>
    (await read_reply(await send(command, args))) as T;
  const invoke_text = async (command: string, args?: Record<string, unknown>): Promise<string> =>
    (await send(command, args)).text();

  const on_stream_message = (name: string) => (ev: MessageEvent) => {
    let payload: unknown = null;
    try {
      payload = ev.data === undefined || ev.data === "" ? null : JSON.parse(ev.data);
    } catch {
      payload = ev.data;
    }
    deliver(name, payload);
  };

  // Door 2: one stream that names every listened event, so the core builds none that nobody
  // wants. A newly listened name opens a new stream; the old one closes once the new one is open,
  // so no event falls in between (one arriving in that moment may come twice).
  let reopen_pending = false;
  const reopen_source = () => {
    reopen_pending = false;
    if (door.kind !== "serve" || !env.EventSource) return;
    const names = [...listeners.keys()].sort();
    const old = source;
    source = null;
    const done = take_told();
    if (names.length === 0) {
      old?.close();
      done();
      return;
    }
    const query = `token=${encodeURIComponent(door.token)}&listen=${encodeURIComponent(names.join(","))}`;
    const next = new env.EventSource(new URL(`events?${query}`, env.baseUrl).toString());
    for (const name of names) next.addEventListener(name, on_stream_message(name));
    if (old) next.addEventListener("open", () => old.close());
    // The server counts the stream in before it answers, so "open" means its events come. A stream
    // that fails has nothing to wait for: the commands' replies tell of a core that is gone.
    next.addEventListener("open", done);
    next.addEventListener("error", done);
    // The server closes a stream whose reader fell too far behind, and it reconnects by itself: the
    // events dropped in between are missed.
    let broken = false;
    next.addEventListener("error", () => (broken = true));
    next.addEventListener("open", () => {
      if (!broken) return;
      broken = false;
      deliver(EVENTS_MISSED, null);
    });
    source = next;
  };

  // Door 1: the window pushes only the events the page says it listens to.
  const report_window_interest = () => {
    const url = new URL("listening", env.baseUrl).toString();
    const body = [...listeners.keys()].sort().join(",");
    // Best effort: a page that cannot say so simply receives nothing more. Once this is answered
    // the window has the list.
    heard = Promise.resolve(env.fetch(url, { method: "POST", body })).then(
      () => undefined,
      () => undefined,
    );
  };

  const names_changed = (added: boolean) => {
    if (door.kind === "app") report_window_interest();
    if (door.kind !== "serve") return;
    if (!added && listeners.size > 0) return; // a stream that says too much costs little
    if (!added) {
      reopen_source();
    } else if (!reopen_pending) {
      // Listeners added together (a screen mounting) share one new stream.
      reopen_pending = true;
      await_stream();
      queueMicrotask(reopen_source);
    }
  };

  const listen = <T,>(event: string, handler: (payload: T) => void): (() => void) => {
    if (door.kind === "none") return () => {};
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
      names_changed(true);
    }
    set.add(handler as Handler);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      const current = listeners.get(event);
      current?.delete(handler as Handler);
      if (current && current.size === 0) {
        listeners.delete(event);
        names_changed(false);
      }
    };
  };

  const shown = () => {
    if (door.kind !== "app") return;
    Promise.resolve(env.fetch(new URL("shown", env.baseUrl).toString(), { method: "POST", body: "" })).catch(() => {});
  };

  return { door, is_desktop: door.kind !== "none", invoke, invoke_text, listen, listening: () => heard, shown };
}

function default_env(): BridgeEnv {
  const w = typeof window !== "undefined" ? window : undefined;
  return {
    location: w ? w.location : { protocol: "about:", hostname: "", hash: "" },
    baseUrl: typeof document !== "undefined" ? document.baseURI : "http://localhost/",
    fetch: (...a) => fetch(...a),
    EventSource: typeof EventSource !== "undefined" ? EventSource : undefined,
    emitTarget: w as unknown as BridgeEnv["emitTarget"],
  };
}

let current: Bridge | null = null;

export function bridge(): Bridge {
  if (!current) current = create_bridge(default_env());
  return current;
}

// Tests swap the bridge for one with a fake environment.
export function set_bridge(next: Bridge | null): void {
  current = next;
}

export const is_desktop = () => bridge().is_desktop;
// A gate the frame sets while something (the guided tour) must refuse some commands or hear of others.
export interface CommandGate {
  refusal(command: string, args?: Record<string, unknown>): string | null;
  succeeded(command: string): void;
}
let gate: CommandGate | null = null;
export function set_command_gate(next: CommandGate | null): void {
  gate = next;
}

// A command sent past the gate: refused by it, or told to it once it succeeded.
function gated<T>(command: string, args: Record<string, unknown> | undefined, send: () => Promise<T>): Promise<T> {
  const held = gate;
  const refusal = held?.refusal(command, args);
  if (refusal) return Promise.reject(refusal);
  const reply = send();
  return held ? reply.then((value) => (held.succeeded(command), value)) : reply;
}

export const invoke = <T = unknown,>(command: string, args?: Record<string, unknown>): Promise<T> =>
  gated(command, args, () => take_early<T>(command, args) ?? bridge().invoke<T>(command, args));

// A command's reply text, unparsed: for replies parsed off the page's main thread. The first reads are
// never asked for this way, so no early reply is looked for.
export const invoke_text = (command: string, args?: Record<string, unknown>): Promise<string> =>
  gated(command, args, () => {
    const b = bridge();
    return b.invoke_text ? b.invoke_text(command, args) : b.invoke(command, args).then((reply) => JSON.stringify(reply) ?? "");
  });

// The frame's first reads, sent before the interface draws (see earlyReads.ts).
export function send_first_reads(): void {
  if (!bridge().is_desktop) return;
  send_early((command, args) => bridge().invoke(command, args), [
    ["is_onboarding_complete"],
    ["get_connection_status"],
    ["list_saved_sessions"],
    ["list_projects", { includeArchived: false }],
  ]);
}
export const listen = <T = unknown,>(event: string, handler: (payload: T) => void) => bridge().listen<T>(event, handler);
// See Bridge.listening.
export const listening = (): Promise<void> => bridge().listening?.() ?? Promise.resolve();
// See Bridge.shown.
export const first_screen_shown = (): void => bridge().shown?.();

// Shell services: they travel as commands that the shell answers itself.
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export const shell = {
  app_version: () => invoke<string>("plugin:app|version"),
  open_dialog: (options: {
    directory?: boolean;
    multiple?: boolean;
    title?: string;
    filters?: DialogFilter[];
    defaultPath?: string;
  }) => invoke<string | string[] | null>("plugin:dialog|open", options),
  save_dialog: (options: { title?: string; filters?: DialogFilter[]; defaultPath?: string }) =>
    invoke<string | null>("plugin:dialog|save", options),
  open_url: (url: string) => invoke<null>("plugin:opener|open_url", { url }),
  reveal_item_in_dir: (path: string) => invoke<null>("plugin:opener|reveal_item_in_dir", { path }),
  is_notification_permission_granted: () => invoke<boolean>("plugin:notification|is_permission_granted"),
};
