// The Log as the producer reads it: the counts band beside the session table, the filter choices'
// wording, and the lines a filter keeps, asked of the view.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { build_report, type Report } from "../../../lib/report-model";
import { capture, move, take } from "../../../lib/report-model/records.fixtures";
import type { OpenedView } from "../loading";
import { report_items, report_lines, report_view, type FilterChoice } from "../view";
import { LogTab, track_label } from "./LogTab";
import type { LogSession } from "./periods";

afterEach(cleanup);

const figure = (label: string) => screen.getByText(label, { selector: "dt" }).nextElementSibling?.textContent;

// The view the core would send, made from the page's own model, with its asks counted.
function opened(report: Report, sessions: LogSession[], now: number) {
  return {
    view: report_view(report, sessions, now),
    now,
    lines: vi.fn(async (f) => report_lines(report, sessions, now, f)),
    items: vi.fn(async (s, page) => report_items(report, sessions, now, s, page)),
  } satisfies OpenedView;
}

describe("Log counts band", () => {
  it("counts the sessions the table lists; the short ones only in the note under it", () => {
    const t0 = Date.UTC(2026, 4, 4, 10);
    const sessions = [
      { id: "a", startedAtMs: t0, endedAtMs: t0 + 30_000 },
      { id: "b", startedAtMs: t0 + 3_600_000, endedAtMs: t0 + 3_620_000 },
      { id: "c", startedAtMs: t0 + 5_400_000, endedAtMs: t0 + 6_000_000 },
    ];
    const report = build_report([
      capture({ session: take([], { id: "a", started_at_ms: t0, ended_at_ms: t0 + 30_000 }), changes: [move(t0 + 10_000)] }),
      capture({ session: take([], { id: "b", started_at_ms: t0 + 3_600_000, ended_at_ms: t0 + 3_620_000 }) }),
      capture({ session: take([], { id: "c", started_at_ms: t0 + 5_400_000, ended_at_ms: t0 + 6_000_000 }), changes: [move(t0 + 5_500_000)] }),
    ]);
    const now = t0 + 7_200_000;
    render(<LogTab opened={opened(report, sessions, now)} sessions={sessions} wholeProject newSinceMs={null} now={now} onRecord={() => {}} />);
    expect(screen.getByText("2 sessions under a minute not listed")).toBeTruthy();
    expect(document.querySelectorAll(".session-table tbody tr")).toHaveLength(1);
    expect(figure("Sessions")).toBe("1");
  });
});

describe("Log filter", () => {
  it("words a track choice as the options always read", () => {
    const first = new Date(2026, 4, 4, 10).getTime();
    const cases: [FilterChoice, string][] = [
      [{ id: "track:a", label: "2-Bass" }, "2-Bass"],
      [{ id: "track:b", label: "3. Keys", record: 1, firstMs: first }, "3. Keys · Record 1 · May 4, 2026"],
      [{ id: "track:c", label: "3. Keys", record: 2 }, "3. Keys · Record 2"],
      [{ id: "track:d", label: "Pad", unresolved: true }, "Pad · Identity unresolved"],
      [{ id: "track:e", label: "Pad", record: 2, firstMs: first, unresolved: true }, "Pad · Record 2 · May 4, 2026 · Identity unresolved"],
    ];
    expect(cases.map(([choice]) => track_label(choice))).toEqual(cases.map(([, label]) => label));
  });

  // Two takes: one edit on Lead, then one on Vox and one on Lead.
  function evening() {
    const t0 = Date.UTC(2026, 4, 4, 10);
    const sessions = [
      { id: "a", startedAtMs: t0, endedAtMs: t0 + 1_800_000 },
      { id: "b", startedAtMs: t0 + 7_200_000, endedAtMs: t0 + 10_800_000 },
    ];
    const report = build_report([
      capture({ session: take([], { id: "a", started_at_ms: t0, ended_at_ms: t0 + 1_800_000 }), changes: [move(t0 + 300_000)] }),
      capture({
        session: take([], { id: "b", started_at_ms: t0 + 7_200_000, ended_at_ms: t0 + 10_800_000 }),
        changes: [move(t0 + 7_800_000, { track_name: "Vox" }), move(t0 + 7_920_000, { parameter_name: "Resonance" })],
      }),
    ]);
    const now = t0 + 11_000_000;
    return { sessions, now, view: opened(report, sessions, now) };
  }

  it("asks the view for the lines a query keeps, counts only their matching edits, and reviews those", async () => {
    const { sessions, now, view } = evening();
    const onRecord = vi.fn();
    render(<LogTab opened={view} sessions={sessions} wholeProject newSinceMs={null} now={now} onRecord={onRecord} />);
    expect(screen.getAllByText(/^Worked · /).map((e) => e.textContent)).toEqual(["Worked · 1 edit", "Worked · 2 edits"]);
    expect(view.lines).not.toHaveBeenCalled();

    fireEvent.change(screen.getByRole("searchbox", { name: "Find recorded work" }), { target: { value: "vox" } });
    await screen.findByText("1 of 2 recorded stretches match. Clear filters to return to the full log.");
    expect(view.lines).toHaveBeenLastCalledWith({ query: "vox", track: "", work: "" });
    expect(screen.getAllByText(/^Worked · /).map((e) => e.textContent)).toEqual(["Worked · 1 edit"]);

    fireEvent.click(screen.getByRole("button", { name: "Review 1 edit" }));
    expect(onRecord).toHaveBeenCalledWith(expect.objectContaining({ selection: { period: 1, query: "vox", track: "", work: "" } }), view);
    const { items } = await view.items(onRecord.mock.calls[0][0].selection, { offset: 0, limit: 50 });
    expect(items.map((i) => i.track)).toEqual(["Vox"]);
  });

  it("says so when the lines cannot be asked for, rather than that nothing matches", async () => {
    const { sessions, now, view } = evening();
    view.lines.mockRejectedValueOnce(new Error("[REPORT_VIEW] gone"));
    render(<LogTab opened={view} sessions={sessions} wholeProject newSinceMs={null} now={now} onRecord={() => {}} />);
    fireEvent.change(screen.getByRole("searchbox", { name: "Find recorded work" }), { target: { value: "vox" } });
    expect((await screen.findByRole("alert")).textContent).toMatch(/^This report could not be loaded\. /);
    expect(screen.queryByText(/recorded stretches? match|No recorded work matches/)).toBeNull();
  });
});

