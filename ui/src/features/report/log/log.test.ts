// The Log's time rules, on a fixed clock, under two time zones (one with a spring clock change).
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { EvidenceItem } from "../../../lib/report-model";

type Periods = typeof import("./periods");
type Days = typeof import("./days");
type Chart = typeof import("./chart");

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
// The test runner's own environment; node reads TZ again whenever it is set.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const ORIGINAL_TZ = env.TZ;

const item = (id: string, atMs: number, captureId = "t1", kind: EvidenceItem["kind"] = "move"): EvidenceItem => ({
  id,
  sourceId: id,
  captureId,
  atMs,
  kind,
  subject: "Operator · Filter Freq",
  detail: "",
  countsAsChange: true,
});

for (const zone of ["UTC", "Europe/Berlin"]) {
  describe(`Log rules in ${zone}`, () => {
    let P: Periods;
    let D: Days;
    let C: Chart;
    // Local wall-clock times in the zone under test.
    const at = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();

    beforeAll(async () => {
      env.TZ = zone;
      vi.resetModules();
      P = await import("./periods");
      D = await import("./days");
      C = await import("./chart");
    });
    afterAll(() => {
      env.TZ = ORIGINAL_TZ;
    });

    it("splits edits at 10:00, 10:14 and 10:40 into two worked lines with a quiet line between", () => {
      const s = { id: "t1", startedAtMs: at(2026, 5, 4, 9, 59, 30), endedAtMs: at(2026, 5, 4, 11, 0) };
      const items = [item("a", at(2026, 5, 4, 10, 0)), item("b", at(2026, 5, 4, 10, 14)), item("c", at(2026, 5, 4, 10, 40)), item("m", at(2026, 5, 4, 10, 50), "t1", "moment")];
      const periods = P.work_periods([s], items, at(2026, 5, 4, 12));
      expect(periods.map((p) => p.evidenceIds)).toEqual([["a", "b"], ["c"]]);
      const lines = P.log_lines([s], periods, at(2026, 5, 4, 12));
      expect(lines.map((l) => l.kind)).toEqual(["opened", "worked", "quiet", "worked", "quiet", "closed"]);
      expect(P.time_logged(periods)).toBe(14 * MINUTE);
    });

    // Live stamps edits with its own clock: a take's edits stamped outside its window stay its own,
    // and the take's lines and row reach them.
    it.each([
      ["1 ms early", -1, 0],
      ["300 ms early", -300, 0],
      ["5 s early", -5_000, 0],
      ["1 ms late", 0, 1],
    ])("keeps every edit of a take stamped %s in its periods, lines and row", (_, early, late) => {
      const start = at(2026, 5, 4, 10);
      const end = at(2026, 5, 4, 11);
      const now = at(2026, 5, 4, 12);
      const s = { id: "t1", startedAtMs: start, endedAtMs: end };
      const items = [item("a", start + early), item("b", start + 5 * MINUTE), item("c", end + late)];
      const periods = P.work_periods([s], items, now);
      expect(periods.flatMap((p) => p.evidenceIds)).toEqual(["a", "b", "c"]);
      const widened = P.with_periods([s], periods);
      const lines = P.log_lines(widened, periods, now);
      expect(lines[0]).toEqual({ kind: "opened", sessionId: "t1", fromMs: start + early });
      expect(lines.at(-1)).toEqual({ kind: "closed", sessionId: "t1", fromMs: end + late });
      const [row] = D.session_rows(widened, D.counted_periods(periods), now);
      expect(row.changes).toBe(periods.reduce((n, p) => n + p.evidenceIds.length, 0));
      expect(row.openedAtMs).toBe(start + early);
    });

    it("puts away time between takes, ends an open take with open-now and never a line under a minute", () => {
      const now = at(2026, 5, 4, 22);
      const sessions = [
        { id: "t1", startedAtMs: at(2026, 5, 4, 18), endedAtMs: at(2026, 5, 4, 18, 30) },
        { id: "t2", startedAtMs: at(2026, 5, 4, 18, 30, 30), endedAtMs: at(2026, 5, 4, 19) },
        { id: "t3", startedAtMs: at(2026, 5, 4, 21), endedAtMs: null },
      ];
      const items = [item("a", at(2026, 5, 4, 18, 0, 30)), item("b", at(2026, 5, 4, 21, 5), "t3")];
      const lines = P.log_lines(sessions, P.work_periods(sessions, items, now), now);
      expect(lines.map((l) => l.kind)).toEqual(["opened", "worked", "quiet", "closed", "opened", "quiet", "closed", "away", "opened", "quiet", "worked", "open-now"]);
      expect(P.capture_time(sessions, now)).toBe(30 * MINUTE + 29.5 * MINUTE + HOUR);
    });

    it("lists a 45-second take only while it is open, and marks the longest of several", () => {
      const now = at(2026, 5, 4, 23);
      const short = { id: "s", startedAtMs: at(2026, 5, 4, 20), endedAtMs: at(2026, 5, 4, 20, 0, 45) };
      const long = { id: "l", startedAtMs: at(2026, 5, 4, 18), endedAtMs: at(2026, 5, 4, 19) };
      const other = { id: "o", startedAtMs: at(2026, 5, 4, 16), endedAtMs: at(2026, 5, 4, 17) };
      const periods = P.work_periods([short, long, other], [item("a", at(2026, 5, 4, 18, 10), "l"), item("b", at(2026, 5, 4, 18, 20), "l")], now);
      const closed = D.listed_sessions(D.session_rows([short, long, other], D.counted_periods(periods), now));
      expect(closed.rows.map((r) => r.sessionId)).toEqual(["l", "o"]);
      expect(closed.hidden).toBe(1);
      expect(closed.longest).toBe("l");
      const open = D.listed_sessions(D.session_rows([{ ...short, endedAtMs: null, startedAtMs: now - 45_000 }], [], now));
      expect(open.rows).toHaveLength(1);
      expect(open.longest).toBeNull();
    });

    it("splits a period from 23:30 to 00:30 at midnight, and keeps the spring clock-change day whole", () => {
      const s = { id: "t1", startedAtMs: at(2026, 3, 28, 23), endedAtMs: at(2026, 3, 30, 1) };
      const items = [
        item("a", at(2026, 3, 28, 23, 30)),
        item("b", at(2026, 3, 28, 23, 40)),
        item("c", at(2026, 3, 28, 23, 50)),
        item("d", at(2026, 3, 29, 0, 0)),
        item("e", at(2026, 3, 29, 0, 10)),
        item("f", at(2026, 3, 29, 0, 20)),
        item("g", at(2026, 3, 29, 0, 30)),
      ];
      const days = D.day_buckets([s], D.counted_periods(P.work_periods([s], items, 0)), 0);
      expect(days.map((d) => new Date(d.dayMs).getDate())).toEqual([28, 29, 30]);
      expect(days.map((d) => d.workedMs)).toEqual([30 * MINUTE, 30 * MINUTE, 0]);
      expect(days.map((d) => d.changes)).toEqual([7, 0, 0]);
      expect(days.every((d) => d.watched)).toBe(true);
      // 29 March 2026 is 23 hours long in Berlin, 24 in UTC: the bucket holds exactly that day.
      const length = days[2].dayMs - days[1].dayMs;
      expect(length).toBe(zone === "Europe/Berlin" ? 23 * HOUR : 24 * HOUR);
      const whole = { id: "w", startedAtMs: days[1].dayMs, endedAtMs: days[2].dayMs };
      const allDay = Array.from({ length: length / (10 * MINUTE) + 1 }, (_, i) => item(`w${i}`, days[1].dayMs + i * 10 * MINUTE, "w"));
      const spring = D.day_buckets([whole], D.counted_periods(P.work_periods([whole], allDay, 0)), 0);
      expect(spring[0].workedMs).toBe(length);
    });

    it.each([
      [31, "day"],
      [32, "week"],
      [40, "week"],
      [182, "week"],
      [200, "month"],
    ] as const)("charts %i days by %s", (n, unit) => {
      expect(D.chart_unit(n)).toBe(unit);
    });

    it("starts weeks on Monday and sums days into them", () => {
      const days = [at(2026, 6, 7), at(2026, 6, 8), at(2026, 6, 9)].map((d, i) => ({ dayMs: d, workedMs: (i + 1) * MINUTE, changes: 1, watched: true }));
      const weeks = D.chart_buckets(days, "week");
      // Sunday 7 June closes one week; Monday 8 June opens the next.
      expect(weeks.map((w) => [new Date(w.startMs).getDay(), w.workedMs])).toEqual([
        [1, MINUTE],
        [1, 5 * MINUTE],
      ]);
    });

    it("counts streaks ending today or yesterday, and the best run", () => {
      const today = at(2026, 5, 10, 15);
      const day = (d: number, changes: number) => ({ dayMs: at(2026, 5, d), workedMs: changes * MINUTE, changes, watched: true });
      const history = [day(1, 1), day(2, 3), day(3, 1), day(4, 1), day(6, 1), day(8, 1), day(9, 2)];
      expect(D.streaks([...history, day(10, 1)], today)).toMatchObject({ current: 3, bestRun: 4, daysWorked: 8 });
      const yesterday = D.streaks(history, today);
      expect(yesterday.current).toBe(2);
      expect(yesterday.bestDay?.dayMs).toBe(at(2026, 5, 2));
      expect(yesterday.lastDays).toHaveLength(14);
      expect(yesterday.lastDays[13]).toEqual({ dayMs: at(2026, 5, 10), worked: false });
      expect(D.streaks([day(1, 1)], today).current).toBe(0);
    });

    it.each([
      [20 * MINUTE, 5 * MINUTE],
      [31 * MINUTE, 10 * MINUTE],
      [3 * HOUR, 30 * MINUTE],
      [10 * HOUR, 2 * HOUR],
      [5 * 24 * HOUR, 24 * HOUR],
      [30 * 24 * HOUR, 7 * 24 * HOUR],
    ])("a span of %i ms ticks every %i ms", (span, step) => {
      expect(C.tick_step(span)).toBe(step);
    });

    it("aligns ticks to the step from local midnight and drops those near either end", () => {
      expect(C.ticks(at(2026, 5, 4, 10, 2), at(2026, 5, 4, 12, 58)).map((t) => new Date(t).getHours() * 60 + new Date(t).getMinutes())).toEqual([
        10 * 60 + 30,
        11 * 60,
        11 * 60 + 30,
        12 * 60,
        12 * 60 + 30,
      ]);
      // 10:50 is 12% of the span from the start, 13:50 likewise from the end: both dropped.
      expect(C.ticks(at(2026, 5, 4, 10, 26), at(2026, 5, 4, 14, 14)).map((t) => new Date(t).getHours())).toEqual([11, 12, 13]);
    });

    it("draws a short period as a peak and a long one as a plateau, clamped to the take", () => {
      const start = at(2026, 5, 4, 10);
      const period = (from: number, to: number) => ({ sessionId: "t", startMs: from, endMs: to, evidenceIds: [] });
      // A one-hour take: ramp 30 s (its 1/150 is 24 s). A 40-second period peaks at its middle.
      expect(C.line_points(start, start + HOUR, [period(start + 10 * MINUTE, start + 10 * MINUTE + 40_000)]).map((p) => [(p.atMs - start) / 1000, p.value])).toEqual([
        [0, 0],
        [590, 0],
        [620, 1],
        [650, 0],
        [3600, 0],
      ]);
      // A ten-hour take: ramp 180 s. A 20-minute period rises over 3 minutes (the cap; a quarter would be 5) and falls likewise.
      const long = C.line_points(start, start + 10 * HOUR, [period(start + HOUR, start + HOUR + 20 * MINUTE)]);
      expect(long.map((p) => [(p.atMs - start) / MINUTE, p.value])).toEqual([
        [0, 0],
        [60, 0],
        [63, 1],
        [77, 1],
        [80, 0],
        [600, 0],
      ]);
      // A peak at the very start is clamped; the opening point keeps the higher value.
      const clamped = C.line_points(start, start + HOUR, [period(start, start)]);
      expect(clamped[0]).toEqual({ atMs: start, value: 1 });
    });
  });
}
