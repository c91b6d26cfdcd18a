// "Preview release": the release as a listener meets it, with album playback, A/B against an earlier
// mix, review notes, and the two ways to hand it on (a package file, a share link).
import "./preview.css";
import { useCallback, useEffect, useId, useMemo, useRef, useState } from "react";
import { useDialogFocus } from "../../../components/useDialogFocus";
import { invoke, is_desktop, shell } from "../../../lib/bridge";
import { useT } from "../../../lib/i18n";
import type { OrganizerProject } from "../../../lib/organizer";
import { displayName, GLYPHS, longClock, playsAsWhole, typeLabel } from "../../../lib/release";
import type { Take } from "../../../lib/types";
import { MixWaveform } from "../waveform/MixWaveform";
import { SharePanel } from "../share/SharePanel";
import { exportReleasePackage, type ExportEnvironment } from "./exportPackage";
import { earlierVersions, headLine, missingCounts, missingNotes, previewEntries, withAlternate } from "./previewModel";
import { usePreviewPlayback, type PlaybackEnvironment } from "./usePreviewPlayback";

export interface ReleasePreviewProps {
  release: OrganizerProject;
  // Every change the preview makes (alternates, review notes, the time credits) goes out here.
  onChange: (next: OrganizerProject) => void;
  onClose: () => void;
  // The stored takes, for the time credits.
  takes?: readonly Take[];
  onAddCover?: () => void;
  tour?: boolean;
  // The tour's sample audio by mix id.
  sampleAudio?: PlaybackEnvironment["sampleAudio"];
  environment?: Partial<PlaybackEnvironment & ExportEnvironment>;
}

const SENDER_LIMIT = 80;

// The player glyphs are our own fixed SVG texts, shared with the release page.
const Glyph = ({ svg }: { svg: string }) => <span className="preview-glyph" dangerouslySetInnerHTML={{ __html: svg }} />;
const two = (n: number) => String(n).padStart(2, "0");
// h:mm:ss, as the transport and the resume offer read.
function clock(seconds: number): string {
  const total = Math.max(0, Math.round(seconds)) || 0;
  return `${Math.floor(total / 3600)}:${two(Math.floor((total % 3600) / 60))}:${two(total % 60)}`;
}

function defaultEnvironment(): PlaybackEnvironment & ExportEnvironment {
  return {
    desktop: is_desktop(),
    tour: false,
    readAudio: async (path) => new Uint8Array(await invoke<ArrayBuffer>("read_organizer_audio", { path })),
    makeAddress: (bytes) => URL.createObjectURL(new Blob([bytes as BlobPart])),
    storage: typeof localStorage !== "undefined" ? localStorage : null,
    now: () => Date.now(),
    newId: () => crypto.randomUUID(),
    saveDialog: (options) => shell.save_dialog(options),
    invoke: (command, args) => invoke(command, args),
  };
}

