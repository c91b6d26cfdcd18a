// The body of a sitting in each read mode: rows that open into cards, saves, gaps and capture
// markers, groups, and the final view. Names inside lines are outside text: rendered as text.

import { Fragment, useEffect, useRef, useState, type ReactNode } from "react";
import {
  category_info,
  category_of,
  clean_name,
  fold_repeats,
  full_text,
  kind_label,
  line_of,
  note_name,
  shape_badge,
  shape_of,
  type Line,
  type LineContext,
} from "../../../lib/changelog-lines";
import type { SaveState } from "../../../lib/history";
import { useT, type T } from "../../../lib/i18n";
import { time_text } from "../format";
import { time_items, type Group, type TimeItem } from "./body";
import type { FinalTrack } from "./final";
import type { CardRecord, ReadSitting, ReaderDecision } from "./reading";
import { group_key, row_id, type ReadMode, type ReaderState } from "./state";

function LineText({ line, count }: { line: Line; count?: number }) {
  const t = useT();
  return (
    <span className="reader-line">
      {line.what.map((p, i) => (p.name ? <em key={i}>{p.text}</em> : <Fragment key={i}>{t(p.text)}</Fragment>))}
      {count !== undefined && count > 1 && <span className="reader-count"> ×{count}</span>}
      {line.was !== null && line.now !== null && (
        <span className="reader-values">
          {" "}
          {line.was} <span aria-hidden="true">→</span> {line.now}
        </span>
      )}
      {line.was === null && line.now !== null && <span className="reader-values"> {line.now}</span>}
    </span>
  );
}

interface BodyProps {
  sitting: ReadSitting;
  mode: ReadMode;
  ctx: LineContext;
  newestFirst: boolean;
  groups: Group<ReaderDecision>[];
  saveState: SaveState;
  state: ReaderState;
  searching: boolean;
  matchesOnly: boolean;
  isMatch: (d: ReaderDecision) => boolean;
  onState: (change: Partial<ReaderState>) => void;
  // Asks for the next page at one end of a sitting not read whole.
  onMore: (end: "head" | "tail") => void;
}

export function SittingBody(props: BodyProps) {
  const t = useT();
  const { sitting, mode, newestFirst, groups, state, onState, searching } = props;
  const { report } = sitting;
  // A sitting not read whole shows its edits from the end it starts at, as far as they are read.
  const loaded = report.complete ? report.decisions : newestFirst ? report.tail : report.head;
  const decisions = props.matchesOnly ? loaded.filter(props.isMatch) : loaded;
  if (report.complete && decisions.length === 0 && sitting.saves.length === 0) return <p className="surface-note">{t("No edits or saves captured.")}</p>;
  if (mode === "time") {
    const items = time_items(decisions, sitting.saves, sitting.sitting.takes, props.saveState.state === "partly-unsaved", newestFirst);
    if (report.complete) return <TimeList items={items} {...props} />;
    const end = newestFirst ? "tail" : "head";
    return (
      <>
        <TimeList items={read_so_far(items)} {...props} />
        <NextPage key={loaded.length} onShown={() => props.onMore(end)} />
      </>
    );
  }
  const shownGroups = props.matchesOnly ? groups.map((g) => ({ ...g, decisions: g.decisions.filter(props.isMatch) })).filter((g) => g.decisions.length > 0) : groups;
  return (
    <div className="reader-groups">
      {shownGroups.map((g, i) => {
        const key = group_key(sitting.sessionId, mode, g.key);
        const open = searching || state.groupOpen[key] !== false;
        const firstGroupTrack = g.group && !shownGroups[i - 1]?.group;
        const info = g.category ? category_info(g.category) : null;
        return (
          <section key={g.key} className="reader-group">
            {firstGroupTrack && <h4 className="reader-group-tracks">{t("Group tracks")}</h4>}
            <button
              type="button"
              className="reader-group-head"
              aria-expanded={open}
              title={open ? t("Hide these lines") : t("Show these lines")}
              onClick={() => onState({ groupOpen: { ...state.groupOpen, [key]: !open } })}
            >
              {info && <span className={`reader-icon family-${info.family}`} aria-hidden="true" />}
              <strong>{g.category ? t(g.label) : g.key === "none" ? t("Set-wide") : g.labelValues ? t(g.label, g.labelValues) : g.label}</strong>
              {g.removed && <span className="badge warn">{t("Removed")}</span>}
              <span className="surface-note">{t(g.decisions.length === 1 ? "{n} edit" : "{n} edits", { n: g.decisions.length })}</span>
            </button>
            {open && <Rows decisions={g.decisions} showTrack={mode !== "track"} {...props} />}
          </section>
        );
      })}
    </div>
  );
}

