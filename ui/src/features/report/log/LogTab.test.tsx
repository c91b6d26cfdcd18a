// The Log's counts band as the producer reads it beside the session table.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { build_report } from "../../../lib/report-model";
import { capture, move, take } from "../../../lib/report-model/records.fixtures";
import { LogTab } from "./LogTab";

afterEach(cleanup);

const figure = (label: string) => screen.getByText(label, { selector: "dt" }).nextElementSibling?.textContent;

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
    render(<LogTab report={report} sessions={sessions} wholeProject newSinceMs={null} now={t0 + 7_200_000} onRecord={() => {}} />);
    expect(screen.getByText("2 sessions under a minute not listed")).toBeTruthy();
    expect(figure("Sessions")).toBe("2");
  });
});