export function ReleasePreview({ release, onChange, onClose, takes = [], onAddCover, tour = false, sampleAudio, environment }: ReleasePreviewProps) {
  const t = useT();
  const env = useMemo(() => ({ ...defaultEnvironment(), tour, sampleAudio, ...environment }), [environment, tour, sampleAudio]);
  const entries = useMemo(() => previewEntries(release, takes, t), [release, takes, t]);
  const [sender, setSender] = useState("");
  const [status, setStatus] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [notesFor, setNotesFor] = useState<string | null>(null);
  const [viewing, setViewing] = useState(false);
  const [volume, setVolume] = useState(1);
  const [lastLevel, setLastLevel] = useState(1);
  const [problem, setProblem] = useState<string | null>(null);

  const unplayable = useCallback((m: { text: string; fileName: string }) => setProblem(t(m.text, { fileName: m.fileName })), [t]);
  const closeView = useCallback(() => setViewing(false), []);
  const playback = usePreviewPlayback({
    releaseId: release.id,
    releaseName: displayName(release),
    artist: release.artist,
    cover: release.coverImageDataUrl,
    entries,
    env,
    tour,
    listeningVolume: volume,
    onUnplayable: unplayable,
    onEscape: closeView,
  });
  const { state, current } = playback;

  // Another release closes what belonged to the last one.
  useEffect(() => {
    setStatus(null);
    setNotesFor(null);
    setViewing(false);
  }, [release.id]);

  const runExport = async () => {
    setStatus(null);
    try {
      const line = await exportReleasePackage(release, entries, sender, env, () => (setExporting(true), setStatus(t("Exporting..."))), t);
      setStatus(line);
    } finally {
      setExporting(false);
    }
  };

  const counts = missingCounts(release);
  const kind = typeLabel(release.releaseType);
  const cover = release.coverImageDataUrl;
  const name = displayName(release);
  const noteTrack = release.tracks.find((tr) => tr.id === notesFor);
  const setComment = (trackId: string, comment: string) =>
    onChange({ ...release, tracks: release.tracks.map((tr) => (tr.id === trackId ? { ...tr, comment } : tr)) });
  const mute = () => {
    if (volume > 0) {
      setLastLevel(volume);
      setVolume(0);
    } else setVolume(lastLevel || 1);
  };
  // Album controls follow the release type, as on the release page: a single, and a release down to one
  // track, play from their own rows.
  const album = playsAsWhole(release.releaseType, entries.length);
  const albumLabel = state.playing ? t("Pause album") : state.activeId ? t("Resume album") : t("Play album");
  const resumeEntry = playback.resume && entries.find((e) => e.trackId === playback.resume!.trackId);
  const heardMix = current ? playback.heard(current) : null;
  const elapsed = heardMix ? state.progress * heardMix.durationSec : 0;

  const transport = current && heardMix && (
    <div className="preview-transport">
      <button type="button" aria-label={t("Previous track")} disabled={playback.index <= 0} onClick={() => playback.step(-1)}>
        <Glyph svg={GLYPHS.previous} />
      </button>
      <button type="button" className="preview-transport__toggle" aria-label={state.playing ? t("Pause") : t("Play")} onClick={() => playback.toggleEntry(current)}>
        <Glyph svg={state.playing ? GLYPHS.pause : GLYPHS.play} />
      </button>
      <button type="button" aria-label={t("Next track")} disabled={playback.index >= entries.length - 1} onClick={() => playback.step(1)}>
        <Glyph svg={GLYPHS.next} />
      </button>
      <span className="preview-time">{clock(elapsed)}</span>
      <input
        type="range"
        min={0}
        max={1000}
        value={Math.round(state.progress * 1000)}
        aria-label={t("Seek")}
        style={{ ["--played" as string]: `${state.progress * 100}%` }}
        onChange={(e) => playback.seekCurrent(Number(e.target.value) / 1000)}
      />
      <span className="preview-time">{clock(heardMix.durationSec)}</span>
    </div>
  );

  return (
    <div className="release-preview" style={cover ? { ["--preview-cover" as string]: `url("${cover}")` } : undefined}>
      {cover && <div className="release-preview__backdrop" aria-hidden="true" />}
      <div className="release-preview__page">
        <div className="release-preview__toolbar">
          <button type="button" onClick={onClose}>
            ← {t("Back to organizer")}
          </button>
          <label className="release-preview__sender">
            <span>{t("Shared by (optional)")}</span>
            <input
              value={sender}
              maxLength={SENDER_LIMIT}
              placeholder={t("Your name")}
              title={t("Included in the share bundle so the recipient knows who sent it.")}
              aria-description={t("Included in the share bundle so the recipient knows who sent it.")}
              onChange={(e) => setSender(e.target.value.slice(0, SENDER_LIMIT))}
            />
          </label>
          <span className="release-preview__status" role="status">
            {status}
          </span>
          <button type="button" className="primary" disabled={exporting || entries.length === 0} onClick={runExport}>
            {exporting ? t("Exporting...") : t("Export preview")}
          </button>
        </div>

        {env.desktop && !tour && <SharePanel releaseId={release.id} release={release} tracks={entries} senderLabel={sender} />}

        {missingNotes(counts, t).map((note) => (
          <p key={note} className="release-preview__missing">
            {note}
          </p>
        ))}

        <header className="release-preview__head">
          {cover ? (
            <img className="release-preview__cover" src={cover} alt={t("{name} cover", { name })} />
          ) : onAddCover ? (
            <button type="button" className="release-preview__cover release-preview__cover--add" onClick={onAddCover}>
              {t("Add cover art")}
            </button>
          ) : (
            <div className="release-preview__cover release-preview__cover--empty" aria-hidden="true" />
          )}
          <div>
            <p className="release-preview__kind">{t(kind)}</p>
            <h1>{name}</h1>
            {release.artist.trim() && <p className="release-preview__artist">{release.artist}</p>}
            <p className="release-preview__meta">{headLine(release, entries, t)}</p>
          </div>
        </header>

        {release.notes.trim() && <p className="release-preview__notes">{release.notes}</p>}

        <div className="release-preview__listen">
          {album && (
            <button type="button" className="primary" onClick={playback.playAlbum}>
              {albumLabel}
            </button>
          )}
          {resumeEntry && (
            <button type="button" onClick={() => playback.playFrom(resumeEntry, playback.resume!.fraction)}>
              {t("Resume {title} at {time}", { title: resumeEntry.title, time: clock(playback.resume!.fraction * resumeEntry.bounce.durationSec) })}
            </button>
          )}
          {album && (
            <label className="release-preview__option">
              <input type="checkbox" checked={playback.autoPlay} onChange={(e) => playback.setAutoPlay(e.target.checked)} />
              <span>{t("Auto-play next track")}</span>
            </label>
          )}
          <label className="release-preview__option">
            <input type="checkbox" checked={!!release.shareShowTime} onChange={(e) => onChange({ ...release, shareShowTime: e.target.checked })} />
            <span>{t("Show each song's sessions and hours")}</span>
          </label>
        </div>
        {problem && (
          <p role="alert" className="release-preview__problem">
            {problem}
          </p>
        )}

        {entries.length === 0 ? (
          <div className="release-preview__empty">
            <h2>{counts.hidden > 0 && counts.noFinal === 0 ? t("No tracks included in this export.") : t("No final mixes selected.")}</h2>
            <p>
              {counts.hidden > 0 && counts.noFinal === 0
                ? t("Return to Organizer and show a track in the exported view.")
                : t("Mark a version final on each track before exporting the release preview.")}
            </p>
          </div>
        ) : (
          <ol className="release-preview__tracks">
            {entries.map((entry, i) => {
              const track = release.tracks.find((tr) => tr.id === entry.trackId)!;
              const mix = playback.heard(entry);
              const active = state.activeId === mix.id;
              const versions = earlierVersions(track);
              const alternateHeard = !!entry.alternate && entry.alternate.bounce.id === state.activeId;
              return (
                <li key={entry.trackId} className={`release-preview__track${active ? " is-active" : ""}`}>
                  <button type="button" className="release-preview__play" aria-label={t(active && state.playing ? "Pause {title}" : "Play {title}", { title: entry.title })} onClick={() => playback.toggleEntry(entry)}>
                    <Glyph svg={active && state.playing ? GLYPHS.pause : GLYPHS.play} />
                  </button>
                  <span className="release-preview__number">{two(i + 1)}</span>
                  <div className="release-preview__identity">
                    <strong>{entry.title}</strong>
                    {release.artist.trim() && <span>{release.artist}</span>}
                    {entry.credit && <span className="release-preview__credit">{entry.credit}</span>}
                  </div>
                  <button
                    type="button"
                    className={`release-preview__notes-button${track.comment.trim() ? " has-notes" : ""}`}
                    aria-label={t("Open final review notes for {title}", { title: entry.title })}
                    onClick={() => setNotesFor(entry.trackId)}
                  >
                    ✎
                  </button>
                  <div className="release-preview__wave">
                    <MixWaveform {...mix} variant="bars" showZoomControls={false} progress={active ? state.progress : 0} durationSec={mix.durationSec} onSeek={(f) => playback.playFrom({ ...entry, bounce: mix }, f)} label={entry.title} />
                    <span className="preview-time">
                      {longClock(active ? state.progress * mix.durationSec : 0)} / {longClock(mix.durationSec)}
                    </span>
                  </div>
                  {versions.length > 0 && (
                    <div className="release-preview__ab">
                      <label>
                        <span>{t("A/B with")}</span>
                        <select
                          value={track.shareAlternateBounceId ?? ""}
                          onChange={(e) => onChange(withAlternate(release, track.id, e.target.value || null))}
                        >
                          <option value="">{t("No earlier mix")}</option>
                          {versions.map((v) => (
                            <option key={v.id} value={v.id}>
                              {t(v.label)}
                            </option>
                          ))}
                        </select>
                      </label>
                      {entry.alternate && (
                        <button type="button" aria-pressed={alternateHeard} onClick={() => playback.swap(entry)}>
                          {alternateHeard ? t("Back to final") : t("Hear {label}", { label: t(entry.alternate.label) })}
                        </button>
                      )}
                    </div>
                  )}
                </li>
              );
            })}
          </ol>
        )}

        {noteTrack && (
          <ReviewNotes
            title={entries.find((e) => e.trackId === noteTrack.id)?.title ?? noteTrack.title}
            comment={noteTrack.comment}
            onComment={(text) => setComment(noteTrack.id, text)}
            onClose={() => setNotesFor(null)}
          />
        )}

        <footer className="release-preview__footer">{t("Private release preview · Tavrin Studio")}</footer>
      </div>

      {current && heardMix && (
        <aside className="preview-now-playing" aria-label={t("Now playing")}>
          {cover ? <img className="preview-now-playing__cover" src={cover} alt="" /> : <span className="preview-now-playing__cover">{two(playback.index + 1)}</span>}
          <span className="preview-now-playing__names">
            <strong>{current.title}</strong>
            <span>
              {release.artist.trim() ? `${release.artist} · ` : ""}
              {playback.hearingAlternate && current.alternate ? t(current.alternate.label) : name}
            </span>
          </span>
          {transport}
          <span className="preview-volume">
            <button type="button" aria-label={volume > 0 ? t("Mute") : t("Unmute")} onClick={mute}>
              <Glyph svg={volume > 0 ? GLYPHS.speakerFull : GLYPHS.speakerMuted} />
            </button>
            <input type="range" min={0} max={1} step={0.01} value={volume} aria-label={t("Listening volume")} onChange={(e) => setVolume(Number(e.target.value))} />
          </span>
          <button type="button" onClick={() => setViewing(true)}>
            {t("Open listening view")}
          </button>
        </aside>
      )}

      {viewing && current && heardMix && (
        <ListeningView onClose={closeView} title={t("Listening view")}>
          <div className="listening-view__backdrop" aria-hidden="true" />
          {cover ? <img className="listening-view__cover" src={cover} alt={t("{name} cover", { name })} /> : <div className="listening-view__cover">{two(playback.index + 1)}</div>}
          <p className="release-preview__kind">{name}</p>
          <h2>{current.title}</h2>
          {release.artist.trim() && <p className="release-preview__artist">{release.artist}</p>}
          <MixWaveform {...heardMix} variant="bars" showZoomControls={false} progress={state.progress} durationSec={heardMix.durationSec} onSeek={playback.seekCurrent} />
          <p className="preview-time">
            {clock(elapsed)} / {clock(heardMix.durationSec)}
          </p>
          {transport}
        </ListeningView>
      )}
    </div>
  );
}