// An observer the test drives: `see()` tells the live ones their sentinel came into view; with
// `inView` set, each reports so as soon as it starts watching, as a real one does for a sentinel
// already on screen.
class FakeObserver {
  static live = new Set<FakeObserver>();
  static inView = false;
  targets: Element[] = [];
  constructor(private readonly report: IntersectionObserverCallback) {
    FakeObserver.live.add(this);
  }
  observe(el: Element) {
    this.targets.push(el);
    if (FakeObserver.inView) setTimeout(() => FakeObserver.live.has(this) && this.tell(true));
  }
  disconnect() {
    FakeObserver.live.delete(this);
  }
  unobserve() {}
  takeRecords() {
    return [];
  }
  tell(isIntersecting: boolean) {
    this.report(
      this.targets.map((target) => ({ isIntersecting, target }) as IntersectionObserverEntry),
      this as unknown as IntersectionObserver,
    );
  }
  static see(isIntersecting = true) {
    act(() => [...FakeObserver.live].forEach((o) => o.tell(isIntersecting)));
  }
}

describe("Log rows made as they come into view", () => {
  // One long take with `n` worked stretches 20 minutes apart, on Lead and Vox in turn: n + 2 lines
  // (opened and closed around them) while quiet spans are collapsed.
  function long_take(n: number) {
    const t0 = Date.UTC(2026, 0, 5, 10);
    const end = t0 + (n + 1) * 1_200_000;
    const sessions = [{ id: "a", startedAtMs: t0, endedAtMs: end }];
    const changes = Array.from({ length: n }, (_, i) => move(t0 + (i + 1) * 1_200_000, { track_name: i % 2 ? "Vox" : "Lead" }));
    const report = build_report([capture({ session: take([], { id: "a", started_at_ms: t0, ended_at_ms: end }), changes })]);
    const now = end + 60_000;
    const view = opened(report, sessions, now);
    render(<LogTab opened={view} sessions={sessions} wholeProject newSinceMs={null} now={now} onRecord={() => {}} />);
  }
  const table = () => document.querySelector(".log-table")!;
  const rows = () => [...table().querySelectorAll("tbody tr")].map((r) => r.firstElementChild?.textContent);

  afterEach(() => {
    vi.unstubAllGlobals();
    FakeObserver.live.clear();
    FakeObserver.inView = false;
    localStorage.clear();
  });

  it("makes every row where there is no observer", () => {
    long_take(200);
    expect(rows()).toHaveLength(202);
  });

  it("makes the first rows, more each time the sentinel is seen, until the last, and keeps the full count", () => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    long_take(500);
    expect(rows()).toHaveLength(150);
    expect(rows()[0]).toBe("Opened");
    expect(table().getAttribute("aria-rowcount")).toBe("503");
    // The sentinel is a row already made, before the end of them.
    const [watched] = [...FakeObserver.live].flatMap((o) => o.targets);
    expect([...table().querySelectorAll("tbody tr")].indexOf(watched as HTMLTableRowElement)).toBeLessThan(149);

    FakeObserver.see(false);
    expect(rows()).toHaveLength(150);
    FakeObserver.see();
    expect(rows()).toHaveLength(450);
    FakeObserver.see();
    expect(rows()).toHaveLength(502);
    expect(rows().at(-1)).toBe("Closed");
    expect(FakeObserver.live.size).toBe(0);
  });

  it("keeps making rows while the sentinel stays in view, as when the producer jumps to the end", async () => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    FakeObserver.inView = true;
    long_take(500);
    await waitFor(() => expect(rows()).toHaveLength(502));
  });

  it("starts again from the top rows when a filter or the order changes", async () => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    long_take(320);
    FakeObserver.see();
    expect(rows()).toHaveLength(322);

    fireEvent.change(screen.getByRole("searchbox", { name: "Find recorded work" }), { target: { value: "vox" } });
    await screen.findByText("160 of 320 recorded stretches match. Clear filters to return to the full log.");
    expect(rows()).toHaveLength(150);
    FakeObserver.see();
    expect(rows()).toHaveLength(160);

    fireEvent.click(screen.getByRole("button", { name: "Clear filters" }));
    expect(rows()).toHaveLength(150);
    FakeObserver.see();
    fireEvent.click(screen.getByRole("button", { name: "Newest first" }));
    expect(rows()).toHaveLength(150);
    expect(rows()[0]).toBe("Closed");
  });
});
