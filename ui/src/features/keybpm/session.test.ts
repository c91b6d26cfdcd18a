import { afterEach, describe, expect, it } from "vitest";
import { createAnalysisClient, WORKER_STOPPED } from "./reader/analysisClient";
import type { Reading } from "./reader/reading";
import { addFiles, addSetSamples, attachReader, isAudioFile, keyBpmRows, resetKeyBpmSession, shiftRow, type Row } from "./session";

const READING: Reading = { durationSec: 2, tempo: { kind: "none", reason: "one-shot" }, key: { kind: "none", reason: "atonal" } };
const file = (name: string, type = "") => new File([new Uint8Array(4)], name, { type });
const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => resetKeyBpmSession());

describe("rows and queue", () => {
  it.each([
    ["loop.WAV", "", true],
    ["take.opus", "", true],
    ["voice", "audio/x-custom", true],
    ["notes.txt", "text/plain", false],
  ])("%s (%s) is audio: %s", (name, type, audio) => {
    expect(isAudioFile({ name, type })).toBe(audio);
  });

  it("reads one file at a time in list order, fails non-audio at once, and announces each", async () => {
    const calls: string[] = [];
    const heard: string[] = [];
    let release: (() => void) | null = null;
    attachReader(
      (row: Row) => {
        calls.push(row.fileName);
        return row.fileName === "bad.wav"
          ? Promise.reject(new Error("Decoding failed"))
          : new Promise<Reading>((resolve) => (release = () => resolve(READING)));
      },
      (text) => heard.push(text),
      (name) => `${name}: read`,
    );
    addFiles([file("a.wav"), file("readme.txt", "text/plain"), file("bad.wav")]);
    expect(keyBpmRows().map((r) => [r.fileName, r.status])).toEqual([["a.wav", "reading"], ["readme.txt", "failed"], ["bad.wav", "waiting"]]);
    expect(keyBpmRows()[1].problem).toBe("Not an audio file.");
    release!();
    await flush();
    await flush();
    expect(calls).toEqual(["a.wav", "bad.wav"]);
    expect(keyBpmRows().map((r) => r.status)).toEqual(["done", "failed", "failed"]);
    expect(keyBpmRows()[2].problem).toBe("Decoding failed");
    expect(heard).toEqual(["a.wav: read", "bad.wav: couldn't be read"]);
  });

  it("a row being read when the screen leaves waits again on return", async () => {
    const detach = attachReader(() => new Promise<Reading>(() => {}), () => {}, () => "");
    addFiles([file("a.wav")]);
    expect(keyBpmRows()[0].status).toBe("reading");
    detach();
    let reads = 0;
    attachReader(() => (reads++, Promise.resolve(READING)), () => {}, () => "");
    await flush();
    expect(reads).toBe(1);
    expect(keyBpmRows()[0].status).toBe("done");
  });

  it("a set read replaces its earlier rows and fails missing files", () => {
    attachReader(() => new Promise<Reading>(() => {}), () => {}, () => "");
    addSetSamples("Song", [{ name: "one.wav", path: "/s/one.wav", written_path: "one.wav" }, { name: "two.wav", path: "/s/two.wav", written_path: "two.wav" }]);
    addSetSamples("Song", [{ name: "gone.wav", path: null, written_path: "Samples/gone.wav" }]);
    expect(keyBpmRows().map((r) => [r.fileName, r.status, r.problem])).toEqual([
      ["gone.wav", "failed", "Not found at Samples/gone.wav."],
      ["one.wav", "reading", null],
    ]);
  });

  it("the octave shift stays within one step each way", () => {
    addFiles([file("a.wav")]);
    const id = keyBpmRows()[0].id;
    shiftRow(id, 1);
    shiftRow(id, 1);
    expect(keyBpmRows()[0].shift).toBe(1);
    shiftRow(id, -1);
    shiftRow(id, -1);
    shiftRow(id, -1);
    expect(keyBpmRows()[0].shift).toBe(-1);
  });
});

describe("analysis worker", () => {
  type Fake = { posted: number[]; terminated: boolean; onmessage: ((e: MessageEvent) => void) | null; onerror: ((e: ErrorEvent) => void) | null };
  function fakes() {
    const made: Fake[] = [];
    const make = () => {
      const worker: Fake = { posted: [], terminated: false, onmessage: null, onerror: null };
      made.push(worker);
      return {
        set onmessage(f: ((e: MessageEvent) => void) | null) { worker.onmessage = f; },
        set onerror(f: ((e: ErrorEvent) => void) | null) { worker.onerror = f; },
        postMessage: (m: { id: number }) => worker.posted.push(m.id),
        terminate: () => (worker.terminated = true),
      } as unknown as Worker;
    };
    return { made, make };
  }

  it("a failing worker rejects every pending request and the next request makes a new one", async () => {
    const { made, make } = fakes();
    const analyse = createAnalysisClient(make, () => Promise.reject(new Error("unused")));
    const first = analyse(new Float32Array(4), 22050, 1, "a.wav");
    const second = analyse(new Float32Array(4), 22050, 1, "b.wav");
    expect(made).toHaveLength(1);
    made[0].onerror!({ message: "", preventDefault() {} } as ErrorEvent);
    await expect(first).rejects.toThrow(WORKER_STOPPED);
    await expect(second).rejects.toThrow(WORKER_STOPPED);
    expect(made[0].terminated).toBe(true);
    const third = analyse(new Float32Array(4), 22050, 1, "c.wav");
    expect(made).toHaveLength(2);
    made[1].onmessage!({ data: { id: made[1].posted[0], reading: READING } } as MessageEvent);
    await expect(third).resolves.toEqual(READING);
    expect(made[1].posted).toEqual([3]);
  });

  it("a reply with an error rejects only its request; without workers the page reads", async () => {
    const { made, make } = fakes();
    const analyse = createAnalysisClient(make, () => Promise.reject(new Error("unused")));
    const failing = analyse(new Float32Array(4), 22050, 1, "a.wav");
    made[0].onmessage!({ data: { id: 1, error: "Bad audio" } } as MessageEvent);
    await expect(failing).rejects.toThrow("Bad audio");
    const onPage = createAnalysisClient(null, async () => READING);
    await expect(onPage(new Float32Array(4), 22050, 1, "a.wav")).resolves.toEqual(READING);
  });
});
