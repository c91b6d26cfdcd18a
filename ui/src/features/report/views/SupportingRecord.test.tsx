// The supporting record fetches the items behind its claim a page at a time and says so while they come.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { EvidenceItem } from "../../../lib/report-model";
import { PAGE } from "../supporting";
import type { ItemPage, ItemSelection, ItemsAnswer } from "../view";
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

const selection = { type: "mixing" as const };
const panel = (items: Parameters<typeof SupportingRecord>[0]["from"]["items"]) =>
  render(<SupportingRecord from={{ items }} request={{ title: "Primarily mixing", selection }} onClose={() => {}} onOpenChangelog={() => {}} />);

// The core's answers over the whole selection, a page at a time.
const core = (all: EvidenceItem[], shared = false) =>
  vi.fn(async (_selection: ItemSelection, page: ItemPage) => ({ items: all.slice(page.offset, page.offset + page.limit), total: all.length, shared }));

const minute = (m: number) => Date.UTC(2026, 4, 4, 10, m);

it("asks for the selection's items, shows a loading line until they come, then lists them", async () => {
  let answer: (a: ItemsAnswer) => void = () => {};
  const items = vi.fn(() => new Promise<ItemsAnswer>((done) => (answer = done)));
  panel(items);
  expect(items).toHaveBeenCalledWith(selection, { offset: 0, limit: PAGE + 1 });
  expect(screen.getByRole("status").textContent).toBe("Loading the record…");
  answer({ items: [item("e1", minute(0)), item("e2", minute(1))], total: 2, shared: true });
  await screen.findByText("2 supporting records · Oldest first · Values as recorded · Positions are observed");
  expect(screen.queryByText("Loading the record…")).toBeNull();
  // One track and subject for all: said once above the list, not on each row.
  expect(document.querySelector(".record-shared")?.textContent).toBe("Bass · Mixer · Track Volume");
  expect(document.querySelectorAll(".record-heading")).toHaveLength(0);
});

it("loads the next page of a long selection when more is asked for, counting what remains", async () => {
  const all = Array.from({ length: 120 }, (_, k) => item(`e${String(k).padStart(3, "0")}`, minute(k)));
  const items = core(all);
  panel(items);
  await screen.findByText("120 supporting records · Oldest first · Values as recorded · Positions are observed");
  expect(screen.getAllByRole("listitem")).toHaveLength(PAGE);
  fireEvent.click(screen.getByRole("button", { name: "Show more items (70 remaining)" }));
  await screen.findByRole("button", { name: "Show more items (20 remaining)" });
  expect(screen.getAllByRole("listitem")).toHaveLength(2 * PAGE);
  expect(items.mock.calls.map((c) => c[1])).toEqual([
    { offset: 0, limit: PAGE + 1 },
    { offset: PAGE + 1, limit: PAGE + 1 },
  ]);
});

it("holds back a row whose repeats go on past the items asked for, until they all come", async () => {
  // 49 rows of their own, then 11 alike in one minute: the first ask ends inside that run.
  const all = [...Array.from({ length: 49 }, (_, k) => item(`e${String(k).padStart(3, "0")}`, minute(k))), ...Array.from({ length: 11 }, (_, k) => item(`r${k}`, minute(49)))];
  panel(core(all));
  await screen.findByText("60 supporting records · Oldest first · Values as recorded · Positions are observed");
  const rows = screen.getAllByRole("listitem");
  expect(rows).toHaveLength(50);
  expect(rows[49].querySelector(".badge")?.textContent).toBe("×11");
  expect(screen.queryByRole("button", { name: /Show more items/ })).toBeNull();
});

it("says the items could not be loaded when the ask fails", async () => {
  const items = vi.fn(() => Promise.reject(new Error("[EVENTS_READ] disk gone")));
  render(<SupportingRecord from={{ items }} request={{ title: "Work recorded", selection: { period: 3 } }} onClose={() => {}} onOpenChangelog={() => {}} />);
  expect((await screen.findByRole("alert")).textContent).toMatch(/^This report could not be loaded\. /);
});
