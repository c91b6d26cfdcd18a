import { describe, expect, it } from "vitest";
import type { EvidenceItem } from "../../lib/report-model";
import { complete_rows, heading_of, held_rows, MOST_ITEMS_ASKED, PAGE, record_rows, rows_remaining, trimmed_detail } from "./supporting";
import type { ItemPage } from "./view";

const item = (over: Partial<EvidenceItem>): EvidenceItem => ({
  id: "move:1",
  sourceId: "1",
  captureId: "take-a",
  atMs: new Date(2026, 2, 4, 10, 0).getTime(),
  kind: "move",
  subject: "Operator · Filter Freq",
  detail: "100 Hz → 200 Hz",
  countsAsChange: true,
  track: "Bass",
  ...over,
});

describe("supporting record heading and detail", () => {
  it.each([
    // [track, subject, detail, heading, shown detail]
    ["Bass", "Operator · Filter Freq", "100 Hz → 200 Hz", "Bass · Operator · Filter Freq", "100 Hz → 200 Hz"],
    ["Bass", "Bass · Operator", "Operator on Bass changed", "Bass · Operator", "changed"],
    ["Drums", "12 - Kick.wav", "Inserted Kick", "Drums · 12 - Kick.wav", "Inserted"],
    ["Drums", "12 - Kick.wav", "Inserted 12 - Kick.wav", "Drums · 12 - Kick.wav", "Inserted"],
    ["Keys", "Chords", "Chords · Keys", "Keys · Chords", undefined],
    ["Keys", "Chords", "to the Chords clip", "Keys · Chords", "clip"],
    ["Keys", "Chords", "moved to the bridge", "Keys · Chords", "moved to the bridge"],
    [undefined, "Tempo", "Tempo 120 → 124", "Set-wide · Tempo", "120 → 124"],
    ["Pad", "Reverb · Decay", "Decayed", "Pad · Reverb · Decay", "Decayed"],
    ["Pad", "Reverb · Decay Time", "Time", "Pad · Reverb · Decay Time", undefined],
  ])("%s / %s / %s", (track, subject, detail, heading, shown) => {
    const h = heading_of({ track, subject });
    expect(h).toBe(heading);
    expect(trimmed_detail(detail, h, subject)).toBe(shown);
  });
});

describe("record rows", () => {
  it("labels times only when they change, a new day with its date, and folds identical repeats", () => {
    const at = (h: number, m: number, d = 4) => new Date(2026, 2, d, h, m).getTime();
    const rows = record_rows([
      item({ id: "c", atMs: at(10, 0) }),
      item({ id: "a", atMs: at(10, 0) }),
      item({ id: "b", atMs: at(10, 0) }),
      item({ id: "d", atMs: at(10, 5) }),
      item({ id: "e", atMs: at(10, 5), detail: "200 Hz → 300 Hz" }),
      item({ id: "f", atMs: at(9, 0, 5) }),
    ]);
    expect(rows.map((r) => [r.item.id, r.repeat, r.time])).toEqual([
      ["a", 3, "Mar 4, 2026 10:00 AM"],
      ["d", 1, "10:05 AM"],
      ["e", 1, undefined],
      ["f", 1, "Mar 5, 2026 9:00 AM"],
    ]);
  });

});

describe("record rows a page at a time", () => {
  const at = (minute: number) => new Date(2026, 2, 4, 10, minute).getTime();
  // Runs of items: `n` on minutes of their own (a row each), or `n` alike in one minute (one row).
  const selection = (runs: [kind: "own" | "alike", n: number][]): EvidenceItem[] => {
    const out: EvidenceItem[] = [];
    let minute = 0;
    for (const [kind, n] of runs) {
      for (let k = 0; k < n; k++) out.push(item({ id: `i${String(out.length).padStart(5, "0")}`, atMs: at(kind === "own" ? minute + k : minute) }));
      minute += kind === "own" ? n : 1;
    }
    return out;
  };
  // The core's answers over the whole selection, each ask kept.
  const core = (all: EvidenceItem[]) => {
    const asks: ItemPage[] = [];
    const ask = async (page: ItemPage) => (asks.push(page), { items: all.slice(page.offset, page.offset + page.limit), total: all.length, shared: false });
    return { asks, ask };
  };

  it.each([
    ["no repeats", selection([["own", 120]])],
    ["a run across the first ask's end", selection([["own", 45], ["alike", 20], ["own", 60]])],
    ["a run across the first ask's end in the page's last row", selection([["own", 49], ["alike", 11], ["own", 60]])],
    ["a run longer than an ask may take", selection([["own", 10], ["alike", 1500], ["own", 5]])],
    ["fewer items than a page", selection([["own", 3], ["alike", 4]])],
  ])("shows whole rows only, their repeats never split, and counts what remains (%s)", async (_name, all) => {
    const whole = record_rows(all);
    const { asks, ask } = core(all);
    let held = null;
    for (const shown of [PAGE, 2 * PAGE]) {
      held = await held_rows(ask, held, shown);
      const rows = complete_rows(held);
      expect(rows.slice(0, shown)).toEqual(whole.slice(0, shown));
      expect(rows.length).toBeGreaterThanOrEqual(Math.min(shown, whole.length));
      const remaining = rows_remaining(held, shown);
      if (held.items.length === all.length) expect(remaining).toBe(Math.max(0, whole.length - shown));
      else expect(remaining).toBeGreaterThanOrEqual(whole.length - shown);
    }
    // Asked in order, each ask within what the core takes.
    let next = 0;
    for (const page of asks) {
      expect(page.offset).toBe(next);
      expect(page.limit).toBeLessThanOrEqual(MOST_ITEMS_ASKED);
      next += page.limit;
    }
  });

  it("asks a page of rows and the item after it, and counts each item not asked for as a row", async () => {
    const all = selection([["own", 120]]);
    const { asks, ask } = core(all);
    const held = await held_rows(ask, null, PAGE);
    expect(asks).toEqual([{ offset: 0, limit: PAGE + 1 }]);
    expect(rows_remaining(held, PAGE)).toBe(70);
  });
});
