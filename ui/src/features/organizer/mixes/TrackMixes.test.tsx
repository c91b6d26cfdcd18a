import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mix, track } from "../../../lib/organizer/fixtures.test-support";
import type { OrganizerTrack } from "../../../lib/organizer";
import type { MeasuredFields } from "../analysis/mixFields";
import type { MixEnvironment } from "./mixEnvironment";
import { MixPlayer, PROGRESS_INTERVAL_MS, type Frames, type MediaLike } from "./mixPlayer";
import { TrackMixes } from "./TrackMixes";
import { stubWaveformDrawing } from "../waveformStubs.test-support";

stubWaveformDrawing();
afterEach(cleanup);

// An audio element whose play() answers are settled by the test.
function scriptedMedia() {
  const starts: { resolve: () => void; reject: (e: unknown) => void }[] = [];
  let ended = () => {};
  const media: MediaLike & { starts: typeof starts; end(): void } = {
    src: "",
    currentTime: 0,
    duration: 100,
    volume: 1,
    paused: true,
    play: () => new Promise<void>((resolve, reject) => starts.push({ resolve, reject })),
    pause: () => {},
    addEventListener: (_: "ended", listener: () => void) => (ended = listener),
    starts,
    end: () => ended(),
  } as never;
  return media;
}

function manualFrames() {
  let clock = 0;
  let pending: (() => void) | null = null;
  const frames: Frames & { advance(ms: number): void } = {
    request: (cb) => ((pending = cb), 1),
    cancel: () => (pending = null),
    now: () => clock,
    advance(ms) {
      clock += ms;
      const run = pending;
      pending = null;
      run?.();
    },
  };
  return frames;
}

const measured: MeasuredFields = {
  durationSec: 100, sampleRate: 48000, channelCount: 2, peaks: [0.5], waveformChannels: ["AA=="], waveformPoints: 1,
  integratedLufs: -14, dynamicRangeLu: 5, maxMomentaryLufs: null, maxMomentaryTimeSec: null, maxShortTermLufs: null, maxShortTermTimeSec: null,
  peakDb: -1.2, samplePeakDb: -1.5, clippedSampleCount: 0, dcOffsetDb: null, stereoCorrelation: 0.9, stereoBalanceDb: 0, bitDepth: 24,
  leadingSilenceSec: 0, trailingSilenceSec: 0, peakKind: "true", analysisVersion: 5,
};

function fakeEnv(paths: string[] = []): MixEnvironment & { measure: ReturnType<typeof vi.fn>; readAudio: ReturnType<typeof vi.fn> } {
  let n = 0;
  return {
    desktop: true,
    chooseMixFile: async () => paths.shift() ?? null,
    readAudio: vi.fn(async () => new Uint8Array([1, 2, 3])),
    measure: vi.fn(async () => measured),
    reveal: async () => null,
    makeAddress: () => `blob:${++n}`,
    fetchAddress: async () => new Uint8Array(),
    now: () => 5000,
    newId: () => `new-${++n}`,
  };
}

function mount(initial: OrganizerTrack, env: MixEnvironment, media = scriptedMedia(), frames = manualFrames()) {
  const player = new MixPlayer(media, frames, () => {});
  const seen: OrganizerTrack[] = [];
  function Host() {
    const [current, setCurrent] = useState(initial);
    const [open, setOpen] = useState(true);
    const [busy, setBusy] = useState(false);
    return (
      <TrackMixes
        track={current}
        open={open}
        onToggleOpen={setOpen}
        onChange={(next) => {
          seen.push(next);
          setCurrent(next);
        }}
        player={player}
        env={env}
        addLock={{ busy, setBusy }}
      />
    );
  }
  render(<Host />);
  return { player, media, frames, latest: () => seen.at(-1)! };
}

const comment = { id: "c1", timeSec: 12, text: "snare", created_at_ms: 1 };

describe("adding and replacing mixes", () => {
  it("makes the first mix final and keeps it final when a second comes", async () => {
    const view = mount(track("t", []), fakeEnv(["/mixes/One.wav", "/mixes/Two.flac"]));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add mix" })));
    expect(view.latest()).toMatchObject({ title: "One", finalBounceId: "new-1", bounces: [{ id: "new-1", fileName: "One.wav", sourcePath: "/mixes/One.wav", fileSizeBytes: 3 }] });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add mix" })));
    expect(view.latest().finalBounceId).toBe("new-1");
    expect(view.latest().bounces.map((b) => b.fileName)).toEqual(["One.wav", "Two.flac"]);
    expect(view.latest().title).toBe("One");
  });

  it("keeps a replaced mix's id, comments and volume, with the time of the replacement", async () => {
    const old = mix("m1", { fileName: "Old.wav", sourcePath: "/old.wav", volume: 0.4, added_at_ms: 1, timedComments: [comment], analysisVersion: 5, waveformChannels: ["x"] });
    const view = mount(track("t", [old], { title: "Song" }), fakeEnv(["/new/New.wav"]));
    fireEvent.click(screen.getByText("Replace file…"));
    await act(async () => {});
    expect(view.latest().bounces).toMatchObject([{ id: "m1", fileName: "New.wav", volume: 0.4, added_at_ms: 5000, timedComments: [comment], integratedLufs: -14 }]);
  });

  it("shows that a chosen file could not be measured and adds nothing", async () => {
    const env = fakeEnv(["/bad.wav"]);
    env.measure.mockRejectedValueOnce(new Error("decode"));
    mount(track("t", []), env);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add mix" })));
    expect(screen.getByRole("alert").textContent).toContain("Couldn't read bad.wav.");
    expect(screen.getByText("No exports attached yet.")).toBeTruthy();
  });

  it("measures a mix of an older analysis again when its players open", async () => {
    const env = fakeEnv();
    const old = mix("m1", { sourcePath: "/old.wav", analysisVersion: 4, waveformChannels: ["x"], volume: 0.3, timedComments: [comment] });
    const view = mount(track("t", [old, mix("m2", { sourcePath: "/new.wav", analysisVersion: 5, waveformChannels: ["y"] })]), env);
    await act(async () => {});
    expect(env.measure).toHaveBeenCalledTimes(1);
    expect(view.latest().bounces[0]).toMatchObject({ id: "m1", analysisVersion: 5, integratedLufs: -14, volume: 0.3, timedComments: [comment] });
  });
});

