// The selected release: its type, artist, notes, date and cover, the summary and consistency of its
// final mixes, quick planner tasks, and the tracklist under a bar that follows the scroll.
import { useEffect, useRef, useState } from "react";
import { useT } from "../../../lib/i18n";
import type { OrganizerBounce, OrganizerProject, OrganizerTrack } from "../../../lib/organizer";
import { displayName, longClock, typeLabel } from "../../../lib/release";
import type { MixEnvironment } from "../mixes/mixEnvironment";
import type { MixPlayer } from "../mixes/mixPlayer";
import type { AddLock } from "../mixes/TrackMixes";
import { COVER_TYPES, coverDataUrl } from "./cover";
import { currentTrackIndex, isFreshProject, newTrack, releaseOverview, type ScreenRelease } from "./model";
import { QuickTasks } from "./QuickTasks";
import { Tracklist } from "./Tracklist";

const TYPES = [
  { type: "album", label: "Album" },
  { type: "ep", label: "EP" },
  { type: "single", label: "Single" },
] as const;

const oneDecimal = (v: number) => v.toFixed(1);
const signed = (v: number) => `${v >= 0 ? "+" : ""}${v.toFixed(1)}`;

export interface EditorProps {
  release: ScreenRelease;
  desktop: boolean;
  update: (change: (current: ScreenRelease) => OrganizerProject) => void;
  updateTrack: (trackId: string, change: (track: OrganizerTrack) => OrganizerTrack) => void;
  openTracks: ReadonlySet<string>;
  setTrackOpen: (trackId: string, open: boolean) => void;
  player: MixPlayer;
  env: MixEnvironment;
  addLock: AddLock;
  onMeasured: (mixId: string) => void;
  onMoveMix: (trackId: string, mix: OrganizerBounce) => void;
  onPreview?: () => void;
  onImport: () => void;
  importing: boolean;
  showNotice: (title: string, error?: unknown, recovery?: string) => void;
  clearNotice: () => void;
}

export function ReleaseEditor(props: EditorProps) {
  const { release, update } = props;
  const t = useT();
  const [disclosure, setDisclosure] = useState<"artist" | "notes" | null>(null);
  const coverInput = useRef<HTMLInputElement>(null);
  const overview = releaseOverview(release);
  const name = displayName(release);
  const hasFinals = overview.completedCount > 0;

  const pickCover = async (file: File | undefined) => {
    if (!file) return;
    try {
      const coverImageDataUrl = await coverDataUrl(file);
      update((r) => ({ ...r, coverImageDataUrl }));
    } catch (error) {
      props.showNotice("Couldn't read that cover image. Try a PNG, JPG, or WebP file.", error);
    }
  };

  const summary = [
    release.tracks.length === 1 ? t("{count} track", { count: 1 }) : t("{count} tracks", { count: release.tracks.length }),
    ...(hasFinals
      ? [
          overview.completedCount === 1 ? t("{count} final selected", { count: 1 }) : t("{count} finals selected", { count: overview.completedCount }),
          longClock(overview.totalSec),
          ...(overview.loudnessSpan ? [t("{min} to {max} LUFS", { min: oneDecimal(overview.loudnessSpan.min), max: oneDecimal(overview.loudnessSpan.max) })] : []),
        ]
      : []),
  ].join(" · ");
  const delivery = !hasFinals ? "—" : overview.formatsMatch ? t("Consistent") : t("Mismatch");

  return (
    <article className="organizer-editor" aria-label={name}>
      <header className="organizer-hero">
        <div className="organizer-cover">
          {release.coverImageDataUrl ? <img src={release.coverImageDataUrl} alt={t("Cover art")} /> : <span className="organizer-cover-empty">{t("No cover art")}</span>}
          <div className="organizer-cover-actions">
            <button type="button" onClick={() => coverInput.current?.click()}>
              {release.coverImageDataUrl ? t("Change image") : t("Add cover art")}
            </button>
            {release.coverImageDataUrl && (
              <button type="button" onClick={() => update((r) => ({ ...r, coverImageDataUrl: undefined }))}>
                {t("Remove image")}
              </button>
            )}
          </div>
          <input
            ref={coverInput}
            type="file"
            accept={COVER_TYPES}
            hidden
            data-testid="cover-input"
            onChange={(e) => {
              void pickCover(e.target.files?.[0]);
              e.target.value = "";
            }}
          />
        </div>
        <div className="organizer-facts">
          <p className="eyebrow">{t("Release")}</p>
          <h2 className="organizer-title">{name}</h2>
          <div className="organizer-types" role="group" aria-label={t("Release type")}>
            {TYPES.map(({ type, label }) => (
              <button key={type} type="button" aria-pressed={release.releaseType === type} onClick={() => update((r) => ({ ...r, releaseType: type }))}>
                {t(label)}
              </button>
            ))}
          </div>
          <Disclosure
            label={t("Artist")}
            open={disclosure === "artist"}
            onToggle={(open) => setDisclosure(open ? "artist" : null)}
            closedText={release.artist.trim() || t("Add artist")}
            empty={!release.artist.trim()}
          >
            <input
              autoFocus
              aria-label={t("Artist")}
              placeholder={t("Artist or alias")}
              value={release.artist}
              onChange={(e) => update((r) => ({ ...r, artist: e.target.value }))}
              onKeyDown={(e) => (e.key === "Enter" || e.key === "Escape") && setDisclosure(null)}
            />
          </Disclosure>
          <Disclosure
            label={t("Notes")}
            open={disclosure === "notes"}
            onToggle={(open) => setDisclosure(open ? "notes" : null)}
            closedText={release.notes.replace(/\s+/g, " ").trim() || t("Add notes")}
            empty={!release.notes.trim()}
          >
            <textarea
              autoFocus
              aria-label={t("Notes")}
              rows={4}
              placeholder={t("The concept, the vibe, the order in your head — what this release is.")}
              value={release.notes}
              onChange={(e) => update((r) => ({ ...r, notes: e.target.value }))}
              onKeyDown={(e) => e.key === "Escape" && setDisclosure(null)}
            />
          </Disclosure>
          <label className="organizer-date">
            <span>{t("Release date")}</span>
            <input type="date" value={release.releaseDate} onChange={(e) => update((r) => ({ ...r, releaseDate: e.target.value }))} />
          </label>
        </div>
      </header>

      <div className="organizer-summary">
        <p>{summary}</p>
        {props.onPreview && (
          <button type="button" className="primary" onClick={props.onPreview}>
            {t("Preview release")}
          </button>
        )}
      </div>

      <dl className="organizer-overview">
        <div>
          <dt>{t("Finals")}</dt>
          <dd>{t("{count} selected", { count: overview.completedCount })}</dd>
        </div>
        <div>
          <dt>{t("Duration")}</dt>
          <dd>{hasFinals ? longClock(overview.totalSec) : "—"}</dd>
        </div>
        <div>
          <dt>{t("Delivery")}</dt>
          <dd className={hasFinals && !overview.formatsMatch ? "warning" : undefined}>{delivery}</dd>
        </div>
      </dl>

      {hasFinals && (
        <section className="organizer-consistency" aria-label={t("Release consistency")}>
          <h3>{t("Release consistency")}</h3>
          <dl>
            <div>
              <dt>{t("LUFS span")}</dt>
              <dd>{overview.loudnessSpan ? t("{min} to {max}", { min: oneDecimal(overview.loudnessSpan.min), max: oneDecimal(overview.loudnessSpan.max) }) : t("Unavailable")}</dd>
            </div>
            <div>
              <dt>{t("PLR span")}</dt>
              <dd>{overview.plrSpan ? t("{min} to {max} dB", { min: oneDecimal(overview.plrSpan.min), max: oneDecimal(overview.plrSpan.max) }) : t("Unavailable")}</dd>
            </div>
            <div>
              <dt>{t("Highest true peak")}</dt>
              <dd>{overview.maximumTruePeak === null ? "—" : `${signed(overview.maximumTruePeak)} dBTP`}</dd>
            </div>
            <div>
              <dt>{t("Full-scale samples")}</dt>
              <dd className={overview.clippedSampleCount > 0 ? "warning" : undefined}>{overview.clippedSampleCount.toLocaleString()}</dd>
            </div>
            <div>
              <dt>{t("Delivery format")}</dt>
              <dd className={overview.formatsMatch ? undefined : "warning"}>{delivery}</dd>
            </div>
          </dl>
        </section>
      )}

      {isFreshProject(release) && (
        <section className="organizer-import">
          <p>{t("Someone sent you a release? Import it here instead of starting from scratch.")}</p>
          <button type="button" onClick={props.onImport} disabled={props.importing}>
            {props.importing ? t("Importing…") : t("Import shared release")}
          </button>
        </section>
      )}

      <QuickTasks key={release.id} release={release} />

      <StickyBar release={release} />
      <Tracklist {...props} onAddTrack={() => addTrack(props)} />
    </article>
  );
}

