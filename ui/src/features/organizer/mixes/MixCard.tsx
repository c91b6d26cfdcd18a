// One mix under its track: head and menu, play button, volume, waveform with comment markers, the
// timed comments, and its read-outs.
import { useEffect, useId, useRef, useState } from "react";
import { useT } from "../../../lib/i18n";
import type { OrganizerBounce, OrganizerComment } from "../../../lib/organizer";
import { shortClock, versionLetter } from "../../../lib/release";
import { MixWaveform } from "../waveform/MixWaveform";
import { MasteringDetails, MixFacts, SpotifyEstimate } from "./MixReadouts";
import { attentionMs, commentEmphasis, revealedText, upcomingComment } from "./mixModel";
import type { PlayerState } from "./mixPlayer";

export interface MixCardActions {
  play(mix: OrganizerBounce): void;
  seek(mix: OrganizerBounce, fraction: number): void;
  jumpTo(mix: OrganizerBounce, timeSec: number): void;
  position(mix: OrganizerBounce): number;
  hasAddress(mix: OrganizerBounce): boolean;
  loadAudio(mix: OrganizerBounce): Promise<Uint8Array | null>;
  setVolume(mix: OrganizerBounce, volume: number): void;
  addComment(mix: OrganizerBounce, text: string): void;
  deleteComment(mix: OrganizerBounce, commentId: string): void;
  markFinal(mix: OrganizerBounce): void;
  replace(mix: OrganizerBounce): void;
  reveal(mix: OrganizerBounce): void;
  move?(mix: OrganizerBounce): void;
  remove(mix: OrganizerBounce): void;
}

export function MixCard({
  mix,
  index,
  isFinal,
  player,
  attention,
  actions,
}: {
  mix: OrganizerBounce;
  index: number;
  isFinal: boolean;
  player: PlayerState;
  attention: Record<string, number>;
  actions: MixCardActions;
}) {
  const t = useT();
  const letter = versionLetter(index);
  const active = player.activeId === mix.id;
  const playing = active && player.playing;
  const position = actions.position(mix);
  const [formOpen, setFormOpen] = useState(false);
  const [draft, setDraft] = useState("");
  const [muted, setMuted] = useState<number | null>(null);
  const commentButton = useRef<HTMLButtonElement>(null);
  const formId = useId();
  const comments = [...mix.timedComments].sort((a, b) => a.timeSec - b.timeSec);
  const upcoming = active ? upcomingComment(comments, position) : null;
  const located = actions.hasAddress(mix);
  const length = mix.durationSec > 0 ? mix.durationSec : 0;
  const percent = Math.round(mix.volume * 100);

  const playLabel = !located && !mix.sourcePath ? t("Locate mix {X} and play", { X: letter }) : playing ? t("Pause mix {X}", { X: letter }) : t("Play mix {X}", { X: letter });
  const closeForm = () => {
    setFormOpen(false);
    commentButton.current?.focus();
  };
  const submit = () => {
    if (!draft.trim()) return;
    actions.addComment(mix, draft.trim());
    setDraft("");
    setFormOpen(false);
  };

  return (
    <article className={`mix-card${isFinal ? " final" : ""}${active ? " active" : ""}`} data-mix={mix.id}>
      <header className="mix-head">
        <button
          type="button"
          className="mix-play"
          aria-label={playLabel}
          title={located || mix.sourcePath ? t("Play mix {X}", { X: letter }) : t("Locate audio file to play")}
          onClick={() => actions.play(mix)}
        >
          {playing ? "❚❚" : "▶"}
        </button>
        <span className="mix-letter">{letter}</span>
        {isFinal && <span className="mix-final">{t("Final")}</span>}
        <span className="mix-name" title={mix.fileName}>
          {mix.fileName}
        </span>
        <span className="mix-volume">
          <button
            type="button"
            className="mix-mute"
            title={mix.volume === 0 ? t("Unmute") : t("Volume {percent}%. Click to mute.", { percent })}
            aria-label={mix.volume === 0 ? t("Unmute") : t("Volume {percent}%. Click to mute.", { percent })}
            onClick={() => {
              if (mix.volume === 0) actions.setVolume(mix, muted ?? 1);
              else {
                setMuted(mix.volume);
                actions.setVolume(mix, 0);
              }
            }}
          >
            <SpeakerIcon muted={mix.volume === 0} />
          </button>
          <input
            type="range"
            min={0}
            max={1}
            step={0.01}
            value={mix.volume}
            aria-label={t("{mix} volume", { mix: t("Mix {X}", { X: letter }) })}
            onChange={(e) => actions.setVolume(mix, Number(e.target.value))}
          />
          <span className="mix-volume-value">{percent}%</span>
        </span>
        <details className="mix-menu">
          <summary aria-label={t("Mix {X} actions", { X: letter })}>⋯</summary>
          <div className="mix-menu-items" role="menu">
            {!isFinal && (
              <button type="button" role="menuitem" onClick={() => actions.markFinal(mix)}>
                {t("Mark final")}
              </button>
            )}
            <button type="button" role="menuitem" onClick={() => actions.replace(mix)}>
              {t("Replace file…")}
            </button>
            {mix.sourcePath && (
              <button type="button" role="menuitem" title={t("Show {fileName} in your file manager", { fileName: mix.fileName })} onClick={() => actions.reveal(mix)}>
                {t("Show in folder")}
              </button>
            )}
            {actions.move && (
              <button type="button" role="menuitem" onClick={() => actions.move!(mix)}>
                {t("Move to another release…")}
              </button>
            )}
            <button type="button" role="menuitem" className="danger" onClick={() => actions.remove(mix)}>
              {t("Remove mix…")}
            </button>
          </div>
        </details>
      </header>

      {upcoming && (
        <p className="mix-upcoming" style={{ opacity: 0.38 + 0.62 * commentEmphasis(upcoming.comment.timeSec, true, position) }}>
          {t("Comment in {time}", { time: shortClock(upcoming.inSec) })} · <span>{upcoming.comment.text}</span>
        </p>
      )}
      <MixWaveform
        {...mix}
        progress={active ? player.progress : 0}
        durationSec={mix.durationSec}
        onSeek={(fraction) => actions.seek(mix, fraction)}
        markers={comments.map((c) => ({ id: c.id, fraction: length ? c.timeSec / length : 0, emphasis: commentEmphasis(c.timeSec, active, position) }))}
        detailKey={mix.id}
        loadAudio={() => actions.loadAudio(mix)}
        sampleRate={mix.sampleRate}
        label={t("Mix {X}", { X: letter })}
        controls={
          <button
            ref={commentButton}
            type="button"
            className="mix-comment-button"
            title={t("Comment at the playhead")}
            aria-label={t("Comment on mix {X} at {time}", { X: letter, time: shortClock(position) })}
            aria-expanded={formOpen}
            aria-controls={formId}
            onClick={() => setFormOpen((open) => !open)}
          >
            ✎
          </button>
        }
      />
      {formOpen && (
        <form
          id={formId}
          className="mix-comment-form"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.stopPropagation();
              closeForm();
            }
          }}
        >
          <label>
            <span>{t("Comment at {time}", { time: shortClock(position) })}</span>
            <input autoFocus value={draft} placeholder={t("Leave a note at this playhead position…")} onChange={(e) => setDraft(e.target.value)} />
          </label>
          <button type="submit" disabled={!draft.trim()}>
            {t("Add comment")}
          </button>
        </form>
      )}
      {comments.length > 0 && (
        <ol className="mix-comments">
          {comments.map((c) => (
            <CommentRow key={c.id} comment={c} active={active} position={position} since={attention[c.id]} onJump={() => actions.jumpTo(mix, c.timeSec)} onDelete={() => actions.deleteComment(mix, c.id)} />
          ))}
        </ol>
      )}
      <MixFacts mix={mix} />
      <MasteringDetails mix={mix} />
      <SpotifyEstimate mix={mix} />
    </article>
  );
}

