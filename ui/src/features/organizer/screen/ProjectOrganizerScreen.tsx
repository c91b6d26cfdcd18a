// The Organizer: the list of releases beside the editor of the selected one. It owns the working
// copy, puts every edit through one update step and saves each release by itself shortly after its
// last change; deleting, importing and moving a mix touch the store directly.
import "./organizer.css";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { ConfirmDialog } from "../../../components/ConfirmDialog";
import { FailureNotice } from "../../../components/FailureNotice";
import { Spinner } from "../../../components/Spinner";
import { invoke, is_desktop, shell } from "../../../lib/bridge";
import { error_log } from "../../../lib/errorLog";
import { build_failure, failure_text, type Failure } from "../../../lib/errors";
import { useT } from "../../../lib/i18n";
import {
  applyBounceMove,
  organizerRepository,
  runLegacyMigrationOnce,
  type MoveBounceRequest,
  type OrganizerBounce,
  type OrganizerProject,
  type OrganizerRepository,
  type OrganizerTrack,
} from "../../../lib/organizer";
import { applyNamingRule, displayName } from "../../../lib/release";
import { readShareError } from "../../../lib/sharing";
import type { Take } from "../../../lib/types";
import { desktopEnvironment, type MixEnvironment } from "../mixes/mixEnvironment";
import { MixPlayer } from "../mixes/mixPlayer";
import { NowPlayingBar } from "../mixes/NowPlayingBar";
import type { AddLock } from "../mixes/TrackMixes";
import {
  isFreshProject,
  newMixId,
  newRelease,
  newTrackId,
  nextUpdatedAt,
  normalizeProject,
  projectForStorage,
  waitsForWaveforms,
  withDerived,
  withWaveforms,
  type LoadedWaveform,
  type ScreenRelease,
} from "./model";
import { ReleaseSaver } from "./releaseSaver";
import { MoveMixDialog, type MoveTarget } from "./MoveMixDialog";
import { ReleaseEditor } from "./ReleaseEditor";
import { ReleaseList } from "./ReleaseList";
import { deleteReleaseTexts } from "./texts";

export interface TourSample {
  repository: OrganizerRepository;
  audio: Record<string, Uint8Array | ArrayBuffer>;
}

export interface PreviewSlotProps {
  release: ScreenRelease;
  // The preview's own edits (alternates, review notes, time credits), saved like any other edit.
  onChange: (next: OrganizerProject) => void;
  onClose: () => void;
  sessions: readonly Take[];
  tourSample: boolean;
  // The tour sample's audio by mix id, for a player of the preview's own.
  sampleAudio?: TourSample["audio"];
}

export interface ProjectOrganizerScreenProps {
  showNowPlaying?: boolean;
  sessions?: readonly Take[];
  onOpenOrganizer?: () => void;
  sample?: () => TourSample | Promise<TourSample>;
  // The release preview, shown in place of the editor.
  renderPreview?: (props: PreviewSlotProps) => ReactNode;
}

const NOTICES = {
  migration: ["Some older Organizer data couldn't be brought forward", "Anything listed here is safe. Reopen Organizer to try again; if this keeps appearing, use Report a problem."],
  load: ["Couldn't open your releases", "Nothing was deleted. Try again, or restart Tavrin if it keeps failing."],
  save: ["Couldn't save “{name}”", "Your changes are still on screen. Tavrin saves again on your next edit."],
} as const;

const NO_SESSIONS: readonly Take[] = [];

function webStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// An edit passes the naming rule with the value before it and moves the release's time forward.
function stepped(previous: ScreenRelease, next: OrganizerProject): ScreenRelease {
  return withDerived({ ...applyNamingRule(next, previous), updated_at_ms: nextUpdatedAt(previous.updated_at_ms) });
}

const newestFirst = (list: readonly ScreenRelease[]) => [...list].sort((a, b) => b.updated_at_ms - a.updated_at_ms);

