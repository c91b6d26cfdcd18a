// The Log as the producer reads it: the counts band beside the session table, the filter choices'
// wording, and the lines a filter keeps, asked of the view.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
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
  it("counts every session of the project, also those too short for the table", () => {
    const t0 = Date.UTC(2026, 4, 4, 10);
    const sessions = [
      { id: "a", startedAtMs: t0, endedAtMs: t0 + 30_000 },
      { id: "b", startedAtMs: t0 + 3_600_000, endedAtMs: t0 + 3_620_000 },
    ];
    const report = build_report([
      capture({ session: take([], { id: "a", started_at_ms: t0, ended_at_ms: t0 + 30_000 }), changes: [move(t0 + 10_000)] }),
      capture({ session: take([], { id: "b", started_at_ms: t0 + 3_600_000, ended_at_ms: t0 + 3_620_000 }) }),
    ]);
    const now = t0 + 7_200_000;
    render(<LogTab opened={opened(report, sessions, now)} sessions={sessions} wholeProject newSinceMs={null} now={now} onRecord={() => {}} />);
    expect(screen.getByText("2 sessions under a minute not listed")).toBeTruthy();
    expect(figure("Sessions")).toBe("2");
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