function SpeakerIcon({ muted }: { muted: boolean }) {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round">
      <path d="M2.5 6h2.5l3.5-3v10l-3.5-3h-2.5z" fill="currentColor" />
      {muted ? <path d="M11 6l4 4M15 6l-4 4" /> : <path d="M11 5.5a3.5 3.5 0 0 1 0 5M12.8 3.5a6 6 0 0 1 0 9" />}
    </svg>
  );
}

function CommentRow({
  comment,
  active,
  position,
  since,
  onJump,
  onDelete,
}: {
  comment: OrganizerComment;
  active: boolean;
  position: number;
  since: number | undefined;
  onJump: () => void;
  onDelete: () => void;
}) {
  const t = useT();
  const [now, setNow] = useState(() => performance.now());
  const drawing = since !== undefined && now - since < attentionMs(comment.text);
  // Letter by letter while it draws attention.
  useEffect(() => {
    if (since === undefined) return;
    let frame = requestAnimationFrame(function step() {
      setNow(performance.now());
      if (performance.now() - since < attentionMs(comment.text)) frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [since, comment.text]);
  const ahead = active && comment.timeSec > position;
  const time = shortClock(comment.timeSec);
  return (
    <li className={`mix-comment${drawing ? " attention" : ""}`} style={ahead ? { opacity: 0.28 + 0.72 * commentEmphasis(comment.timeSec, active, position) } : undefined}>
      <button type="button" className="mix-comment-time" onClick={onJump}>
        {time}
      </button>
      <span className="mix-comment-text">{drawing ? revealedText(comment.text, now - since!) : comment.text}</span>
      <button type="button" className="mix-comment-delete" aria-label={t("Delete comment at {time}", { time })} onClick={onDelete}>
        ×
      </button>
    </li>
  );
}