describe("comments and removal", () => {
  it("pins a comment at 0:00 on an unloaded mix and at the playhead of the loaded, paused mix", async () => {
    const a = mix("a", { sourcePath: "/a.wav", durationSec: 100, analysisVersion: 5, waveformChannels: ["x"] });
    const b = mix("b", { sourcePath: "/b.wav", durationSec: 100, analysisVersion: 5, waveformChannels: ["x"] });
    const view = mount(track("t", [a, b]), fakeEnv());
    await act(async () => {});
    const addComment = async (letter: string, text: string) => {
      fireEvent.click(screen.getByRole("button", { name: new RegExp(`^Comment on mix ${letter} at`) }));
      fireEvent.change(screen.getByPlaceholderText("Leave a note at this playhead position…"), { target: { value: ` ${text} ` } });
      fireEvent.click(screen.getByRole("button", { name: "Add comment" }));
    };
    await addComment("B", "not loaded");
    expect(view.latest().bounces[1].timedComments).toMatchObject([{ timeSec: 0, text: "not loaded" }]);

    await act(async () => view.player.seek(a, 0.425));
    view.media.currentTime = 42.5;
    await addComment("A", "here");
    expect(view.latest().bounces[0].timedComments).toMatchObject([{ timeSec: 42.5, text: "here", created_at_ms: 5000 }]);
    expect(screen.getByRole("button", { name: "Delete comment at 0:43" })).toBeTruthy();
  });

  it("lists what a removal takes and what it keeps, then falls back to the first mix as final", async () => {
    const view = mount(track("t", [mix("a", { fileName: "A.wav", timedComments: [comment, { ...comment, id: "c2" }] }), mix("b", { fileName: "B.wav" })]), fakeEnv());
    fireEvent.click(within(screen.getByText("A.wav").closest("article")!).getByText("Remove mix…"));
    const dialog = screen.getByRole("dialog", { name: "Remove the mix A.wav?" });
    expect(dialog.querySelector(".confirm-removes")!.textContent).toBe("Its measurements, waveform and 2 timed comments in Tavrin");
    expect(dialog.querySelector(".confirm-keeps")!.textContent).toBe("The audio file A.wav, in its folder");
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Remove mix" })));
    expect(view.latest()).toMatchObject({ finalBounceId: "b", bounces: [{ id: "b" }] });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the player", () => {
  const playable = { id: "m", durationSec: 100, volume: 0.5 };

  it("ignores a rejection of a superseded start but reports a current one", async () => {
    const media = scriptedMedia();
    const player = new MixPlayer(media, manualFrames(), () => {});
    player.setAddress("m", "blob:m");
    const first = player.play(playable);
    const second = player.play(playable);
    media.starts[0].reject(new Error("NotAllowedError"));
    expect(await first).toEqual({ ok: false, ignored: true });
    media.starts[1].reject(new Error("NotSupportedError"));
    expect(await second).toMatchObject({ ok: false, ignored: false });
    expect(player.snapshot().playing).toBe(false);
    expect(media.volume).toBe(0.5);
  });

  it("moves the progress at most every 33 ms and returns to 0 at the end", () => {
    const media = scriptedMedia();
    const frames = manualFrames();
    const player = new MixPlayer(media, frames, () => {});
    player.setAddress("m", "blob:m");
    void player.play(playable);
    media.currentTime = 10;
    frames.advance(PROGRESS_INTERVAL_MS - 1);
    expect(player.snapshot().progress).toBe(0);
    frames.advance(1);
    expect(player.snapshot().progress).toBe(0.1);
    media.currentTime = 20;
    frames.advance(16);
    expect(player.snapshot().progress).toBe(0.1);
    frames.advance(17);
    expect(player.snapshot().progress).toBe(0.2);
    media.end();
    expect(player.snapshot()).toMatchObject({ playing: false, progress: 0 });
  });
});
