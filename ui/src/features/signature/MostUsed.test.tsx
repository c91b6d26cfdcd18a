import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { error_log } from "../../lib/errorLog";
import { consistency_problems, rank_rows } from "./ranking";
import { MostUsed } from "./MostUsed";
import { dev, row, sound, track } from "./testSound";
import { tour_sample_rows } from "./tourSample";

const nineChains = sound({
  tracks: Array.from({ length: 9 }, (_, i) => track("audio", [dev(`Comp ${i}`), dev(`Verb ${i}`)], `T${i}`)),
});

async function settle() {
  await act(async () => {});
}

describe("Most Used screen", () => {
  beforeEach(() => {
    error_log.clear();
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("shows 8 chains, then all 9, and lists the gaps as buttons that open the project", async () => {
    const open = vi.fn();
    const load = vi.fn(async () => [
      row("a", { sound: nineChains }),
      row("b", { project_name: "Broken", status: "unreadable", sound: null }),
      row("c", { project_name: "Gone", status: "missing", sound: null, als_path: null }),
    ]);
    render(<MostUsed desktop load={load} onOpenProject={open} />);
    expect(screen.getByText("Reading the newest saved set of every project…")).toBeTruthy();
    await settle();
    const chains = screen.getByRole("region", { name: "Effect chains" });
    expect(within(chains).getAllByRole("listitem")).toHaveLength(8);
    fireEvent.click(within(chains).getByRole("button", { name: "Show all 9" }));
    expect(within(chains).getAllByRole("listitem")).toHaveLength(9);
    expect(within(chains).getByRole("button", { name: "Show top 8" })).toBeTruthy();

    expect(screen.getByText("1 project couldn't be read")).toBeTruthy();
    expect(screen.getByText("1 project with no set on disk")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Gone" }));
    expect(open).toHaveBeenCalledWith("c");
    expect(screen.queryByText(/set aside because/)).toBeNull();
    expect(error_log.list()).toEqual([]);
  });

  it("keeps the ranking while reading again and after a failed read, and offers Try again", async () => {
    let answer: (v: unknown) => void = () => {};
    let fail: (e: unknown) => void = () => {};
    const load = vi
      .fn<() => Promise<unknown>>()
      .mockResolvedValueOnce([row("a", { sound: nineChains })])
      .mockImplementationOnce(() => new Promise((_, no) => (fail = no)))
      .mockImplementationOnce(() => new Promise((yes) => (answer = yes)));
    render(<MostUsed desktop load={load} onOpenProject={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Read again" }));
    expect(screen.getByText("Reading your projects again…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Read again" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fail("Storage state lock failed"));
    expect(screen.getByText("Couldn't read your projects")).toBeTruthy();
    expect(screen.getByText(/What's shown is from the last successful read\./)).toBeTruthy();
    expect(screen.getByRole("region", { name: "Effect chains" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await act(async () => answer([]));
    expect(screen.getByText("No saved sets to read yet")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(3);
  });

  it("notes rows that don't add up and shows the tour's sample when nothing was read", async () => {
    render(
      <MostUsed desktop load={async () => [row("a", { sound: { ...sound(), presets: undefined } as never })]} onOpenProject={() => {}} />,
    );
    await settle();
    expect(screen.getByText("None of your sets could be read")).toBeTruthy();
    expect(screen.getByText("1 project couldn't be read")).toBeTruthy();
    expect(screen.getByText("Song a: its set data had no presets list. It is listed as couldn't be read.")).toBeTruthy();
    cleanup();

    render(<MostUsed desktop load={async () => []} fallback={() => tour_sample_rows("tour-1")} onOpenProject={() => {}} />);
    await settle();
    expect(screen.getByText(/A sample, so the tour has something to show\./)).toBeTruthy();
    expect(screen.getByRole("region", { name: "Instruments" })).toBeTruthy();
  });

  it("outside the desktop app asks nothing and says what it needs", () => {
    const load = vi.fn();
    render(<MostUsed desktop={false} load={load} onOpenProject={() => {}} />);
    expect(screen.getByText("Most Used needs saved Ableton sets")).toBeTruthy();
    expect(load).not.toHaveBeenCalled();
  });
});

describe("tour sample", () => {
  it("gives six read projects that rank consistently, each keeping a different part", () => {
    const rows = tour_sample_rows("tour-1");
    expect(rows.map((r) => r.project_id)).toEqual(["tour-1", "tour-signature-2", "tour-signature-3", "tour-signature-4", "tour-signature-5", "tour-signature-6"]);
    expect(rows[1]).toMatchObject({ project_name: "Low Orbit (sample)", als_path: "C:/Music/Low Orbit Project/Low Orbit.als", version_count: 3 });
    const ranking = rank_rows(rows);
    expect(ranking.read).toHaveLength(6);
    expect(consistency_problems(ranking)).toEqual([]);
    expect(new Set(rows.map((r) => JSON.stringify(r.sound))).size).toBeGreaterThan(1);
  });

  // n counts from 0: project n keeps the first entry and every entry i where n + i is not a multiple of 3,
  // has no kicks when n mod 3 is 2 and no presets when n is odd.
  it.each([
    [0, ["Lead", "Keys", "Bass", "Vox", "Main"], 2, 3],
    [1, ["Lead", "Keys", "Pad", "Vox"], 2, 0],
    [2, ["Lead", "Bass", "Pad", "Main"], 0, 2],
    [3, ["Lead", "Keys", "Bass", "Vox", "Main"], 2, 0],
    [4, ["Lead", "Keys", "Pad", "Vox"], 2, 2],
    [5, ["Lead", "Bass", "Pad", "Main"], 0, 0],
  ])("project %i keeps its own part of the sound", (n, tracks, kicks, presets) => {
    const rows = tour_sample_rows("tour-1");
    const sound = rows[n].sound!;
    expect(sound.tracks.map((t) => t.track_name)).toEqual(tracks);
    expect([sound.kicks.length, sound.presets.length]).toEqual([kicks, presets]);
    expect(rows[0].modified_ms! - rows[n].modified_ms!).toBe(n * 24 * 60 * 60 * 1000);
  });
});