function ListeningView({ title, onClose, children }: { title: string; onClose: () => void; children: React.ReactNode }) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  useDialogFocus(ref);
  return (
    <div ref={ref} className="listening-view" role="dialog" aria-modal="true" aria-label={title} tabIndex={-1}>
      <button type="button" className="listening-view__close" onClick={onClose}>
        {t("Close")}
      </button>
      {children}
    </div>
  );
}

function ReviewNotes({ title, comment, onComment, onClose }: { title: string; comment: string; onComment: (text: string) => void; onClose: () => void }) {
  const t = useT();
  const heading = useId();
  const field = useId();
  const ref = useRef<HTMLElement>(null);
  // The panel opens below the tracks: bring it into view, ready to type.
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: "center" });
    ref.current?.querySelector("textarea")?.focus({ preventScroll: true });
  }, [title]);
  return (
    <section ref={ref} className="review-notes" aria-labelledby={heading}>
      <header>
        <div>
          <p className="release-preview__kind" id={heading}>
            {t("Final review notes")}
          </p>
          <h2>{title}</h2>
        </div>
        <button type="button" onClick={onClose}>
          {t("Close")}
        </button>
      </header>
      <label htmlFor={field}>{t("What still needs to change?")}</label>
      <textarea id={field} rows={12} value={comment} placeholder={t("Mix changes, arrangement fixes, approval notes…")} onChange={(e) => onComment(e.target.value)} />
      <p className="section-note">{t("Saved with this track in Organizer and included in the exported comments file.")}</p>
    </section>
  );
}
