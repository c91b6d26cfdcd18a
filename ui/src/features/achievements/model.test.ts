// The work model and the goals on small hand-made histories, in a fixed time zone and clock.
process.env.TZ = "America/New_York";

import { describe, expect, it } from "vitest";
import { take } from "../../test/fixtures";
import type { Take } from "../../lib/types";
import { confetti_reach_px, falling_piece } from "./announcement";
import { newly_earned, parse_earned } from "./earned";
import { EMPTY_FACTS, facts_from_reply, type AchievementFacts, type CaptureWork } from "./facts";
import { achievements_of, bar_fill, ladder, shelf, state_text, still_to_go, up_next, type Achievement } from "./goals";
import { dialog_logged, phrase_text, sidebar_logged } from "./say";
import { DAY_MS, HOUR_MS, union_ms, work_model, type WorkModel } from "./workModel";

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const TODAY = at(2026, 3, 10, 15);

// One take per sitting (a different set each), with one stretch of work from start to end.
function sitting(id: string, start: number, end: number, over: Partial<Take> = {}, work: Partial<CaptureWork> = {}) {
  const t = take({ id, started_at_ms: start, last_updated_at_ms: end, ended_at_ms: end, als_path: `/m/${id}.als`, ...over });
  const capture: CaptureWork = { session_id: id, stretches: [{ start_ms: start, end_ms: end, changes: 3 }], main_changes: 0, other_track_changes: 1, ...work };
  return { t, capture, presence: { session_id: id, spans: [{ start_ms: start, end_ms: end }] } };
}

function model_of(parts: ReturnType<typeof sitting>[], facts: Partial<AchievementFacts> = {}, today = TODAY) {
  const full: AchievementFacts = {
    ...EMPTY_FACTS,
    captures: parts.map((p) => p.capture),
    presence: parts.map((p) => p.presence),
    ...facts,
  };
  return { model: work_model(parts.map((p) => p.t), full, today), facts: full };
}

const goal = (list: Achievement[], id: string) => list.find((a) => a.id === id)!;
const en = (p: Parameters<typeof phrase_text>[0] | null) => (p ? phrase_text(p, "en") : null);

describe("facts", () => {
  it.each([
    ["not an object", "nope", EMPTY_FACTS],
    ["null", null, EMPTY_FACTS],
    ["an array", [1], EMPTY_FACTS],
    ["lists that are not lists", { captures: 3, presence: null, bounce_added_ms: "x", project_count: 4 }, { ...EMPTY_FACTS, project_count: 4 }],
  ])("a reply that is %s is laid over the empty facts", (_, reply, expected) => {
    expect(facts_from_reply(reply)).toEqual(expected);
  });
});