// The time list as far as its edits are read: what comes after the last one read (saves, gaps,
// capture ends) waits for the edits before it.
function read_so_far<D extends ReaderDecision>(items: TimeItem<D>[]): TimeItem<D>[] {
  let last = -1;
  items.forEach((item, i) => item.kind === "edit" && (last = i));
  return items.slice(0, last + 1);
}

// Marks the end of what is read: once it comes into view (or at once where nothing can tell), the
// next page is asked for. A new mark is made for each page, so a page too short to fill the screen
// asks for the next.
function NextPage({ onShown }: { onShown: () => void }) {
  const mark = useRef<HTMLDivElement>(null);
  const shown = useRef(onShown);
  shown.current = onShown;
  useEffect(() => {
    const el = mark.current;
    if (!el) return;
    if (typeof IntersectionObserver === "undefined") {
      shown.current();
      return;
    }
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && shown.current(), { rootMargin: "800px 0px" });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return <div ref={mark} className="reader-next-page" aria-hidden="true" />;
}

function TimeList(props: BodyProps & { items: TimeItem<ReaderDecision>[] }) {
  const t = useT();
  const out: ReactNode[] = [];
  let run: ReaderDecision[] = [];
  const flush = () => {
    if (run.length > 0) out.push(<Rows key={`run-${run[0].id}`} decisions={run} showTrack {...props} />);
    run = [];
  };
  for (const item of props.items) {
    if (item.kind === "edit") {
      run.push(item.decision);
      continue;
    }
    flush();
    const key = `${item.kind}-${item.atMs}`;
    if (item.kind === "save")
      out.push(
        <div key={key} className="reader-marker save">
          {item.last ? t("Last save") : t("Saved")} · {time_text(item.atMs)}
          {item.last && <span className="warn-text"> {t("Edits after this weren't saved")}</span>}
        </div>,
      );
    else if (item.kind === "gap") {
      const minutes = Math.round(item.lengthMs / 60_000);
      const text =
        minutes < 60
          ? t(minutes === 1 ? "{n} minute" : "{n} minutes", { n: minutes })
          : t(Math.round(minutes / 60) === 1 ? "{n} hour" : "{n} hours", { n: Math.round(minutes / 60) });
      out.push(
        <div key={key} className="reader-marker gap">
          {t("No edits captured for ")}
          {text}
        </div>,
      );
    } else if (item.kind === "capture-start") out.push(<div key={key} className="reader-marker capture">{t("Capture started")} · {time_text(item.atMs)}</div>);
    else if (item.kind === "capture-end") out.push(<div key={key} className="reader-marker capture">{t("Capture ended")} · {time_text(item.atMs)}</div>);
    else
      out.push(
        <div key={key} className="reader-marker capture">
          {t("Between captures · {from}–{to} · coverage unknown", { from: time_text(item.fromMs), to: time_text(item.toMs) })}
        </div>,
      );
  }
  flush();
  return <div className="reader-time">{out}</div>;
}

function Rows({ decisions, showTrack, sitting, ctx, state, onState }: BodyProps & { decisions: ReaderDecision[]; showTrack: boolean }) {
  const runs = fold_repeats(decisions.map((d) => ({ track: d.track ?? null, atMs: d.atMs, line: line_of(d, ctx), decision: d })));
  let previous: { clock: string; track: string | null } | null = null;
  return (
    <ul className="reader-rows">
      {runs.map((run) => {
        const d = run.items[run.items.length - 1].decision;
        const id = row_id(sitting.sessionId, run.items[0].decision.id);
        const clock = time_text(run.items[0].atMs);
        const dimClock = previous?.clock === clock;
        const dimTrack = previous?.track === (d.track ?? null);
        previous = { clock, track: d.track ?? null };
        const open = state.expanded === id;
        const info = category_info(category_of(d, run.line));
        return (
          <li key={id}>
            <button
              type="button"
              id={id}
              className="reader-row"
              aria-expanded={open}
              onClick={() => onState({ expanded: open ? null : id })}
            >
              <span className={dimClock ? "reader-clock dim" : "reader-clock"}>{clock}</span>
              <span className={`reader-icon family-${info.family}`} aria-hidden="true" />
              {showTrack && d.track && <span className={dimTrack ? "reader-track dim" : "reader-track"}>{d.track}</span>}
              <LineText line={run.line} count={run.items.length} />
            </button>
            {open &&
              (run.items.length > 1 ? (
                <ul className="reader-rows nested">
                  {run.items.map((item) => (
                    <li key={item.decision.id}>
                      <Card decision={item.decision} sitting={sitting} ctx={ctx} />
                    </li>
                  ))}
                </ul>
              ) : (
                <Card decision={d} sitting={sitting} ctx={ctx} />
              ))}
          </li>
        );
      })}
    </ul>
  );
}

// The records behind a decision of several, asked for when its card opens (a long take's decisions
// rest on a couple of hundred thousand of them).
function useCardRecords(decision: ReaderDecision, sitting: ReadSitting): CardRecord[] {
  const [records, setRecords] = useState<CardRecord[]>([]);
  // The same asker across the sitting's pages: a page read below does not ask again.
  const evidence = sitting.report.evidence;
  useEffect(() => {
    if (decision.evidenceCount < 2) return;
    let current = true;
    evidence(decision.id)
      .then((found) => current && setRecords(found ?? []))
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [decision, evidence]);
  return records;
}

function Card({ decision, sitting, ctx }: { decision: ReaderDecision; sitting: ReadSitting; ctx: LineContext }) {
  const t = useT();
  const shape = shape_of(decision);
  const line = line_of(decision, ctx, shape);
  const records = useCardRecords(decision, sitting);
  const missing = decision.evidenceCount - records.length;
  const clip = decision.facts.of === "midi" ? decision.facts.edit.clip_name : decision.facts.of === "clip" ? decision.facts.event.clip_name : null;
  return (
    <div className="reader-card">
      <div className="reader-card-head">
        <span>
          {time_text(decision.atMs)}
          {decision.endMs > decision.atMs && `–${time_text(decision.endMs)}`}
        </span>
        <span className="badge">{t(kind_label(decision))}</span>
        <span className="badge">{t(shape_badge(shape))}</span>
      </div>
      <h5>{decision.subject.split(" · ").filter((p) => p !== decision.track).join(": ") || full_text(line)}</h5>
      <dl className="facts">
        {decision.track && (
          <>
            <dt>{t("Track")}</dt>
            <dd>{decision.track}</dd>
          </>
        )}
        {clip && (
          <>
            <dt>{t("Clip")}</dt>
            <dd>{clip}</dd>
          </>
        )}
      </dl>
      <ShapeVisual shape={shape} t={t} />
      {records.length > 1 && (
        <details>
          <summary>{t("All {n} captured records", { n: records.length })}</summary>
          <ul>
            {records.map((r) => (
              <li key={r.id}>
                {time_text(r.atMs)} · {r.subject} {r.detail || r.position}
              </li>
            ))}
          </ul>
          {missing > 0 && (
            <p className="surface-note">
              {t(missing === 1 ? "{n} captured record is unavailable." : "{n} captured records are unavailable.", { n: missing })}
            </p>
          )}
        </details>
      )}
    </div>
  );
}

function ShapeVisual({ shape, t }: { shape: ReturnType<typeof shape_of>; t: T }) {
  switch (shape.type) {
    case "binary":
      return (
        <p className="reader-visual">
          <span className={shape.on ? "reader-switch on" : "reader-switch"}>{shape.on ? t("On") : t("Off")}</span>
          {shape.previous !== null && shape.previous !== shape.on && (
            <span className="surface-note">
              {" "}
              {t("Previous state: ")}
              {shape.previous ? t("on") : t("off")}
            </span>
          )}
        </p>
      );
    case "enum":
    case "global":
    case "endpoints":
      return (
        <p className="reader-visual">
          {shape.type === "global" && `${t(shape.label)} · ${t("whole set")} `}
          {shape.from ?? t("not captured")} → {shape.to}
          {shape.type === "enum" && shape.note && <span className="surface-note"> {t(shape.note)}</span>}
        </p>
      );
    case "scalar":
      return (
        <dl className="facts reader-visual">
          <dt>{t("Before")}</dt>
          <dd>{shape.before ?? t("Not captured")}</dd>
          <dt>{t("After")}</dt>
          <dd>{shape.after ?? t("Not captured")}</dd>
          {shape.afterFraction !== null && (
            <dd className="reader-meter" aria-hidden="true">
              <span style={{ width: `${Math.round(shape.afterFraction * 100)}%` }} />
            </dd>
          )}
        </dl>
      );
    case "pattern": {
      const e = shape.edit;
      const range = (lo: unknown, hi: unknown) => (typeof lo === "number" && typeof hi === "number" ? `${note_name(lo)}–${note_name(hi)}` : null);
      return (
        <dl className="facts reader-visual">
          <dt>{t("Notes")}</dt>
          <dd>
            {typeof e.note_count === "number"
              ? typeof e.previous_note_count === "number"
                ? t("{a} → {b} notes", { a: e.previous_note_count, b: e.note_count })
                : t(e.note_count === 1 ? "1 note" : "{n} notes", { n: e.note_count })
              : t("Not captured")}
          </dd>
          {range(e.pitch_min, e.pitch_max) && (
            <>
              <dt>{t("Pitches used")}</dt>
              <dd>{range(e.pitch_min, e.pitch_max)}</dd>
            </>
          )}
        </dl>
      );
    }
    case "placement":
      return shape.startBeats !== null ? (
        <p className="reader-visual">
          {t("Created at")} {t("Song beat {n}", { n: shape.startBeats })}
          {shape.endBeats !== null && ` · ${t("Length")} ${shape.endBeats - shape.startBeats}`}
        </p>
      ) : null;
    case "tree":
      return (
        <p className="reader-visual">
          <span className="reader-sign">{shape.sign}</span> {shape.text}
        </p>
      );
    default:
      return shape.text ? <p className="reader-visual">{t(shape.text)}</p> : null;
  }
}

export function FinalView({
  tracks,
  fullSet,
  onFullSet,
  onOpen,
}: {
  tracks: FinalTrack<ReaderDecision>[];
  fullSet: boolean;
  onFullSet: (on: boolean) => void;
  onOpen: (d: ReaderDecision) => void;
}) {
  const t = useT();
  const changed = tracks.filter((x) => x.lines.length > 0).length;
  return (
    <div className="reader-final">
      <p>
        {changed} {changed === 1 ? t("track") : t("tracks")}
        {t(" changed")}{" "}
        <button type="button" onClick={() => onFullSet(!fullSet)}>
          {fullSet ? t("Show changes only") : t("Show full set")}
        </button>
      </p>
      {tracks.length === 0 ? (
        <p className="surface-note">{t("Nothing ended different from how it started.")}</p>
      ) : (
        tracks.map((track) => (
          <section key={track.key} className="reader-group">
            <h4>
              {track.key === "set" ? t("Set") : clean_name(track.name)}
              {track.was && (
                <span className="surface-note">
                  {" · "}
                  {t("was ")}
                  {track.was}
                </span>
              )}
              <span className="surface-note">
                {" · "}
                {track.deleted
                  ? t("Removed")
                  : track.lines.length === 0
                    ? t("No change")
                    : `${track.lines.length} ${track.lines.length === 1 ? t("change") : t("changes")}`}
              </span>
            </h4>
            <ul className="reader-rows">
              {track.lines.map((l, i) => (
                <li key={i}>
                  <button
                    type="button"
                    className="reader-row"
                    title={`${full_text(l.line)}${t(" · open in By track")}`}
                    onClick={() => l.decision && onOpen(l.decision)}
                  >
                    <LineText line={l.line} />
                  </button>
                </li>
              ))}
            </ul>
          </section>
        ))
      )}
    </div>
  );
}
