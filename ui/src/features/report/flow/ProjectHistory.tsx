// Project history: every captured edit of the project, lane by lane, as a map or step by step.
// Names from sets are SVG text nodes, never markup.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useT } from "../../../lib/i18n";
import type { EvidenceItem } from "../../../lib/report-model";
import { date_time, day_text } from "../dates";
import {
  build_lanes,
  chart_height,
  EXPLORE,
  explore_step,
  MAP,
  map_marks,
  map_x,
  middle_node,
  save_nodes,
  thread,
  visible_lanes,
  type FlowNode,
} from "./lanes";

const KINDS: { kind: EvidenceItem["kind"]; label: string; color: string }[] = [
  { kind: "move", label: "Control", color: "var(--edit-parameter)" },
  { kind: "midi", label: "MIDI", color: "var(--edit-note)" },
  { kind: "clip", label: "Clip", color: "var(--edit-clip)" },
  { kind: "structure", label: "Structure", color: "var(--edit-track)" },
  { kind: "moment", label: "Moment", color: "var(--moment)" },
];
const color_of = (k: EvidenceItem["kind"]) => KINDS.find((x) => x.kind === k)?.color ?? "var(--signal)";

function useWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(900);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const read = () => setWidth(Math.max(320, el.clientWidth));
    read();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [ref]);
  return width;
}