describe("work model", () => {
  it("earns nothing from empty facts and shows <1m in the sidebar as in the dialog", () => {
    const { model, facts } = model_of([]);
    expect(achievements_of(model, facts).filter((a) => a.earned)).toEqual([]);
    expect(model.logged_ms).toBe(0);
    expect(en(sidebar_logged(model.logged_ms))).toBe("<1m");
    expect(en(dialog_logged(0))).toBe("<1m");
    expect([59_999, 60_000, 3_599_999, 3_600_000, 7_300_000].map((ms) => en(sidebar_logged(ms)))).toEqual(["<1m", "1m", "59m", "1h", "2h"]);
  });

  it.each([
    ["disjoint", [[0, 10], [20, 30]], 20],
    ["overlapping", [[0, 10], [5, 15]], 15],
    ["contained", [[0, 30], [5, 10]], 30],
    ["out of order and touching", [[10, 20], [0, 10]], 20],
  ])("counts %s presence spans once", (_, spans, total) => {
    expect(union_ms(spans.map(([s, e]) => ({ start_ms: s, end_ms: e })))).toBe(total);
  });

  it("takes open at the same time count their common hour once in the hours logged", () => {
    const a = sitting("a", at(2026, 3, 1, 10), at(2026, 3, 1, 12));
    const b = sitting("b", at(2026, 3, 1, 11), at(2026, 3, 1, 13));
    expect(model_of([a, b]).model.logged_ms).toBe(3 * HOUR_MS);
  });

  it.each([
    ["a run that ended yesterday stays current", [7, 8, 9], 3, 3],
    ["a gap before yesterday ends the current run", [5, 6, 7, 8], 4, 0],
    ["today counts when worked", [9, 10], 2, 2],
    ["the longest run is kept apart from the current one", [1, 2, 3, 4, 8, 9], 4, 2],
  ])("streaks: %s", (_, days, longest, current) => {
    const parts = days.map((d) => sitting(`d${d}`, at(2026, 3, d, 20), at(2026, 3, d, 21)));
    const { model } = model_of(parts);
    expect([model.longest_streak, model.current_streak]).toEqual([longest, current]);
  });

  it("a capture day without creative events is not a work day", () => {
    const worked = [7, 9].map((d) => sitting(`d${d}`, at(2026, 3, d, 20), at(2026, 3, d, 21)));
    const idle = sitting("idle", at(2026, 3, 8, 20), at(2026, 3, 8, 21), { creative_event_count: 0 });
    const { model } = model_of([...worked, idle]);
    expect([model.longest_streak, model.current_streak]).toEqual([1, 1]);
  });

  it.each([
    ["ends 03:30 after starting 23:00 the day before", at(2026, 3, 1, 23), at(2026, 3, 2, 3, 30), true],
    ["ends 06:00", at(2026, 3, 1, 23), at(2026, 3, 2, 6), false],
    ["ends 02:59", at(2026, 3, 1, 23), at(2026, 3, 2, 2, 59), false],
    ["starts 03:10 the same morning", at(2026, 3, 2, 3, 10), at(2026, 3, 2, 4), false],
  ])("night owl: a stretch that %s", (_, start, end, earned) => {
    expect(model_of([sitting("n", start, end)]).model.night_owl).toBe(earned);
  });

  it.each([
    ["changes on Main only", 4, 0, true],
    ["Main and another track", 4, 1, false],
    ["no change on Main", 0, 0, false],
  ])("main-only: %s", (_, main, other, mainOnly) => {
    const s = sitting("m", at(2026, 3, 1, 10), at(2026, 3, 1, 11), {}, { main_changes: main, other_track_changes: other });
    const { model, facts } = model_of([s]);
    expect(model.sittings[0].main_only).toBe(mainOnly);
    expect(goal(achievements_of(model, facts), "final-polish").earned).toBe(mainOnly);
  });

  it.each([
    ["exactly 24 hours after", DAY_MS, true],
    ["one millisecond later", DAY_MS + 1, false],
    ["at the end itself", 0, true],
    ["before the end", -1, false],
  ])("last touch: a mix added %s a main-only sitting", (_, offset, earned) => {
    const end = at(2026, 3, 1, 11);
    const s = sitting("m", at(2026, 3, 1, 10), end, {}, { main_changes: 2, other_track_changes: 0 });
    const { model, facts } = model_of([s], { bounce_added_ms: [end + offset] });
    expect(goal(achievements_of(model, facts), "last-touch").earned).toBe(earned);
  });

  it("measures the comeback gap within a project, from one sitting's end to the next one's start", () => {
    const first = sitting("a", at(2026, 1, 1, 10), at(2026, 1, 1, 12), { project_id: "p" });
    const back = sitting("b", at(2026, 1, 31, 12), at(2026, 1, 31, 13), { project_id: "p" });
    const other = sitting("c", at(2026, 1, 20, 10), at(2026, 1, 20, 11), { project_id: "q" });
    const { model, facts } = model_of([first, back, other]);
    expect(model.comeback_gap_ms).toBe(30 * DAY_MS);
    expect(goal(achievements_of(model, facts), "comeback").earned).toBe(true);
  });

  it("counts versions per project and sees a fork in their lineage", () => {
    const v = (id: string, name: string, day: number) =>
      take({ id, project_id: "p", als_path: `/m/${name}.als`, take_origin: "scanned", started_at_ms: at(2026, 1, day), last_updated_at_ms: at(2026, 1, day) });
    const straight = [v("1", "Song v1", 1), v("2", "Song v2", 2), v("3", "Song v3", 3)];
    const forked = [v("1", "Song v1", 1), v("2", "Song v2", 2), v("3", "Song v2b", 3), v("4", "Song v3", 4)];
    const m1 = work_model(straight, EMPTY_FACTS, TODAY);
    expect([m1.most_versions, m1.fork]).toEqual([3, false]);
    expect(work_model(forked, EMPTY_FACTS, TODAY).fork).toBe(true);
  });
});

// A history that reaches every goal but the master one, with the hours logged given.
function everything(hours: number): Achievement[] {
  const main = Array.from({ length: 10 }, (_, i) => ({
    start_ms: i * DAY_MS,
    end_ms: i * DAY_MS + 4 * HOUR_MS,
    project_id: "p",
    stretches: [],
    open_ms: 4 * HOUR_MS,
    main_only: true,
  }));
  const model: WorkModel = {
    logged_ms: hours * HOUR_MS,
    sittings: main,
    longest_streak: 30,
    current_streak: 30,
    night_owl: true,
    comeback_gap_ms: 31 * DAY_MS,
    most_versions: 10,
    fork: true,
    last_touch: true,
  };
  const facts: AchievementFacts = {
    ...EMPTY_FACTS,
    parameter_changes: 1000,
    longest_chain: 8,
    most_shared_device: { name: "Glue", projects: 25 },
    bounce_added_ms: [1],
    most_bounces_in_release: 5,
    project_count: 100,
  };
  return achievements_of(model, facts);
}

