// The Overview reads the view's counts and asks for the main type's items, not for ids it holds.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { ReportView } from "../view";
import { Overview } from "./Overview";

afterEach(cleanup);

it("names the main kind of work from the view's counts and asks for that type's items", () => {
  const view = {
    periods: [],
    tracks: [],
    works: [],
    typeCounts: { writing: 1, arrangement: 0, sound: 0, mixing: 6, other: 1 },
    typeItems: { writing: 1, arrangement: 0, sound: 0, mixing: 9, other: 2 },
    coverage: { observed: false, watchedTracks: 0, truncatedDevices: 0 },
  } satisfies ReportView;
  const onRecord = vi.fn();
  render(<Overview view={view} scopeLabel="One session" onRecord={onRecord} />);
  expect(screen.getByRole("heading").textContent).toBe("Primarily mixing");
  fireEvent.click(screen.getByRole("button", { name: /See supporting edits/ }));
  expect(onRecord).toHaveBeenCalledWith({ title: "Primarily mixing", subtitle: "6 captured edits", selection: { type: "mixing" } });
});