export function ProjectHistory({
  items,
  saves,
  onOpenChangelog,
}: {
  items: EvidenceItem[];
  saves: number[];
  onOpenChangelog: (item: EvidenceItem) => void;
}) {
  const t = useT();
  const box = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const width = useWidth(box);
  const [explore, setExplore] = useState(false);
  const [showAll, setShowAll] = useState(false);
  const [selected, setSelected] = useState(0);
  const [scrollLeft, setScrollLeft] = useState(0);

  const { nodes, lanes } = useMemo(() => build_lanes(items), [items]);
  const shown = useMemo(() => visible_lanes(lanes, showAll), [lanes, showAll]);
  const trackLanes = lanes.filter((l) => !l.setWide).length;
  const captures = useMemo(() => {
    const starts: FlowNode[] = [];
    let last: string | null = null;
    for (const n of nodes) {
      if (n.item.captureId !== last) starts.push(n);
      last = n.item.captureId;
    }
    return starts;
  }, [nodes]);
  const saveAt = useMemo(() => save_nodes(nodes, saves), [nodes, saves]);
  const current = Math.min(selected, Math.max(0, nodes.length - 1));

  useEffect(() => {
    if (!explore || !scroller.current) return;
    const x = EXPLORE.margin + current * explore_step(nodes.length, width);
    const el = scroller.current;
    if (x < el.scrollLeft + 40 || x > el.scrollLeft + el.clientWidth - 40) el.scrollLeft = Math.max(0, x - el.clientWidth / 2);
  }, [explore, current, nodes.length, width]);

  if (nodes.length === 0) return <p className="section-note">{t("No captured moves to show yet.")}</p>;

  const laneCount = shown.lanes.length;
  const step = explore_step(nodes.length, width);
  const svgWidth = explore ? Math.max(width, 2 * EXPLORE.margin + (nodes.length - 1) * step) : width;
  const height = chart_height(laneCount, explore);
  const laneY = (lane: number) => (explore ? EXPLORE.laneTop + lane * EXPLORE.laneGap : MAP.laneTop + lane * MAP.laneGap);
  const nodeX = (i: number) => (explore ? EXPLORE.margin + i * step : map_x(i, nodes.length, width));
  const nodeY = (i: number) => laneY(shown.laneOf(nodes[i].lane));
  const node = nodes[current];
  const laneLabel = shown.lanes[shown.laneOf(node.lane)]?.label ?? "";

  const move = (d: number) => setSelected((s) => Math.max(0, Math.min(nodes.length - 1, s + d)));
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
      e.preventDefault();
      move(e.key === "ArrowRight" ? 1 : -1);
    }
  };

  const kindsPresent = KINDS.filter((k) => nodes.some((n) => n.item.kind === k.kind));
  const visibleFrom = explore ? Math.max(0, Math.floor((scrollLeft - EXPLORE.margin) / step) - 2) : 0;
  const visibleTo = explore ? Math.min(nodes.length - 1, Math.ceil((scrollLeft + width - EXPLORE.margin) / step) + 2) : nodes.length - 1;

  let marks: React.ReactNode;
  if (explore) {
    const drawn: React.ReactNode[] = [];
    let path = "";
    for (let i = visibleFrom; i <= visibleTo; i++) {
      const x = nodeX(i);
      const y = nodeY(i);
      path += i === visibleFrom ? `M${x},${y}` : `H${x}V${y}`;
      drawn.push(
        <circle
          key={i}
          cx={x}
          cy={y}
          r={i === current ? 8 : 6}
          fill={color_of(nodes[i].item.kind)}
          className={`flow-node${i === current ? " selected" : ""}`}
          tabIndex={i === current ? 0 : -1}
          role="button"
          aria-label={`${i + 1}: ${nodes[i].item.subject}`}
          onClick={() => setSelected(i)}
          onKeyDown={onKey}
        />,
      );
    }
    marks = (
      <>
        <path d={path} className="flow-line" fill="none" />
        {drawn}
      </>
    );
  } else {
    const threadPoints = thread(nodes, shown.laneOf).map((i) => `${nodeX(i)},${nodeY(i)}`).join(" ");
    marks = (
      <>
        <polyline points={threadPoints} className="flow-line" fill="none" />
        {map_marks(nodes, shown.laneOf, width).map((m) => {
          const mid = middle_node(m);
          return (
            <circle
              key={`${m.lane}:${m.x}`}
              cx={m.x}
              cy={laneY(m.lane)}
              r={m.size / 2}
              fill={color_of(nodes[mid].item.kind)}
              className={`flow-node${m.nodes.includes(current) ? " selected" : ""}`}
              tabIndex={m.nodes.includes(current) ? 0 : -1}
              role="button"
              aria-label={m.nodes.length > 1 ? `${m.nodes.length} moves around ${nodes[mid].item.subject}` : nodes[mid].item.subject}
              onClick={() => {
                setSelected(mid);
                if (m.nodes.length > 1) setExplore(true);
              }}
              onKeyDown={onKey}
            />
          );
        })}
      </>
    );
  }

  return (
    <section className="project-history" aria-labelledby="history-title">
      <p className="eyebrow" id="history-title">
        {t("PROJECT HISTORY")}
      </p>
      <p className="history-sub">
        <strong>{`${captures.length} ${captures.length === 1 ? t("capture") : t("captures")} · ${t("oldest to newest")}`}</strong>{" "}
        <span className="section-note">
          {t("Each step is a captured edit, not elapsed time.")}
          {!explore && t(" Larger marks group nearby moves.")}
        </span>
      </p>
      <div className="history-bar">
        <div className="history-views" role="group" aria-label={t("View")}>
          <button type="button" aria-pressed={!explore} onClick={() => setExplore(false)}>
            {t("Project map")}
          </button>
          <button type="button" aria-pressed={explore} onClick={() => setExplore(true)}>
            {t("Explore moves")}
          </button>
        </div>
        {trackLanes > 12 && !explore && (
          <button type="button" onClick={() => setShowAll((v) => !v)}>
            {showAll ? t("Show key tracks") : t("Show all {n} tracks", { n: trackLanes })}
          </button>
        )}
        <ul className="history-legend">
          <li>
            <span className="legend-lane" /> {t("Track activity")}
          </li>
          {explore && (
            <li>
              <span className="legend-line" /> {t("Move order")}
            </li>
          )}
          <li>
            <span className="legend-capture" /> {t("Capture begins")}
          </li>
          {saves.length > 0 && (
            <li>
              <span className="legend-save" /> {t("Save near move")}
            </li>
          )}
          {kindsPresent.map((k) => (
            <li key={k.kind}>
              <span className="legend-dot" style={{ background: k.color }} /> {t(k.label)}
            </li>
          ))}
        </ul>
      </div>
      <div ref={box} className="history-box">
        <div
          ref={scroller}
          className={`history-scroll${explore ? " exploring" : ""}`}
          onScroll={(e) => setScrollLeft((e.target as HTMLDivElement).scrollLeft)}
        >
          <svg width={svgWidth} height={height} role="group" aria-label={t("Captured moves by track")}>
            {captures.map((c, k) => {
              const x0 = nodeX(c.index) - (explore ? step / 2 : 0);
              const next = captures[k + 1];
              const x1 = next ? nodeX(next.index) - (explore ? step / 2 : 0) : svgWidth;
              return (
                <g key={c.index}>
                  {k % 2 === 1 && <rect x={x0} y={0} width={Math.max(0, x1 - x0)} height={height} className="capture-shade" />}
                  <line x1={x0} x2={x0} y1={14} y2={height} className="capture-start" />
                  <text x={x0 + 4} y={24} className="capture-date">
                    {day_text(c.item.atMs)}
                  </text>
                </g>
              );
            })}
            {shown.lanes.map((l, i) => (
              <g key={l.key}>
                <line x1={0} x2={svgWidth} y1={laneY(i)} y2={laneY(i)} className="lane-line" />
                <text x={explore ? Math.max(4, scrollLeft + 4) : 4} y={laneY(i) - 8} className="lane-label">
                  {l.label}
                </text>
              </g>
            ))}
            {marks}
            {saveAt.map((i, k) =>
              i >= visibleFrom && i <= visibleTo ? (
                <rect key={k} x={nodeX(i) - 5} y={nodeY(i) - 19} width={10} height={10} transform={`rotate(45 ${nodeX(i)} ${nodeY(i) - 14})`} className="save-mark">
                  <title>{t("Save near move")}</title>
                </rect>
              ) : null,
            )}
          </svg>
        </div>
      </div>
      <div className="history-inspector" aria-live="polite">
        <p className="eyebrow">{`${t("MOVE {i} OF {n}", { i: current + 1, n: nodes.length })} · ${date_time(node.item.atMs)}`}</p>
        <p className="inspector-subject">{node.item.subject}</p>
        <p className="section-note">{node.item.detail ? `${laneLabel} · ${node.item.detail}` : laneLabel}</p>
        <div className="inspector-controls">
          <button type="button" onClick={() => move(-1)} disabled={current === 0}>
            {t("Previous move")}
          </button>
          <input
            type="range"
            min={1}
            max={nodes.length}
            value={current + 1}
            aria-label={t("Navigate all project moves")}
            onChange={(e) => setSelected(Number(e.target.value) - 1)}
          />
          <button type="button" onClick={() => move(1)} disabled={current === nodes.length - 1}>
            {t("Next move")}
          </button>
          <button type="button" className="link-button" onClick={() => onOpenChangelog(node.item)}>
            {t("View in Changelog ↗")}
          </button>
        </div>
      </div>
    </section>
  );
}