function addTrack(props: EditorProps): string {
  const track = newTrack();
  props.update((r) => ({ ...r, tracks: [...r.tracks, track] }));
  props.setTrackOpen(track.id, true);
  return track.id;
}

function Disclosure({
  label,
  open,
  onToggle,
  closedText,
  empty,
  children,
}: {
  label: string;
  open: boolean;
  onToggle: (open: boolean) => void;
  closedText: string;
  empty: boolean;
  children: React.ReactNode;
}) {
  return (
    <div className={`organizer-disclosure${open ? " open" : ""}`}>
      <span className="organizer-disclosure-label">{label}</span>
      {open ? (
        <div onBlur={(e) => !e.currentTarget.contains(e.relatedTarget as Node) && onToggle(false)}>{children}</div>
      ) : (
        <button type="button" className={`organizer-disclosure-value${empty ? " empty" : ""}`} aria-expanded={false} aria-label={`${label}: ${closedText}`} onClick={() => onToggle(true)}>
          {closedText}
        </button>
      )}
    </div>
  );
}

// The release's name, artist and type with the track numbers, the current one marked.
function StickyBar({ release }: { release: ScreenRelease }) {
  const t = useT();
  const [current, setCurrent] = useState(0);
  useEffect(() => {
    let frame: number | null = null;
    const measure = () => {
      frame = null;
      const blocks = [...document.querySelectorAll<HTMLElement>(".organizer-track[data-track-id]")].map((el) => el.getBoundingClientRect());
      setCurrent(currentTrackIndex(blocks, window.innerHeight));
    };
    const schedule = () => {
      if (frame === null) frame = requestAnimationFrame(measure);
    };
    schedule();
    window.addEventListener("scroll", schedule, true);
    window.addEventListener("resize", schedule);
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      window.removeEventListener("scroll", schedule, true);
      window.removeEventListener("resize", schedule);
    };
  }, [release.tracks.length]);
  const two = (n: number) => String(n).padStart(2, "0");
  return (
    <div className="organizer-sticky">
      <span className="organizer-sticky-name">{[displayName(release), release.artist.trim() || t("Unknown artist"), t(typeLabel(release.releaseType))].join(" · ")}</span>
      <ol className="organizer-sticky-tracks" aria-label={t("Tracks")}>
        {release.tracks.map((track, i) => (
          <li key={track.id} aria-current={i === current ? "true" : undefined} title={track.title.trim() || t("Untitled track")}>
            {two(i + 1)}
          </li>
        ))}
      </ol>
    </div>
  );
}