export function ProjectOrganizerScreen({ showNowPlaying = false, sessions = NO_SESSIONS, onOpenOrganizer, sample, renderPreview }: ProjectOrganizerScreenProps) {
  const t = useT();
  const [releases, setReleases] = useState<ScreenRelease[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const [notice, setNotice] = useState<(Failure & { retry?: boolean }) | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [sampleAudio, setSampleAudio] = useState<TourSample["audio"] | undefined>(undefined);
  const [openTracks, setOpenTracks] = useState<ReadonlySet<string>>(new Set());
  const [previewing, setPreviewing] = useState(false);
  const [deleting, setDeleting] = useState<ScreenRelease | null>(null);
  const [moveSource, setMoveSource] = useState<{ releaseId: string; trackId: string; mix: OrganizerBounce } | null>(null);
  const [heldIds, setHeldIds] = useState<readonly string[]>([]);
  const [importing, setImporting] = useState(false);
  const [adding, setAdding] = useState(false);
  const releasesRef = useRef(releases);
  const repository = useRef<OrganizerRepository>(organizerRepository());
  const rowFocus = useRef<(id: string | null) => void>(() => undefined);
  const desktop = is_desktop();

  const player = useMemo(() => new MixPlayer(new Audio()), []);
  const env = useMemo<MixEnvironment>(() => ({ ...desktopEnvironment(), newId: () => newMixId() }), []);
  const addLock: AddLock = { busy: adding, setBusy: setAdding };

  const showNotice = useCallback((title: string, error: unknown = "", recovery?: string, retry?: boolean) => {
    const failure = build_failure(title, error, recovery);
    error_log.record("Organizer", title, failure.detail);
    setNotice({ ...failure, retry });
  }, []);

  const saver = useMemo(
    () =>
      new ReleaseSaver({
        save: (project) => repository.current.save(project),
        current: (id) => releasesRef.current.find((r) => r.id === id),
        desktop,
        onFailed: (project, error) => showNotice(t(NOTICES.save[0], { name: displayName(project) }), error, NOTICES.save[1]),
      }),
    // The saver lives as long as the screen; its texts are read when a save fails.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  useEffect(() => {
    releasesRef.current = releases;
    saver.schedule(releases);
  }, [releases, saver]);

  // ---- loading --------------------------------------------------------------------------------
  useEffect(() => {
    let live = true;
    (async () => {
      setLoaded(false);
      setLoadFailed(false);
      let audio: TourSample["audio"] = {};
      if (sample) {
        const ready = await sample();
        repository.current = ready.repository;
        audio = ready.audio;
        setSampleAudio(ready.audio);
      } else {
        const storage = webStorage();
        if (storage) await runLegacyMigrationOnce(repository.current, storage).catch((error) => live && showNotice(NOTICES.migration[0], error, NOTICES.migration[1]));
      }
      let stored: unknown[];
      try {
        stored = await repository.current.load();
      } catch (error) {
        if (!live) return;
        setReleases([]);
        setLoadFailed(true);
        showNotice(NOTICES.load[0], error, NOTICES.load[1], true);
        setLoaded(true);
        return;
      }
      if (!live) return;
      const list = (Array.isArray(stored) ? stored : []).flatMap((value) => {
        const release = normalizeProject(value);
        if (!release) return [];
        saver.markSaved(release.id, release.updated_at_ms);
        const named = applyNamingRule(release);
        return [named === release ? release : withDerived({ ...named, updated_at_ms: release.updated_at_ms + 1 })];
      });
      for (const [id, bytes] of Object.entries(audio)) player.setAddress(id, URL.createObjectURL(new Blob([bytes as BlobPart])));
      const ordered = newestFirst(list);
      setReleases(ordered);
      setSelectedId(ordered[0]?.id ?? null);
      const last = ordered[0]?.tracks.at(-1);
      setOpenTracks(new Set(last ? [last.id] : []));
      setLoaded(true);
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [attempt]);

  // Closing the screen stops playback and lets go of every playable address; due saves still run.
  useEffect(() => () => player.releaseAll(), [player]);

  // ---- the update step ------------------------------------------------------------------------
  const update = useCallback((id: string, change: (current: ScreenRelease) => OrganizerProject) => {
    setReleases((list) => list.map((r) => (r.id === id ? stepped(r, change(r)) : r)));
  }, []);
  const updateTrack = useCallback(
    (releaseId: string, trackId: string, change: (track: OrganizerTrack) => OrganizerTrack) =>
      update(releaseId, (r) => ({ ...r, tracks: r.tracks.map((tr) => (tr.id === trackId ? change(tr) : tr)) })),
    [update],
  );

  const ordered = useMemo(() => newestFirst(releases), [releases]);
  const selected = releases.find((r) => r.id === selectedId) ?? ordered[0] ?? null;

  // The list comes without waveforms (they are most of its bytes): the release on screen loads
  // its own, once.
  const shownId = selected?.id ?? null;
  const shownWaits = selected ? waitsForWaveforms(selected) : false;
  useEffect(() => {
    if (!desktop || !shownId || !shownWaits) return;
    let live = true;
    invoke<Record<string, LoadedWaveform>>("get_organizer_waveforms", { projectId: shownId }).then(
      (loaded) => live && setReleases((list) => list.map((r) => (r.id === shownId ? withWaveforms(r, loaded) : r))),
      (error) => live && showNotice(t("Couldn't load the waveforms of “{name}”", { name: displayName(selected!) }), error),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [desktop, shownId, shownWaits]);

  const select = (release: ScreenRelease) => {
    if (release.id === selected?.id) return;
    setSelectedId(release.id);
    setPreviewing(false);
    const last = release.tracks.at(-1);
    setOpenTracks(new Set(last ? [last.id] : []));
  };

  const addRelease = () => {
    const release = newRelease();
    setReleases((list) => [release, ...list]);
    setSelectedId(release.id);
    setPreviewing(false);
    setOpenTracks(new Set([release.tracks[0].id]));
  };

  // ---- deleting -------------------------------------------------------------------------------
  // Whether the release the delete dialog asks about has a share link (the dialog says so).
  const [deletingShared, setDeletingShared] = useState(false);
  useEffect(() => {
    setDeletingShared(false);
    if (!deleting || !desktop) return;
    let live = true;
    invoke<{ link?: unknown } | null>("share_status", { projectId: deleting.id }).then(
      (status) => live && setDeletingShared(!!status?.link),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [deleting, desktop]);

  const removeRelease = async (release: ScreenRelease) => {
    await saver.settle(release.id);
    await repository.current.remove(release.id);
    for (const track of release.tracks) for (const mix of track.bounces) player.release(mix.id);
    saver.forget(release.id);
    setReleases((list) => list.filter((r) => r.id !== release.id));
    setSelectedId((current) => (current === release.id ? null : current));
  };

  // What the delete dialog does: a shared release's link goes off first (the core keeps a release
  // whose link is still live), then the release goes.
  const deleteRelease = async (release: ScreenRelease) => {
    if (desktop)
      await invoke("share_revoke", { projectId: release.id }).catch((failure) => {
        throw new Error(t("The share link couldn't be turned off, so the release was kept: {reason}", { reason: readShareError(failure).message }));
      });
    await removeRelease(release);
  };

  // ---- importing ------------------------------------------------------------------------------
  const importShared = async (fromId: string) => {
    setNotice(null);
    if (!desktop) return showNotice("Importing a shared release is available in the Tavrin desktop app.");
    setImporting(true);
    try {
      const chosen = await shell.open_dialog({ title: t("Import shared release"), filters: [{ name: t("Shared release"), extensions: ["zip"] }] });
      const zipPath = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!zipPath) return;
      const imported = normalizeProject(await invoke("import_shared_release", { zipPath }));
      if (!imported) return showNotice("The share bundle imported, but Tavrin couldn't read the result. Try reopening Organizer.");
      saver.markSaved(imported.id, imported.updated_at_ms);
      setReleases((list) => [imported, ...list.filter((r) => r.id !== imported.id)]);
      setSelectedId(imported.id);
      setPreviewing(false);
      const from = releasesRef.current.find((r) => r.id === fromId);
      if (from && isFreshProject(from)) {
        await removeRelease(from).catch(() => undefined);
        setSelectedId(imported.id);
      }
    } catch (error) {
      showNotice(`${t("Couldn't import that share bundle: ")}${failure_text(error)}`, error);
    } finally {
      setImporting(false);
    }
  };

  // ---- moving a mix ---------------------------------------------------------------------------
  const moveMix = async (target: MoveTarget) => {
    if (!moveSource) return;
    const source = releasesRef.current.find((r) => r.id === moveSource.releaseId);
    const track = source?.tracks.find((tr) => tr.id === moveSource.trackId);
    const ids = [moveSource.releaseId, target.releaseId];
    saver.hold(ids);
    setHeldIds(ids);
    try {
      await Promise.all(ids.map((id) => saver.settle(id)));
      const request: MoveBounceRequest = {
        sourceProjectId: moveSource.releaseId,
        sourceTrackId: moveSource.trackId,
        bounceId: moveSource.mix.id,
        targetProjectId: target.releaseId,
        targetTrackId: target.trackId,
        newTrackId: newTrackId(),
        // Stored data, the same whatever the interface language.
        newTrackTitle: track?.title.trim() ? track.title : "Untitled track",
        updatedAtMs: Date.now(),
      };
      const before = releasesRef.current;
      const moved = applyBounceMove(before.map((r) => projectForStorage(r)), request);
      if (!moved.ok) throw new Error(moved.error);
      for (const id of ids) await saver.saveWhole(before.find((r) => r.id === id)!);
      await repository.current.moveBounce(request);
      const movedForms = new Map(moved.projects.filter((p) => ids.includes(p.id)).map((p) => [p.id, normalizeProject(p)!]));
      for (const [id, form] of movedForms) saver.markSaved(id, form.updated_at_ms);
      const beforeTimes = new Map(before.map((r) => [r.id, r.updated_at_ms]));
      setReleases((list) => {
        // An edit made while the move ran (a mix measured again) is moved too and kept one step
        // after the moved form, so that it is saved.
        const again = applyBounceMove(list, request);
        return list.map((r) => {
          const form = movedForms.get(r.id);
          if (!form) return r;
          if (r.updated_at_ms === beforeTimes.get(r.id)) return form;
          const edited = again.ok ? again.projects.find((p) => p.id === r.id) : undefined;
          return withDerived({ ...(edited ?? form), updated_at_ms: form.updated_at_ms + 1 });
        });
      });
      if (player.snapshot().activeId === moveSource.mix.id) player.pause();
      setSelectedId(target.releaseId);
      setPreviewing(false);
      setOpenTracks(new Set([target.trackId ?? request.newTrackId]));
      setMoveSource(null);
    } finally {
      saver.unhold(ids);
      setHeldIds([]);
      saver.schedule(releasesRef.current);
    }
  };

  // ---- rendering ------------------------------------------------------------------------------
  if (!loaded)
    return (
      <div className="organizer-loading" role="status">
        <Spinner />
        <div>
          <strong>{t("Opening Organizer…")}</strong>
          <p>{t("Loading releases, mixes and their measurements.")}</p>
        </div>
      </div>
    );

  const noticeView = notice && (
    <FailureNotice
      failure={notice}
      onDismiss={() => setNotice(null)}
      dismissible={!notice.retry}
      action={notice.retry ? { label: t("Try again"), run: () => (setNotice(null), setAttempt((n) => n + 1)) } : undefined}
    />
  );
  const bar = <NowPlayingBar releases={releases} movingReleaseId={heldIds[0] ?? null} player={player} onOpenOrganizer={onOpenOrganizer} />;

  return (
    <div className="organizer">
      {/* An image, not a CSS background: a cover from a shared bundle never becomes style text. */}
      {selected?.coverImageDataUrl && <img className="organizer-backdrop" src={selected.coverImageDataUrl} alt="" aria-hidden="true" />}
      <ReleaseList
        releases={ordered}
        selectedId={selected?.id ?? null}
        loadFailed={loadFailed}
        onSelect={select}
        onNew={addRelease}
        onRename={(id, name) => update(id, (r) => ({ ...r, name }))}
        onDelete={setDeleting}
        focusRef={rowFocus}
      />
      <div className="organizer-main">
        {noticeView}
        {!selected ? (
          <section className="organizer-empty">
            <h2>{t("Nothing laid out yet.")}</h2>
            <p>{t("Create a release, link each song's Ableton set, and add the mixes you exported.")}</p>
            <button type="button" className="primary" onClick={addRelease}>
              {t("New release")}
            </button>
          </section>
        ) : previewing && renderPreview ? (
          renderPreview({
            release: selected,
            onChange: (next) => update(selected.id, () => next),
            onClose: () => setPreviewing(false),
            sessions,
            tourSample: Boolean(sample),
            sampleAudio,
          })
        ) : (
          <ReleaseEditor
            key={selected.id}
            release={selected}
            desktop={desktop}
            update={(change) => update(selected.id, change)}
            updateTrack={(trackId, change) => updateTrack(selected.id, trackId, change)}
            openTracks={openTracks}
            setTrackOpen={(trackId, open) =>
              setOpenTracks((current) => {
                const next = new Set(current);
                if (open) next.add(trackId);
                else next.delete(trackId);
                return next;
              })
            }
            player={player}
            env={env}
            addLock={addLock}
            onMeasured={(mixId) => saver.markMeasured(selected.id, mixId)}
            onMoveMix={(trackId, mix) => {
              // The mix's own menu closes behind the dialog.
              for (const menu of document.querySelectorAll("details.mix-menu[open]")) menu.removeAttribute("open");
              setMoveSource({ releaseId: selected.id, trackId, mix });
            }}
            onPreview={renderPreview ? () => setPreviewing(true) : undefined}
            onImport={() => void importShared(selected.id)}
            importing={importing}
            showNotice={showNotice}
            clearNotice={() => setNotice(null)}
          />
        )}
      </div>
      {deleting && (
        <ConfirmDialog
          {...deleteReleaseTexts(deleting, t, deletingShared)}
          irreversible
          confirmLabel={t("Delete release")}
          busyLabel={t("Deleting…")}
          onClose={() => {
            const id = deleting.id;
            setDeleting(null);
            rowFocus.current(releasesRef.current.some((r) => r.id === id) ? id : null);
          }}
          action={() => deleteRelease(deleting)}
        />
      )}
      {moveSource && (
        <MoveMixDialog
          releases={ordered}
          sourceId={moveSource.releaseId}
          onClose={() => setMoveSource(null)}
          onMove={moveMix}
        />
      )}
      {showNowPlaying ? createPortal(bar, document.body) : bar}
    </div>
  );
}
