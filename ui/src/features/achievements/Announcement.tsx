// Newly earned goals on screen: a full-screen celebration when the lead goal is a big milestone,
// otherwise a toast. Both clear themselves; nothing moves under a reduced-motion preference.

import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useDialogFocus } from "../../components/useDialogFocus";
import {
  CELEBRATION_MS,
  CELEBRATION_PIECES,
  TOAST_CONFETTI,
  TOAST_MS,
  confetti_reach_px,
  falling_piece,
  headline,
  lead_goal,
} from "./announcement";
import { Emblem } from "./Emblem";
import type { Achievement } from "./goals";
import { useSay } from "./say";

const REDUCED = "(prefers-reduced-motion: reduce)";

function useReducedMotion(): boolean {
  const query = () => {
    try {
      return window.matchMedia?.(REDUCED) ?? null;
    } catch {
      return null;
    }
  };
  const [reduced, setReduced] = useState(() => query()?.matches === true);
  useEffect(() => {
    const q = query();
    if (!q) return;
    const onChange = () => setReduced(q.matches);
    q.addEventListener?.("change", onChange);
    return () => q.removeEventListener?.("change", onChange);
  }, []);
  return reduced;
}

const PIECE_HUES = ["var(--signal)", "var(--moment)", "var(--success)", "var(--signal-bright)", "var(--edit-track)"];

function Celebration({ queue, onSee, onClear, reduced }: { queue: Achievement[]; onSee: () => void; onClear: () => void; reduced: boolean }) {
  const say = useSay();
  const lead = lead_goal(queue)!;
  const ref = useRef<HTMLDivElement>(null);
  useDialogFocus(ref);
  const more = queue.length - 1;
  return (
    <div
      className={`achievement-celebration${reduced ? " is-still" : ""}`}
      onMouseDown={(e) => e.target === e.currentTarget && onClear()}
    >
      {!reduced && (
        <div className="achievement-celebration__pieces" aria-hidden="true">
          {Array.from({ length: CELEBRATION_PIECES }, (_, i) => {
            const p = falling_piece(i);
            return (
              <span
                key={i}
                className="achievement-piece"
                style={{
                  left: `${p.left_percent}%`,
                  animationDelay: `${p.delay_ms}ms`,
                  animationDuration: `${p.fall_ms}ms`,
                  ["--drift" as string]: `${p.drift_px}px`,
                  background: PIECE_HUES[i % PIECE_HUES.length],
                }}
              />
            );
          })}
        </div>
      )}
      <div
        ref={ref}
        className="achievement-celebration__card"
        role="dialog"
        aria-modal="true"
        aria-labelledby="achievement-celebration-title"
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            onClear();
          }
        }}
      >
        <Emblem goal={{ ...lead, earned: true }} size="celebration" />
        <p className="achievement-celebration__headline">{say(headline(queue))}</p>
        <h2 id="achievement-celebration-title">{say(lead.title)}</h2>
        <p>
          {say(lead.goal)}
          {more > 0 && say(" · and {n} more", { n: more })}
        </p>
        <div className="button-row">
          <button type="button" className="primary" onClick={onSee}>
            {say("See achievements")}
          </button>
          <button type="button" onClick={onClear}>
            {say("Nice")}
          </button>
        </div>
      </div>
    </div>
  );
}

function UnlockToast({ queue, onSee, onClear, reduced }: { queue: Achievement[]; onSee: () => void; onClear: () => void; reduced: boolean }) {
  const say = useSay();
  const lead = lead_goal(queue)!;
  const more = queue.length - 1;
  return (
    <div className={`achievement-toast${reduced ? " is-still" : ""}`} role="status">
      <button type="button" className="achievement-toast__open" onClick={onSee}>
        <span className="achievement-toast__emblem">
          {!reduced && (
            <span className="achievement-toast__confetti" aria-hidden="true">
              {Array.from({ length: TOAST_CONFETTI }, (_, i) => (
                <span
                  key={i}
                  className="achievement-confetti"
                  style={{
                    ["--angle" as string]: `${(i * 360) / TOAST_CONFETTI}deg`,
                    ["--reach" as string]: `${confetti_reach_px(i)}px`,
                    background: PIECE_HUES[i % PIECE_HUES.length],
                  }}
                />
              ))}
            </span>
          )}
          <Emblem goal={{ ...lead, earned: true }} size="list" />
        </span>
        <span className="achievement-toast__text">
          <strong>{say(headline(queue))}</strong>
          <span>
            {say(lead.title)}
            {more > 0 && say(" and {n} more", { n: more })}
          </span>
          {queue.length === 1 && <span className="achievement-toast__goal">{say(lead.goal)}</span>}
        </span>
      </button>
      <button type="button" className="toast-dismiss" aria-label={say("Dismiss")} title={say("Dismiss")} onClick={onClear}>
        ×
      </button>
    </div>
  );
}

export function Announcement({
  queue,
  onSee,
  onClear,
  toastHost,
}: {
  queue: Achievement[];
  onSee: () => void;
  onClear: () => void;
  toastHost?: HTMLElement | null;
}) {
  const reduced = useReducedMotion();
  const lead = lead_goal(queue);
  const big = lead?.major === true;
  const clearRef = useRef(onClear);
  clearRef.current = onClear;
  useEffect(() => {
    if (queue.length === 0) return;
    const id = window.setTimeout(() => clearRef.current(), big ? CELEBRATION_MS : TOAST_MS);
    return () => window.clearTimeout(id);
  }, [queue, big]);
  if (!lead) return null;
  const see = () => {
    onClear();
    onSee();
  };
  if (big) return <Celebration queue={queue} onSee={see} onClear={onClear} reduced={reduced} />;
  const toast = <UnlockToast queue={queue} onSee={see} onClear={onClear} reduced={reduced} />;
  if (toastHost === undefined) return <div className="achievement-toast-layer">{toast}</div>;
  return toastHost && createPortal(toast, toastHost);
}
