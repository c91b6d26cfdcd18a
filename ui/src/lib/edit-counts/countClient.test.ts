import { afterEach, describe, expect, it, vi } from "vitest";
import { set_bridge } from "../bridge";
import { sittings } from "../takes";
import { take } from "../../test/fixtures";
import { change_count } from "../report-model";
import type { CaptureRecord } from "../report-model/records";
import { create_count_client, type CountRequest } from "./countClient";
import { serve_counts, type CountScope } from "./countService";
import type { PageReply } from "./sittingCount";
import { BUSY, CALM, LAYOUTS, Library, grow, random, type Clock } from "./sittingCount.fixture";
import { create_take_counts, type ReadText } from "./takeCounts";
import { edit_counter } from "./useEditCounting";

// The core as the page reads it: each command's reply text, and a log of what was asked.
function core(lib: Library, fail?: (asked: number) => unknown) {
  const asked: { command: string; args: Record<string, unknown> }[] = [];
  const texts: string[] = [];
  const bundle = (c: CaptureRecord) => ({ session: c.session, schema: c.schema, changes: c.changes, note_edits: c.noteEdits, clip_events: c.clipEvents, moments: c.moments });
  const answer = (p: PageReply) => ({ ...bundle({ ...p, session: p.take }), last: p.last, more: p.more, total: p.total });
  const read: ReadText = async (command, args) => {
    asked.push({ command, args });
    const failure = fail?.(asked.length);
    if (failure !== undefined) throw failure;
    let text: string;
    if (command === "load_take_page") {
      const after = args.afterEventId === null ? null : { timestamp_ms: args.afterTimestampMs as number, id: args.afterEventId as number };
      text = JSON.stringify(answer(lib.page(args.sessionId as string, after, args.limit as number)));
    } else if (command === "load_version_bundle") {
      text = JSON.stringify({ captures: lib.captures().map(bundle) });
    } else throw `Command ${command} not found`;
    texts.push(text);
    return text;
  };
  return { read, asked, texts };
}

// A worker in this thread: messages cross as structured clones a task later, as between threads.
function in_thread_worker() {
  const later = (run: () => void) => setTimeout(run, 0);
  const posted: CountRequest[] = [];
  const page = {
    onmessage: null as ((event: MessageEvent) => void) | null,
    onerror: null as ((event: ErrorEvent) => void) | null,
    postMessage(message: CountRequest) {
      posted.push(message);
      const copy = structuredClone(message);
      later(() => scope.onmessage?.({ data: copy } as MessageEvent<CountRequest>));
    },
    terminate: vi.fn(),
  };
  const scope: CountScope = {
    onmessage: null,
    postMessage: (message) => {
      const copy = structuredClone(message);
      later(() => page.onmessage?.({ data: copy } as MessageEvent));
    },
  };
  serve_counts(scope);
  return { worker: page as unknown as Worker, page, posted };
}

const never_on_page = () => Promise.reject(new Error("counted on the page although a worker was there"));

