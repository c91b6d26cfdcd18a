// The guided tour on top of the frame: one card at a time, pointing at the place its step is about.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useT, type T } from "../../lib/i18n";
import { place_card, ring_box, CARD_WIDTH, type Box } from "./placement";
import type { Place, TourOutcome, TourStep, TourWorld } from "./steps";
import "./tour.css";

export const MEASURE_MS = 200;

export function find_place(place: Place | undefined, t: T): HTMLElement | null {
  if (!place) return null;
  if (place.selector) return document.querySelector<HTMLElement>(place.selector);
  if (place.button) {
    const text = t(place.button);
    return [...document.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent?.trim() === text) ?? null;
  }
  return null;
}

function box_of(el: HTMLElement | null): Box | null {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) return null;
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

const same_box = (a: Box | null, b: Box | null) =>
  a === b || (!!a && !!b && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height);

export function TourCard({
  steps,
  read_world,
  connected_songs,
  onFinish,
  hidden = false,
}: {
  steps: TourStep[];
  read_world: () => TourWorld;
  // Songs read after a folder was connected during the tour; null while none was.
  connected_songs: number | null;
  onFinish: (outcome: TourOutcome) => void;
  // Settings covers the frame: the tour waits underneath, where it was, and Escape belongs to Settings.
  hidden?: boolean;
}) {
  const t = useT();
  const [index, setIndex] = useState(0);
  // A step the producer has just stepped back onto does not move on by itself.
  const [steppedBack, setSteppedBack] = useState(false);
  const [arrived, setArrived] = useState<Set<string>>(() => new Set());
  const [place, setPlace] = useState<Box | null>(null);
  const [view, setView] = useState({ width: window.innerWidth, height: window.innerHeight });
  const [cardHeight, setCardHeight] = useState(220);
  const cardRef = useRef<HTMLDivElement>(null);
  const step = steps[index];
  const last = index === steps.length - 1;
  const isArrived = arrived.has(step.id) || (last && connected_songs !== null);
  const actionDone = !step.done || isArrived;
  const target = isArrived && step.arrived_place ? step.arrived_place : step.place;
  // Each place is brought into view once, when its card first points at it.
  const scrolledTo = useRef<Place | undefined>(undefined);

  const move = useCallback(
    (to: number, back = false) => {
      setSteppedBack(back);
      setIndex(Math.max(0, Math.min(to, steps.length - 1)));
    },
    [steps.length],
  );

  const check = useCallback(() => {
    setView((v) => (v.width === window.innerWidth && v.height === window.innerHeight ? v : { width: window.innerWidth, height: window.innerHeight }));
    const el = find_place(target, t);
    if (el && scrolledTo.current !== target) {
      scrolledTo.current = target;
      const r = el.getBoundingClientRect();
      if (r.top < 0 || r.bottom > window.innerHeight) el.scrollIntoView?.({ block: "center", inline: "nearest" });
    }
    const box = box_of(el);
    setPlace((held) => (same_box(held, box) ? held : box));
    if (!step.done) return;
    const world = read_world();
    if (!step.done(world)) return;
    if (step.arrived) setArrived((s) => (s.has(step.id) ? s : new Set(s).add(step.id)));
    else if (!steppedBack) move(index + 1);
  }, [step, target, t, read_world, steppedBack, move, index]);

  useEffect(() => {
    check();
    const id = window.setInterval(check, MEASURE_MS);
    // A new window size may have pushed the place out of view again.
    const resized = () => {
      scrolledTo.current = undefined;
      check();
    };
    window.addEventListener("resize", resized);
    return () => {
      window.clearInterval(id);
      window.removeEventListener("resize", resized);
    };
  }, [check]);

  useLayoutEffect(() => {
    const h = cardRef.current?.offsetHeight;
    if (h && h !== cardHeight) setCardHeight(h);
  });

  useEffect(() => {
    if (hidden) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      onFinish("skipped");
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onFinish, hidden]);

  const next = () => {
    if (step.optional || actionDone) return move(index + 1);
    // The producer asked us to do the step's action: click the place for them.
    const el = find_place(step.place, t);
    if (el) el.click();
    if (!el || !step.arrived) move(index + 1);
  };

  const position = place_card(place, view, cardHeight);
  const title = isArrived && step.arrived ? step.arrived.title : step.title;
  const body = isArrived && step.arrived ? step.arrived.body : step.body;
  const primary = index === 0 ? "Start tour" : last ? "Finish" : step.optional ? "Skip for now" : "Next";

  return (
    <div className="tour-layer" hidden={hidden}>
      {place && <div className="tour-ring" style={ring_box(place)} aria-hidden="true" />}
      <div
        ref={cardRef}
        className={`tour-card spot-${position.spot}`}
        style={{ left: position.left, top: position.top, width: CARD_WIDTH }}
        role="dialog"
        aria-modal="false"
        aria-labelledby="tour-title"
        data-step={step.id}
      >
        <p className="tour-counter">{t("Tour · step {n} of {total}", { n: index + 1, total: steps.length })}</p>
        <h2 id="tour-title">{t(title)}</h2>
        <p>{t(body)}</p>
        {step.action && !actionDone && <p className="tour-action">{t(step.action)}</p>}
        {step.id === "projects" && connected_songs !== null && (
          <p className="tour-note" role="status">
            {connected_songs === 1
              ? t("Your folder is connected: 1 song is waiting for you when the tour ends.")
              : t("Your folder is connected: {n} songs are waiting for you when the tour ends.", { n: connected_songs })}
          </p>
        )}
        <div className="tour-buttons">
          {!last && (
            <button type="button" className="tour-skip" onClick={() => onFinish("skipped")}>
              {t("Skip tour")}
            </button>
          )}
          <span className="tour-spacer" />
          {index > 0 && !last && (
            <button type="button" onClick={() => move(index - 1, true)}>
              {t("Back")}
            </button>
          )}
          {last && connected_songs === null ? (
            <>
              <button type="button" onClick={() => onFinish("finished")}>
                {t("Later")}
              </button>
              <button type="button" className="primary" onClick={() => onFinish("connect")}>
                {t("Connect my music folder")}
              </button>
            </>
          ) : (
            <button type="button" className="primary" onClick={last ? () => onFinish("finished") : next}>
              {t(primary)}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
