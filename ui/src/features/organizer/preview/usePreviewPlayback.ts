// Playback in the release preview through the organizer's mix player: album order, auto-play, the
// read-ahead near a track's end, A/B at the same moment, keys, the system media controls and the
// resume position.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { OrganizerBounce } from "../../../lib/organizer";
import { MixPlayer } from "../mixes/mixPlayer";
import type { SharedTrack } from "../release/packageTexts";
import { previewKeyApplies, readResume, RESUME_KEY_PREFIX, RESUME_WRITE_INTERVAL_MS, type ResumePosition } from "./previewModel";

export interface PlaybackEnvironment {
  readAudio(path: string): Promise<Uint8Array>;
  makeAddress(bytes: Uint8Array): string;
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  now(): number;
  // The tour's sample mixes by id: they have no file to read.
  sampleAudio?: Readonly<Record<string, Uint8Array | ArrayBuffer>>;
}

export const READ_AHEAD_SEC = 20;
const SEEK_STEP_SEC = 5;

export function usePreviewPlayback({
  releaseId,
  releaseName,
  artist,
  cover,
  entries,
  env,
  tour,
  listeningVolume,
  onUnplayable,
  onEscape,
}: {
  releaseId: string;
  releaseName: string;
  artist: string;
  cover?: string;
  entries: readonly SharedTrack[];
  env: PlaybackEnvironment;
  tour: boolean;
  listeningVolume: number;
  onUnplayable: (message: { text: string; fileName: string; reopen: boolean }) => void;
  onEscape: () => void;
}) {
  const media = useMemo(() => new Audio(), []);
  const player = useMemo(() => new MixPlayer(media), [media]);
  const state = useSyncExternalStore(player.subscribe, player.snapshot);
  const [autoPlay, setAutoPlay] = useState(true);
  const latest = useRef({ entries, autoPlay, listeningVolume });
  latest.current = { entries, autoPlay, listeningVolume };
  const resumeKey = RESUME_KEY_PREFIX + releaseId;
  const [resume] = useState<ResumePosition | null>(() => (tour ? null : readResume(env.storage?.getItem(resumeKey) ?? null)));

  useEffect(() => () => player.releaseAll(), [player]);

  const index = entries.findIndex((e) => e.bounce.id === state.activeId || e.alternate?.bounce.id === state.activeId);
  const current = index >= 0 ? entries[index] : null;
  const hearingAlternate = !!current?.alternate && current.alternate.bounce.id === state.activeId;
  const heard = (entry: SharedTrack) => (entry.alternate && entry.alternate.bounce.id === state.activeId ? entry.alternate.bounce : entry.bounce);

  const ensureAddress = useCallback(
    async (mix: OrganizerBounce) => {
      if (player.addressOf(mix.id)) return true;
      const sample = env.sampleAudio?.[mix.id];
      if (sample) {
        player.setAddress(mix.id, env.makeAddress(new Uint8Array(sample)));
        return true;
      }
      if (!mix.sourcePath) return false;
      try {
        player.setAddress(mix.id, env.makeAddress(await env.readAudio(mix.sourcePath)));
        return true;
      } catch {
        return false;
      }
    },
    [player, env],
  );

  const playMix = useCallback(
    async (mix: OrganizerBounce) => {
      const ready = await ensureAddress(mix);
      const outcome = ready ? await player.play(mix, latest.current.listeningVolume) : { ok: false as const, ignored: false as const };
      if (!outcome.ok && !outcome.ignored) onUnplayable({ text: "Couldn't play {fileName}. Press Play to retry.", fileName: mix.fileName, reopen: false });
    },
    [ensureAddress, player, onUnplayable],
  );

  const toggleEntry = useCallback(
    (entry: SharedTrack) => {
      const mix = heard(entry);
      if (state.activeId === mix.id && state.playing) player.pause();
      else void playMix(mix);
    },
    [state.activeId, state.playing, player, playMix],
  );

  const playAlbum = useCallback(() => {
    if (state.playing) return player.pause();
    const entry = current ?? entries[0];
    if (!entry) return;
    if (!state.activeId) setAutoPlay(true);
    void playMix(heard(entry));
  }, [state.playing, state.activeId, current, entries, player, playMix]);

  const playFrom = useCallback(
    async (entry: SharedTrack, fraction: number) => {
      if (!(await ensureAddress(entry.bounce))) return onUnplayable({ text: "Couldn't play {fileName}. Press Play to retry.", fileName: entry.bounce.fileName, reopen: false });
      player.seek(entry.bounce, fraction);
      await playMix(entry.bounce);
    },
    [ensureAddress, player, playMix, onUnplayable],
  );

  const seekCurrent = useCallback(
    (fraction: number) => {
      if (current) player.seek(heard(current), fraction);
    },
    [current, player],
  );

  const step = useCallback(
    (delta: number) => {
      const target = current ? entries[index + delta] : undefined;
      if (target) void playMix(target.bounce);
    },
    [current, entries, index, playMix],
  );

  // The other version at the same moment, playing when the track was.
  const swap = useCallback(
    async (entry: SharedTrack) => {
      if (!entry.alternate) return;
      const from = heard(entry);
      const to = from.id === entry.bounce.id ? entry.alternate.bounce : entry.bounce;
      const wasPlaying = state.playing && state.activeId === from.id;
      const seconds = player.position(from);
      if (!(await ensureAddress(to))) return onUnplayable({ text: "Couldn't reopen {fileName}. Use Replace to locate it again.", fileName: to.fileName, reopen: true });
      // The other file is not loaded yet, so the player measures it by its stored length.
      player.seek(to, to.durationSec > 0 ? seconds / to.durationSec : 0);
      if (wasPlaying) await playMix(to);
    },
    [state.playing, state.activeId, player, ensureAddress, playMix, onUnplayable],
  );

  // The end of a track: the next one's final mix with auto-play, nothing loaded after the last.
  useEffect(() => {
    const ended = () => {
      const { entries: all, autoPlay: auto } = latest.current;
      const at = all.findIndex((e) => e.bounce.id === player.snapshot().activeId || e.alternate?.bounce.id === player.snapshot().activeId);
      const next = at >= 0 ? all[at + 1] : undefined;
      if (auto && next) void playMix(next.bounce);
      else if (at === all.length - 1) {
        const id = player.snapshot().activeId;
        if (id) player.release(id);
      }
    };
    media.addEventListener("ended", ended);
    return () => media.removeEventListener("ended", ended);
  }, [media, player, playMix]);

  // Read ahead: the next final mix gets its address while the last 20 s play.
  const length = current ? heard(current).durationSec : 0;
  const left = length * (1 - state.progress);
  const next = index >= 0 ? entries[index + 1] : undefined;
  const readAhead = autoPlay && state.playing && !!next && length > 0 && left < READ_AHEAD_SEC;
  useEffect(() => {
    if (readAhead && next) void ensureAddress(next.bounce);
  }, [readAhead, next, ensureAddress]);

  // The listening volume follows at once.
  useEffect(() => {
    if (current) player.setVolume(heard(current), heard(current).volume, listeningVolume);
  }, [listeningVolume, current, player, state.activeId]);

  // The resume position, at most every 2 s while playing.
  const lastWrite = useRef(0);
  useEffect(() => {
    if (tour || !current || !env.storage) return;
    const now = env.now();
    if (state.playing && now - lastWrite.current < RESUME_WRITE_INTERVAL_MS) return;
    lastWrite.current = now;
    try {
      env.storage.setItem(resumeKey, JSON.stringify({ trackId: current.trackId, fraction: state.progress }));
    } catch {
      /* a full storage only loses the resume offer */
    }
  }, [tour, current, state.progress, state.playing, env, resumeKey]);

  // Keys: Escape, Space, Left and Right.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!previewKeyApplies(event, document.activeElement === document.body ? null : document.activeElement)) return;
      if (event.key === "Escape") return onEscape();
      if (event.key === " ") {
        event.preventDefault();
        if (current) toggleEntry(current);
        else playAlbum();
      } else if ((event.key === "ArrowLeft" || event.key === "ArrowRight") && current) {
        event.preventDefault();
        const mix = heard(current);
        const total = Number.isFinite(media.duration) && media.duration > 0 ? media.duration : mix.durationSec;
        if (total > 0) player.seek(mix, (player.position(mix) + (event.key === "ArrowLeft" ? -SEEK_STEP_SEC : SEEK_STEP_SEC)) / total);
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [current, toggleEntry, playAlbum, player, media, onEscape]);

  // The system's media controls.
  useEffect(() => {
    const session = typeof navigator !== "undefined" ? navigator.mediaSession : undefined;
    if (!session) return;
    session.playbackState = !current ? "none" : state.playing ? "playing" : "paused";
    session.metadata =
      current && typeof MediaMetadata !== "undefined"
        ? new MediaMetadata({ title: current.title, artist, album: releaseName, artwork: cover ? [{ src: cover }] : [] })
        : null;
    const actions: [MediaSessionAction, MediaSessionActionHandler | null][] = [
      ["play", () => (current ? void playMix(heard(current)) : playAlbum())],
      ["pause", () => player.pause()],
      ["previoustrack", () => step(-1)],
      ["nexttrack", () => step(1)],
    ];
    for (const [action, handler] of actions) {
      try {
        session.setActionHandler(action, handler);
      } catch {
        /* an action this system does not offer */
      }
    }
    return () => {
      for (const [action] of actions) {
        try {
          session.setActionHandler(action, null);
        } catch {
          /* as above */
        }
      }
    };
  }, [current, state.playing, artist, releaseName, cover, playMix, playAlbum, player, step]);

  return {
    player,
    state,
    index,
    current,
    hearingAlternate,
    heard,
    autoPlay,
    setAutoPlay,
    resume: resume && !state.activeId ? resume : null,
    toggleEntry,
    playAlbum,
    playFrom,
    seekCurrent,
    step,
    swap,
    position: () => (current ? player.position(heard(current)) : 0),
  };
}
