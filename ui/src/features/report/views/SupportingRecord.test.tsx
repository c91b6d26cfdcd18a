// The supporting record fetches the items behind its claim and says so while they come.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { EvidenceItem } from "../../../lib/report-model";
import { SupportingRecord } from "./SupportingRecord";

afterEach(cleanup);

const item = (id: string, atMs: number): EvidenceItem => ({
  id,
  sourceId: id,
  captureId: "t",
  atMs,
  kind: "move",
  track: "Bass",
  subject: "Mixer · Track Volume",
  detail: "-12 dB → -11 dB",
  countsAsChange: true,
});

it("asks for the selection's items, shows a loading line until they come, then lists them", async () => {
  let answer: (items: EvidenceItem[]) => void = () => {};
  const items = vi.fn(() => new Promise<EvidenceItem[]>((done) => (answer = done)));
  const selection = { type: "mixing" as const };
  render(<SupportingRecord from={{ items }} request={{ title: "Primarily mixing", selection }} onClose={() => {}} onOpenChangelog={() => {}} />);
  expect(items).toHaveBeenCalledWith(selection);
  expect(screen.getByRole("status").textContent).toBe("Loading the record…");
  answer([item("e1", Date.UTC(2026, 4, 4, 10)), item("e2", Date.UTC(2026, 4, 4, 10, 1))]);
  await screen.findByText("2 supporting records · Oldest first · Values as recorded · Positions are observed");
  expect(screen.queryByText("Loading the record…")).toBeNull();
});

it("says the items could not be loaded when the ask fails", async () => {
  const items = vi.fn(() => Promise.reject(new Error("[EVENTS_READ] disk gone")));
  render(<SupportingRecord from={{ items }} request={{ title: "Work recorded", selection: { period: 3 } }} onClose={() => {}} onOpenChangelog={() => {}} />);
  expect((await screen.findByRole("alert")).textContent).toMatch(/^This report could not be loaded\. /);
});