describe("goals", () => {
  // "5,000 Club" is one of the 28, so below 5,000 hours at most 27 others can be earned.
  it("keeps Tavrin Master unearned below 5,000 hours with every other goal reachable there earned", () => {
    const below = everything(4999.9);
    expect(below.length).toBe(29);
    expect(below.filter((a) => !a.earned).map((a) => a.id)).toEqual(["hours-5000", "tavrin-master"]);
    expect(goal(below, "tavrin-master")).toMatchObject({ earned: false, value: 27 });
    expect(goal(everything(5000), "tavrin-master")).toMatchObject({ earned: true, value: 28 });
  });

  it("names the most shared device in its goal as plain text", () => {
    expect(en(goal(everything(1), "signature-sound").goal)).toBe("One device in 25 projects (Glue)");
  });

  it.each([
    ["hours-50", 12.7, "12h of 50h", "38h to go", 0.254],
    ["hours-1", 3, "Earned", null, 1],
    ["night-owl", 0, "Not yet", "Not yet", 0],
    ["tweaker", 1234.5, "Earned", null, 1],
    ["chain-builder", 3, "3 of 8", "5 to go", 0.375],
  ])("%s at %d reads %s / %s", (id, value, state, toGo, fill) => {
    const a = { ...goal(everything(0), id), value };
    a.earned = value >= a.target;
    expect(en(state_text(a))).toBe(state);
    expect(en(still_to_go(a))).toBe(toGo);
    expect(bar_fill(a)).toBeCloseTo(fill);
  });

  it("groups digits the way the language does", () => {
    expect(phrase_text({ text: "{p}h of {target}h", values: { p: 1200, target: 5000 } }, "en")).toBe("1,200h of 5,000h");
    expect(en(goal(everything(0), "hours-1000").goal)).toBe("1,000 hours in Ableton");
    expect(en(goal(everything(0), "hours-1").goal)).toBe("1 hour in Ableton");
  });

  it("up next takes one step per series, by share of the way, at most three", () => {
    const list = everything(0).map((a) => ({ ...a, earned: false, value: 0, currentValue: undefined }));
    const set = (id: string, value: number) => Object.assign(goal(list, id), { value });
    set("hours-1", 0.5); // the first hours step stands for the series
    set("hours-10", 0.5);
    set("projects-1", 0.2);
    set("chain-builder", 6);
    set("iterator", 1);
    expect(up_next(list).map((a) => a.id)).toEqual(["chain-builder", "hours-1", "projects-1"]);
  });

  it("the shelf shows a series by its highest earned step, newest first, at most six", () => {
    const list = everything(60);
    const when: Record<string, number> = { "hours-50": 5, "hours-1": 9, marathon: 1, "night-owl": 7 };
    const ids = shelf(list, when).map((a) => a.id);
    expect(ids.slice(0, 3)).toEqual(["night-owl", "hours-50", "marathon"]);
    expect(ids).not.toContain("hours-1");
    expect(ids.length).toBe(6);
  });

  it.each([
    ["nothing earned", 0.5, 0],
    ["first step earned, halfway to the second", 5.5, 0.5 / 7],
    ["three steps, a fifth of the way to the fourth", 60, (2 + 0.2) / 7],
    ["every step", 6000, 1],
  ])("the hours ladder is filled to %s", (_, hours, fill) => {
    const list = everything(hours);
    expect(ladder(list, "hours").fill).toBeCloseTo(fill);
  });
});

describe("announcing", () => {
  it("places falling pieces and confetti by their formulas", () => {
    expect(falling_piece(5)).toEqual({ left_percent: 5, delay_ms: 115, drift_px: -55, fall_ms: 2165 });
    expect(confetti_reach_px(3)).toBe(90 + 21);
  });

  it.each([
    ["absent", null, {}],
    ["an array", "[1,2]", {}],
    ["with odd values", '{"hours-1": 5, "bounced": "x"}', { "hours-1": 5 }],
    ["unparsable", "{oops", null],
  ])("reads an earned map that is %s", (_, raw, map) => {
    expect(parse_earned(raw)).toEqual(map);
  });

  it("an unparsable map announces nothing", () => {
    expect(newly_earned(everything(200), parse_earned("{oops"), 1)).toBeNull();
  });

  it("a cleared map announces every reached goal at once, in list order", () => {
    const list = everything(150);
    const found = newly_earned(list, {}, 42)!;
    expect(found.fresh.map((a) => a.id)).toEqual(list.filter((a) => a.earned).map((a) => a.id));
    expect(found.fresh.find((a) => a.major)?.id).toBe("hours-100");
    expect(Object.values(found.map).every((t) => t === 42)).toBe(true);
    expect(newly_earned(list, found.map, 43)).toBeNull();
  });
});
