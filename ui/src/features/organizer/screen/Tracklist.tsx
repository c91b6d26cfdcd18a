// The tracklist: numbered tracks reordered by drag or by the arrows, each with its title, its
// linked Ableton set, review notes and mixes.
import { useEffect, useRef, useState } from "react";
import { ConfirmDialog } from "../../../components/ConfirmDialog";
import { shell } from "../../../lib/bridge";
import { useT } from "../../../lib/i18n";
import type { OrganizerTrack } from "../../../lib/organizer";
import { requestOpenInLive } from "../../../lib/open_in_live";
import { TrackMixes } from "../mixes/TrackMixes";
import { lastPathSegment, newSetId, titleFromFileName, type ScreenTrack } from "./model";
import type { EditorProps } from "./ReleaseEditor";
import { removeTrackTexts } from "./texts";

const two = (n: number) => String(n).padStart(2, "0");

// The list with one track moved to the position of another.
export function moveTrack<T extends { id: string }>(tracks: readonly T[], id: string, to: number): T[] {
  const from = tracks.findIndex((track) => track.id === id);
  if (from < 0 || to < 0 || to >= tracks.length || from === to) return [...tracks];
  const next = [...tracks];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

export function Tracklist(props: EditorProps & { onAddTrack: () => string }) {
  const { release, update } = props;
  const t = useT();
  const [focusTrack, setFocusTrack] = useState<string | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const [removing, setRemoving] = useState<ScreenTrack | null>(null);

  useEffect(() => {
    if (!focusTrack) return;
    const block = document.querySelector<HTMLElement>(`.organizer-track[data-track-id="${CSS.escape(focusTrack)}"]`);
    block?.scrollIntoView({ behavior: "smooth", block: "center" });
    block?.querySelector<HTMLInputElement>(".organizer-track-title")?.focus({ preventScroll: true });
    setFocusTrack(null);
  }, [focusTrack]);

  const reorder = (id: string, to: number) => update((r) => ({ ...r, tracks: moveTrack(r.tracks, id, to) }));

  // While the handle is held, the dragged track takes the place of the track under the pointer.
  const dragTo = (id: string, x: number, y: number) => {
    const over = document.elementFromPoint(x, y)?.closest<HTMLElement>(".organizer-track[data-track-id]");
    const to = over ? release.tracks.findIndex((track) => track.id === over.dataset.trackId) : -1;
    if (to >= 0 && release.tracks[to].id !== id) reorder(id, to);
  };

  const removeTrack = (track: OrganizerTrack) => {
    for (const mix of track.bounces) props.player.release(mix.id);
    update((r) => ({ ...r, tracks: r.tracks.filter((tr) => tr.id !== track.id) }));
  };

  return (
    <section className="organizer-tracklist" aria-label={t("Tracklist")}>
      <div className="organizer-tracklist-head">
        <h3>{t("Tracklist")}</h3>
        <button type="button" onClick={() => setFocusTrack(props.onAddTrack())}>
          {t("Add track")}
        </button>
      </div>
      {release.tracks.length === 0 ? (
        <p className="organizer-tracklist-empty">{t("No tracks yet.")}</p>
      ) : (
        <ol className="organizer-tracks">
          {release.tracks.map((track, index) => (
            <TrackBlock
              key={track.id}
              {...props}
              track={track}
              index={index}
              count={release.tracks.length}
              dragging={dragging === track.id}
              onReorder={(to) => reorder(track.id, to)}
              onDragStart={() => setDragging(track.id)}
              onDragMove={(x, y) => dragTo(track.id, x, y)}
              onDragEnd={(x, y) => {
                dragTo(track.id, x, y);
                setDragging(null);
              }}
              onRemove={() => (track.bounces.length === 0 ? removeTrack(track) : setRemoving(track))}
            />
          ))}
        </ol>
      )}
      {removing && (
        <ConfirmDialog
          {...removeTrackTexts(removing, t)}
          irreversible
          confirmLabel={t("Remove track")}
          onClose={() => setRemoving(null)}
          action={async () => removeTrack(removing)}
        />
      )}
    </section>
  );
}

type TrackProps = EditorProps & {
  track: ScreenTrack;
  index: number;
  count: number;
  dragging: boolean;
  onReorder: (to: number) => void;
  onDragStart: () => void;
  onDragMove: (x: number, y: number) => void;
  onDragEnd: (x: number, y: number) => void;
  onRemove: () => void;
};

function TrackBlock(props: TrackProps) {
  const { track, index, count, player, env } = props;
  const t = useT();
  const [notesOpen, setNotesOpen] = useState(false);
  const [liveMessage, setLiveMessage] = useState<string | null>(null);
  const [opening, setOpening] = useState(false);
  const menu = useRef<HTMLDetailsElement>(null);
  const change = (edit: (current: OrganizerTrack) => OrganizerTrack) => props.updateTrack(track.id, edit);
  const set = track.alsFile;
  const number = two(index + 1);

  const linkSet = async () => {
    props.clearNotice();
    try {
      const chosen = await shell.open_dialog({ title: t("Link the Ableton set for this track"), filters: [{ name: t("Ableton Live Set"), extensions: ["als"] }] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      const name = lastPathSegment(path);
      change((current) => ({
        ...current,
        alsFile: { id: newSetId(), path, name },
        title: current.title.trim() ? current.title : titleFromFileName(name),
      }));
    } catch (error) {
      props.showNotice("Couldn't link that Ableton set", error);
    }
  };

  const openInLive = async () => {
    if (!set) return;
    setOpening(true);
    try {
      setLiveMessage((await requestOpenInLive(set.path)).message);
    } finally {
      setOpening(false);
    }
  };

  const reveal = async () => {
    props.clearNotice();
    if (!set?.path) return props.showNotice(t("The original file location for this {thing} is unavailable. Use Replace to locate the file again.", { thing: t("Ableton set") }));
    if (!props.desktop) return props.showNotice("Showing a file in its folder only works in the Tavrin desktop app.");
    try {
      await shell.reveal_item_in_dir(set.path);
    } catch (error) {
      props.showNotice(t("Couldn't show that {thing} in its folder. It may have been moved or renamed.", { thing: t("Ableton set") }), error);
    }
  };

  return (
    <li className={`organizer-track${props.dragging ? " dragging" : ""}`} data-track-id={track.id}>
      <div className="organizer-track-head">
        <span
          className="organizer-drag"
          title={t("Drag to reorder")}
          aria-hidden="true"
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            e.preventDefault();
            e.currentTarget.setPointerCapture(e.pointerId);
            props.onDragStart();
          }}
          onPointerMove={(e) => props.dragging && props.onDragMove(e.clientX, e.clientY)}
          onPointerUp={(e) => props.dragging && props.onDragEnd(e.clientX, e.clientY)}
        >
          ⠿
        </span>
        <span className="organizer-track-number">{number}</span>
        <input
          className="organizer-track-title"
          aria-label={t("Track {N} title", { N: index + 1 })}
          placeholder={t("Track {N} title", { N: index + 1 })}
          value={track.title}
          onChange={(e) => change((current) => ({ ...current, title: e.target.value }))}
        />
        {!track.includeInExport && <span className="organizer-tag">{t("Not in export")}</span>}
        <button type="button" className="icon" aria-label={t("Move track {N} up", { N: index + 1 })} disabled={index === 0} onClick={() => props.onReorder(index - 1)}>
          ↑
        </button>
        <button type="button" className="icon" aria-label={t("Move track {N} down", { N: index + 1 })} disabled={index === count - 1} onClick={() => props.onReorder(index + 1)}>
          ↓
        </button>
        <details className="organizer-track-menu" ref={menu}>
          <summary aria-label={t("More for track {N}", { N: index + 1 })}>⋯</summary>
          <div className="organizer-track-menu-items" role="menu">
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                menu.current?.removeAttribute("open");
                change((current) => ({ ...current, includeInExport: !current.includeInExport }));
              }}
            >
              {track.includeInExport ? t("Hide from exported view") : t("Show in exported view")}
            </button>
            <button
              type="button"
              role="menuitem"
              className="danger"
              onClick={() => {
                menu.current?.removeAttribute("open");
                props.onRemove();
              }}
            >
              {t("Remove track…")}
            </button>
          </div>
        </details>
      </div>

      <div className="organizer-set">
        <span className="organizer-set-label">{t("Ableton set")}</span>
        {set ? (
          <span className="organizer-set-name" title={set.path}>
            {set.name}
          </span>
        ) : (
          <span className="organizer-set-name empty">{t("No .als linked")}</span>
        )}
        <span className="organizer-set-actions">
          <button type="button" onClick={() => void linkSet()}>
            {set ? t("Change .als") : t("Link .als")}
          </button>
          {set && (
            <>
              <button type="button" disabled={opening} title={t("Open {name} in Ableton Live", { name: set.name })} onClick={() => void openInLive()}>
                {t("Open in Live")}
              </button>
              <button type="button" disabled={opening} onClick={() => void reveal()}>
                {t("Show in folder")}
              </button>
              <button type="button" disabled={opening} onClick={() => change((current) => ({ ...current, alsFile: null }))}>
                {t("Unlink Ableton set")}
              </button>
            </>
          )}
        </span>
        {liveMessage && (
          <p className="organizer-set-message" role="status">
            {liveMessage}
          </p>
        )}
      </div>

      <div className="organizer-review">
        <button type="button" className="organizer-review-toggle" aria-expanded={notesOpen} onClick={() => setNotesOpen(!notesOpen)}>
          {t("Review notes")} <span className="organizer-review-state">{track.comment.trim() ? t("Written") : t("None yet")}</span>
        </button>
        {notesOpen && (
          <textarea
            aria-label={t("Review notes")}
            rows={3}
            placeholder={t("Mix notes, revisions, arrangement decisions…")}
            value={track.comment}
            onChange={(e) => change((current) => ({ ...current, comment: e.target.value }))}
          />
        )}
      </div>

      <TrackMixes
        track={track}
        open={props.openTracks.has(track.id)}
        onToggleOpen={(open) => props.setTrackOpen(track.id, open)}
        onChange={(next) => change(() => next)}
        onMeasured={props.onMeasured}
        player={player}
        env={env}
        addLock={props.addLock}
        onMove={(mix) => props.onMoveMix(track.id, mix)}
      />
    </li>
  );
}