describe("edit counts in the count worker", () => {
  it.each([
    ["one take", 11, ["take-a"], false],
    ["one busy take", 12, ["take-a"], false],
    ["two takes one after the other", 13, ["take-a", "take-b"], false],
    ["two takes that overlap in time (counted whole)", 14, ["take-a", "take-b"], true],
  ])("%s: the same counts and reads as on the page; the page only passes the core's texts on", async (_name, seed, takes, overlap) => {
    const r = random(seed);
    const lib = new Library(takes, true, true);
    const clock: Clock = { t: 1_000, id: 0, floor: 0, late: 0.01, kinds: seed % 2 ? CALM : BUSY };
    const through_worker = core(lib);
    const on_page = core(lib);
    const { worker, posted } = in_thread_worker();
    const count = create_count_client(() => worker, through_worker.read, never_on_page);
    const reference = create_take_counts(on_page.read);
    for (const take of takes) {
      if (overlap && take !== takes[0]) clock.t = 1_000;
      clock.floor = overlap ? 0 : clock.t;
      lib.schemas.set(take, r.pick(LAYOUTS));
      for (let step = 0; step < 3; step++) {
        // Past a page of 1,000 events now and then, so a count reads several.
        grow(lib, r, take, step === 1 ? 1_500 : 1 + r.int(80), clock);
        const expected = change_count(lib.captures());
        expect(await count(takes)).toBe(expected);
        expect(await reference(takes)).toBe(expected);
      }
    }
    expect(through_worker.asked).toEqual(on_page.asked);
    expect(through_worker.asked.some((a) => a.command === "load_version_bundle")).toBe(overlap);
    // What the page handed over is each reply's text as the core sent it, never parsed on the page.
    expect(posted.flatMap((m) => (m.kind === "text" ? [m.text] : []))).toEqual(through_worker.texts);
    // Each case counts every take twice over (worker and page) and builds the report for each step:
    // 1.3 s alone, past the default 5 s on a loaded runner.
  }, 30_000);

  it("a failed read fails the count with the core's error, and the next count starts over", async () => {
    const r = random(21);
    const lib = new Library(["take-a"], true, true);
    const clock: Clock = { t: 1_000, id: 0, floor: 0, late: 0, kinds: CALM };
    grow(lib, r, "take-a", 2_500, clock);
    // The second page of the second count fails.
    let failing = false;
    const busy = { code: "busy", message: "The library is busy" };
    const fake = core(lib, (n) => (failing && n === 5 ? busy : undefined));
    const count = create_count_client(() => in_thread_worker().worker, fake.read, never_on_page);

    expect(await count(["take-a"])).toBe(change_count(lib.captures()));
    grow(lib, r, "take-a", 1_200, clock);
    failing = true;
    await expect(count(["take-a"])).rejects.toEqual(busy);
    failing = false;
    const asked = fake.asked.length;
    expect(await count(["take-a"])).toBe(change_count(lib.captures()));
    expect(fake.asked[asked].args.afterEventId).toBeNull();
    // A count that went well keeps its place: the next one reads on from it.
    grow(lib, r, "take-a", 10, clock);
    const kept = fake.asked.length;
    expect(await count(["take-a"])).toBe(change_count(lib.captures()));
    expect(fake.asked[kept].args.afterEventId).not.toBeNull();
  });

  it("a worker that stops fails the counts it held, and the next count runs in a new one", async () => {
    const r = random(31);
    const lib = new Library(["take-a"], true, true);
    grow(lib, r, "take-a", 300, { t: 1_000, id: 0, floor: 0, late: 0, kinds: CALM });
    const made: ReturnType<typeof in_thread_worker>[] = [];
    const count = create_count_client(() => (made.push(in_thread_worker()), made[made.length - 1].worker), core(lib).read, never_on_page);

    const held = count(["take-a"]);
    made[0].page.onerror!({ message: "Out of memory", preventDefault() {} } as ErrorEvent);
    await expect(held).rejects.toThrow("Out of memory");
    expect(made[0].page.terminate).toHaveBeenCalled();
    expect(await count(["take-a"])).toBe(change_count(lib.captures()));
    expect(made).toHaveLength(2);
  });

});

describe("the frame's edit counter", () => {
  afterEach(() => {
    set_bridge(null);
    vi.unstubAllGlobals();
  });

  it("counts in the count worker where the web view has workers, sending the core's texts to it", async () => {
    const lib = new Library(["take-a"], true, true);
    grow(lib, random(51), "take-a", 1_200, { t: 1_000, id: 0, floor: 0, late: 0, kinds: BUSY });
    const fake = core(lib);
    const saved: unknown[] = [];
    set_bridge({
      door: { kind: "app" },
      is_desktop: true,
      invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
        if (command === "get_session_change_counts") return [] as T;
        if (command === "save_session_change_counts") return void saved.push(...(args.counts as unknown[])) as T;
        throw `Command ${command} not found`;
      },
      invoke_text: fake.read,
      listen: () => () => {},
    });
    const made: { url: string; posted: CountRequest[] }[] = [];
    vi.stubGlobal(
      "Worker",
      vi.fn(function (url: URL) {
        const { worker, posted } = in_thread_worker();
        made.push({ url: new URL(url).pathname, posted });
        return worker;
      }),
    );

    edit_counter().update(sittings([take({ id: "take-a", event_count: lib.records.length })]));
    await vi.waitFor(() => expect(saved).toHaveLength(1), { timeout: 3_000 });
    expect(saved[0]).toMatchObject({ session_id: "take-a", change_count: change_count(lib.captures()) });
    expect(made).toHaveLength(1);
    expect(made[0].url).toBe("/src/lib/edit-counts/count.worker.ts");
    expect(made[0].posted.flatMap((m) => (m.kind === "text" ? [m.text] : []))).toEqual(fake.texts);
  });
});
