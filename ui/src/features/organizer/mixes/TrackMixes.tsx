// A track's mixes: adding and replacing files (measured once, one add at a time), the players with
// their shared audio element, timed comments, removal, and the upgrade of mixes measured by an older
// analysis. Every change goes out through `onChange` (the screen's update step).
import "./mixes.css";
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { ConfirmDialog } from "../../../components/ConfirmDialog";
import { FailureNotice } from "../../../components/FailureNotice";
import { Spinner } from "../../../components/Spinner";
import { build_failure, type Failure } from "../../../lib/errors";
import { useT } from "../../../lib/i18n";
import type { OrganizerBounce, OrganizerTrack } from "../../../lib/organizer";
import { fileStem } from "../../../lib/release";
import { ANALYSIS_VERSION } from "../analysis";
import { MixCard, type MixCardActions } from "./MixCard";
import { MixProfile } from "./MixReadouts";
import { lastSegment, readMixBytes, type MixEnvironment } from "./mixEnvironment";
import { commentsCrossed, needsUpgrade } from "./mixModel";
import type { MixPlayer } from "./mixPlayer";

// One add at a time across every track of the screen.
export interface AddLock {
  busy: boolean;
  setBusy(busy: boolean): void;
}

export function TrackMixes({
  track,
  open,
  onToggleOpen,
  onChange,
  onMeasured,
  player,
  env,
  addLock,
  onMove,
}: {
  track: OrganizerTrack;
  open: boolean;
  onToggleOpen: (open: boolean) => void;
  onChange: (next: OrganizerTrack) => void;
  onMeasured?: (mixId: string) => void;
  player: MixPlayer;
  env: MixEnvironment;
  addLock: AddLock;
  onMove?: (mix: OrganizerBounce) => void;
}) {
  const t = useT();
  const state = useSyncExternalStore(player.subscribe, player.snapshot);
  const [status, setStatus] = useState<string | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [removing, setRemoving] = useState<OrganizerBounce | null>(null);
  const [attention, setAttention] = useState<Record<string, number>>({});
  const [adding, setAdding] = useState(false);
  const [, setAddresses] = useState(0);
  const trackRef = useRef(track);
  trackRef.current = track;
  const ticket = useRef(0);
  const browserInput = useRef<HTMLInputElement>(null);
  const browserPick = useRef<((file: File | null) => void) | null>(null);

  const update = useCallback((change: (current: OrganizerTrack) => OrganizerTrack) => onChange(change(trackRef.current)), [onChange]);
  const updateMix = useCallback(
    (id: string, change: (mix: OrganizerBounce) => OrganizerBounce) =>
      update((current) => ({ ...current, bounces: current.bounces.map((b) => (b.id === id ? change(b) : b)) })),
    [update],
  );
  const fail = (title: string, error: unknown, recovery?: string) => setFailure(build_failure(title, error, recovery));
  const setAddress = (id: string, bytes: Uint8Array) => {
    player.setAddress(id, env.makeAddress(bytes));
    setAddresses((n) => n + 1);
  };

  const pickBrowserFile = () =>
    new Promise<File | null>((done) => {
      browserPick.current = done;
      browserInput.current?.click();
    });

  const startPlay = async (mix: OrganizerBounce) => {
    const outcome = await player.play(mix);
    if (!outcome.ok && !outcome.ignored)
      fail(t("Couldn't play {fileName}", { fileName: mix.fileName }), outcome.error, t("Check the file still opens in another player, or use Replace to locate it."));
  };

  // Adding a new mix, or replacing `replaced` (same id, comments and volume).
  const addMix = async (replaced?: OrganizerBounce, playAfter = false) => {
    if (addLock.busy) return;
    addLock.setBusy(true);
    setAdding(true);
    onToggleOpen(true);
    try {
      let bytes: Uint8Array;
      let fileName: string;
      let sourcePath: string | undefined;
      if (env.desktop) {
        let path: string | null;
        try {
          path = await env.chooseMixFile();
        } catch (error) {
          fail(t("Couldn't add that mix"), error);
          return;
        }
        if (!path) return;
        fileName = lastSegment(path);
        sourcePath = path;
        setStatus(t("Reading {fileName}…", { fileName }));
        try {
          bytes = await env.readAudio(path);
        } catch (error) {
          setStatus(null);
          fail(t("Couldn't add that mix"), error);
          return;
        }
      } else {
        const file = await pickBrowserFile();
        if (!file) return;
        fileName = file.name;
        bytes = new Uint8Array(await file.arrayBuffer());
      }
      const mine = ++ticket.current;
      setStatus(`${t("Measuring loudness of ")}${fileName}…`);
      let fields;
      try {
        fields = await env.measure(bytes);
      } catch {
        fail(t("Couldn't read {fileName}.", { fileName }), "");
        return;
      } finally {
        if (ticket.current === mine) setStatus(null);
      }
      const mix: OrganizerBounce = {
        id: replaced?.id ?? env.newId(),
        fileName,
        ...(sourcePath ? { sourcePath } : {}),
        fileSizeBytes: bytes.byteLength,
        ...fields,
        volume: replaced?.volume ?? 1,
        added_at_ms: env.now(),
        timedComments: replaced?.timedComments ?? [],
      };
      if (replaced) player.release(replaced.id);
      setAddress(mix.id, bytes);
      update((current) => {
        const bounces = replaced ? current.bounces.map((b) => (b.id === replaced.id ? mix : b)) : [...current.bounces, mix];
        return {
          ...current,
          bounces,
          finalBounceId: current.finalBounceId ?? mix.id,
          title: current.title.trim() ? current.title : fileStem(fileName),
        };
      });
      onMeasured?.(mix.id);
      if (playAfter) await startPlay(mix);
    } finally {
      setAdding(false);
      addLock.setBusy(false);
    }
  };

  // Makes a playable address from the file; false when it cannot be read.
  const ensureAddress = async (mix: OrganizerBounce): Promise<boolean> => {
    if (player.addressOf(mix.id)) return true;
    if (!env.desktop || !mix.sourcePath) return false;
    setAddress(mix.id, await env.readAudio(mix.sourcePath));
    return true;
  };

  // Opening the players makes the final mix's address, dropped when the track changes meanwhile.
  const finalMix = track.bounces.find((b) => b.id === track.finalBounceId);
  useEffect(() => {
    if (!open || !finalMix || player.addressOf(finalMix.id) || !env.desktop || !finalMix.sourcePath) return;
    let live = true;
    env.readAudio(finalMix.sourcePath).then(
      (bytes) => live && setAddress(finalMix.id, bytes),
      (error) => live && fail(t("Couldn't reopen {fileName}. Use Replace to locate it again.", { fileName: finalMix.fileName || t("audio export") }), error),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, finalMix?.id, finalMix?.sourcePath, track.id]);

  // Mixes of an older analysis (or without a stored waveform) are measured again, one at a time.
  useEffect(() => {
    if (!open || !env.desktop) return;
    const pending = trackRef.current.bounces.filter((b) => needsUpgrade(b, ANALYSIS_VERSION));
    if (!pending.length) return;
    let live = true;
    (async () => {
      for (const mix of pending) {
        if (!live) return;
        setStatus(`${t("Measuring loudness of ")}${mix.fileName}${t(" waveform…")}`);
        try {
          const bytes = await env.readAudio(mix.sourcePath!);
          if (!player.addressOf(mix.id)) setAddress(mix.id, bytes);
          const fields = await env.measure(bytes);
          if (!live) return;
          updateMix(mix.id, (current) => ({ ...current, ...fields }));
          onMeasured?.(mix.id);
        } catch (error) {
          if (live) fail(t("Couldn't upgrade the waveform for {fileName}. Use Replace to locate it again.", { fileName: mix.fileName }), error);
        }
      }
      if (live) setStatus(null);
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, track.id]);

  // Comments crossed while the active mix plays forward draw attention.
  const previous = useRef<{ id: string | null; sec: number }>({ id: null, sec: 0 });
  const active = track.bounces.find((b) => b.id === state.activeId);
  useEffect(() => {
    if (!active) return;
    const sec = player.position(active);
    const before = previous.current;
    previous.current = { id: active.id, sec };
    if (!state.playing || before.id !== active.id || sec <= before.sec) return;
    const crossed = commentsCrossed(active.timedComments, before.sec, sec);
    if (!crossed.length) return;
    const at = performance.now();
    setAttention((current) => ({ ...current, ...Object.fromEntries(crossed.map((c) => [c.id, at])) }));
  }, [active, state.progress, state.playing, player]);

  // Closing the players pauses this track's playing mix.
  useEffect(() => {
    if (!open && state.playing && track.bounces.some((b) => b.id === state.activeId)) player.pause();
  }, [open, state.playing, state.activeId, track.bounces, player]);

  const actions: MixCardActions = {
    play: async (mix) => {
      if (player.addressOf(mix.id)) {
        if (state.activeId === mix.id && state.playing) player.pause();
        else await startPlay(mix);
        return;
      }
      if (!mix.sourcePath) return void addMix(mix, true);
      try {
        await ensureAddress(mix);
      } catch (error) {
        fail(t("Couldn't reopen {fileName}. Choose its current location.", { fileName: mix.fileName }), error);
        return void addMix(mix, true);
      }
      await startPlay(mix);
    },
    seek: async (mix, fraction) => {
      try {
        if (await ensureAddress(mix)) player.seek(mix, fraction);
      } catch (error) {
        fail(t("Couldn't reopen {fileName}. Use Replace to locate it again.", { fileName: mix.fileName }), error);
      }
    },
    jumpTo: async (mix, timeSec) => {
      try {
        if (!(await ensureAddress(mix))) return fail(t("Locate {fileName} before jumping to its comments.", { fileName: mix.fileName }), "");
      } catch (error) {
        return fail(t("Couldn't reopen {fileName}. Use Replace to locate it again.", { fileName: mix.fileName }), error);
      }
      player.seek(mix, mix.durationSec > 0 ? timeSec / mix.durationSec : 0);
    },
    position: (mix) => player.position(mix),
    hasAddress: (mix) => Boolean(player.addressOf(mix.id)),
    loadAudio: (mix) => readMixBytes(mix, env, (id) => player.addressOf(id)),
    setVolume: (mix, volume) => {
      const clamped = Math.min(1, Math.max(0, Number.isFinite(volume) ? volume : 0));
      player.setVolume(mix, clamped);
      updateMix(mix.id, (current) => ({ ...current, volume: clamped }));
    },
    addComment: (mix, text) => {
      const comment = { id: `comment-${crypto.randomUUID()}`, timeSec: player.position(mix), text, created_at_ms: env.now() };
      updateMix(mix.id, (current) => ({ ...current, timedComments: [...current.timedComments, comment] }));
    },
    deleteComment: (mix, id) => updateMix(mix.id, (current) => ({ ...current, timedComments: current.timedComments.filter((c) => c.id !== id) })),
    markFinal: (mix) => update((current) => ({ ...current, finalBounceId: mix.id })),
    replace: (mix) => void addMix(mix),
    reveal: (mix) => {
      if (mix.sourcePath) env.reveal(mix.sourcePath).catch((error) => fail(t("Couldn't show {fileName}", { fileName: mix.fileName }), error));
    },
    move: onMove,
    remove: (mix) => setRemoving(mix),
  };

  const comments = removing?.timedComments.length ?? 0;
  return (
    <section className="track-mixes" aria-label={t("Mixes")}>
      <div className="track-mixes-bar">
        <button type="button" className="primary" disabled={addLock.busy} onClick={() => void addMix()}>
          {adding ? t("Adding…") : t("Add mix")}
        </button>
        {track.bounces.length > 0 && (
          <button type="button" onClick={() => onToggleOpen(!open)} aria-expanded={open}>
            {open ? t("Hide players") : t("Compare mixes")}
          </button>
        )}
        {status && (
          <span className="track-mixes-status" role="status">
            <Spinner /> {status}
          </span>
        )}
      </div>
      <input
        ref={browserInput}
        type="file"
        accept="audio/*"
        hidden
        onChange={(e) => {
          browserPick.current?.(e.target.files?.[0] ?? null);
          browserPick.current = null;
          e.target.value = "";
        }}
      />
      {failure && <FailureNotice failure={failure} onDismiss={() => setFailure(null)} />}
      {track.bounces.length === 0 && <p className="track-mixes-empty">{t("No exports attached yet.")}</p>}
      {open &&
        track.bounces.map((mix, i) => (
          <MixCard key={mix.id} mix={mix} index={i} isFinal={mix.id === track.finalBounceId} player={state} attention={attention} actions={actions} />
        ))}
      {open && track.bounces.length > 1 && <MixProfile mixes={track.bounces} finalId={track.finalBounceId} />}
      {removing && (
        <ConfirmDialog
          title={t("Remove the mix {fileName}?", { fileName: removing.fileName })}
          removes={[
            comments
              ? t("Its measurements, waveform and {count} in Tavrin", { count: `${comments} ${comments === 1 ? t("timed comment") : t("timed comments")}` })
              : t("Its measurements and waveform in Tavrin"),
          ]}
          keeps={[t("The audio file {fileName}, in its folder", { fileName: removing.fileName })]}
          irreversible
          confirmLabel={t("Remove mix")}
          busyLabel={t("Removing…")}
          failureTitle={t("Couldn't remove {fileName}", { fileName: removing.fileName })}
          onClose={() => setRemoving(null)}
          action={async () => {
            const id = removing.id;
            player.release(id);
            update((current) => {
              const bounces = current.bounces.filter((b) => b.id !== id);
              return { ...current, bounces, finalBounceId: current.finalBounceId === id ? (bounces[0]?.id ?? null) : current.finalBounceId };
            });
          }}
        />
      )}
    </section>
  );
}
