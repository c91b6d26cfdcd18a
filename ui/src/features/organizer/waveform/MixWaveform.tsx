// One mix's waveform: the stored envelope on a canvas with playhead and comment markers, seeking by
// pointer and keys, and (in the Organizer) zooming down to single samples read from the mix's audio.
import "./MixWaveform.css";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useT } from "../../../lib/i18n";
import { longClock } from "../../../lib/release";
import { channelsOf, decodeForDetail } from "../analysis/decode";
import { drawBars, drawEnvelopeView, drawMinimap, drawRuler, outlineOf, readPalette, type Marker, type Outline, type Palette } from "./draw";
import {
  buildLevels,
  centreOn,
  clampView,
  follow,
  lengthOnScreen,
  loadDetail,
  minimumSpan,
  panBy,
  sliderStep,
  spanForStep,
  storedEnvelope,
  zoomBy,
  WHOLE,
  type ChannelDetail,
  type EnvelopeSource,
  type View,
} from "./model";

export interface MixWaveformProps extends EnvelopeSource {
  progress: number;
  onSeek?: (fraction: number) => void;
  animate?: boolean;
  markers?: Marker[];
  durationSec?: number;
  showZoomControls?: boolean;
  label?: string;
  variant?: "envelope" | "bars";
  detailKey?: string;
  loadAudio?: () => Promise<Uint8Array | ArrayBuffer | null | undefined>;
  sampleRate?: number;
  controls?: ReactNode;
}

type DetailState = { status: "idle" } | { status: "loading" } | { status: "failed" } | { status: "ready"; detail: ChannelDetail[] };

const clamp01 = (v: number) => Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));
const MISSING_AUDIO = "The mix's audio file is not available.";

async function readDetail(load: NonNullable<MixWaveformProps["loadAudio"]>, sampleRate?: number): Promise<ChannelDetail[]> {
  const bytes = await load();
  if (!bytes) throw new Error(MISSING_AUDIO);
  const buffer = await decodeForDetail(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes), sampleRate);
  return channelsOf(buffer)
    .slice(0, 2)
    .map((samples) => ({ samples, levels: buildLevels(samples) }));
}

// Size of an element in CSS pixels, kept current.
function useSize(ref: React.RefObject<HTMLElement | null>) {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const update = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    update();
    const observer = new ResizeObserver(update);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

// Colours are read again when the theme, mode or contrast of the document changes.
function usePalette(): Palette | null {
  const [palette, setPalette] = useState<Palette | null>(null);
  useEffect(() => {
    const root = document.documentElement;
    const update = () => setPalette(readPalette(root));
    update();
    const observer = new MutationObserver(update);
    observer.observe(root, { attributes: true, attributeFilter: ["data-tavrin-theme", "data-tavrin-mode", "data-tavrin-contrast"] });
    return () => observer.disconnect();
  }, []);
  return palette;
}

function sizeCanvas(canvas: HTMLCanvasElement, width: number, height: number, ratio: number) {
  const w = Math.round(width * ratio);
  const h = Math.round(height * ratio);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  return canvas.getContext("2d");
}

export function MixWaveform(props: MixWaveformProps) {
  const t = useT();
  const { onSeek, durationSec, variant = "envelope", detailKey, loadAudio, sampleRate, markers = [] } = props;
  const zoomable = (props.showZoomControls ?? true) && variant === "envelope";
  const progress = clamp01(props.progress);
  const channels = useMemo(
    () => storedEnvelope(props),
    [props.peaks, props.waveformChannels, props.waveformPoints, props.waveform, props.waveformMin, props.waveformMax],
  );
  const minSpan = minimumSpan(zoomable, durationSec);
  const [view, setView] = useState<View>(WHOLE);
  const [following, setFollowing] = useState(true);
  const [detail, setDetail] = useState<DetailState>({ status: "idle" });
  const [hover, setHover] = useState<number | null>(null);
  const wrapRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const miniRef = useRef<HTMLCanvasElement>(null);
  const rulerRef = useRef<HTMLCanvasElement>(null);
  const outlineCache = useRef<{ key: unknown[]; outline: Outline } | null>(null);
  const size = useSize(wrapRef);
  const palette = usePalette();
  const ratio = Math.min(3, typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1);
  const zoomed = view.span < 1;

  const setClamped = useCallback((next: View) => setView(clampView(next, minSpan)), [minSpan]);

  // The view follows the playhead while following is on.
  useEffect(() => {
    if (following && zoomed) setView((v) => follow(v, progress, minSpan));
  }, [following, zoomed, progress, minSpan]);

  // Sample detail only while zoomed; leaving the zoom drops it.
  useEffect(() => {
    if (!zoomed || !detailKey || !loadAudio) {
      setDetail({ status: "idle" });
      return;
    }
    let live = true;
    setDetail((d) => (d.status === "ready" ? d : { status: "loading" }));
    loadDetail(detailKey, () => readDetail(loadAudio, sampleRate)).then(
      (ready) => live && setDetail({ status: "ready", detail: ready }),
      () => live && setDetail({ status: "failed" }),
    );
    return () => {
      live = false;
    };
  }, [zoomed, detailKey, loadAudio, sampleRate]);

  const readyDetail = detail.status === "ready" ? detail.detail : null;

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !palette || size.width === 0) return;
    const ctx = sizeCanvas(canvas, size.width, size.height, ratio);
    if (!ctx) return;
    const scene = { width: size.width, height: size.height, ratio, view, progress, channels, detail: readyDetail, markers };
    if (variant === "bars") {
      drawBars(ctx, { ...scene, view: WHOLE }, palette);
      return;
    }
    const key = [channels, readyDetail, view.start, view.span, size.width, size.height, ratio];
    const cached = outlineCache.current;
    const outline = cached && cached.key.every((k, i) => k === key[i]) ? cached.outline : outlineOf(scene);
    outlineCache.current = { key, outline };
    drawEnvelopeView(ctx, scene, outline, palette);
  }, [palette, size, ratio, view, progress, channels, readyDetail, markers, variant]);

  useEffect(() => {
    const mini = miniRef.current;
    if (!mini || !palette || !zoomed) return;
    const ctx = sizeCanvas(mini, mini.clientWidth, mini.clientHeight, ratio);
    if (ctx) drawMinimap(ctx, mini.clientWidth, mini.clientHeight, ratio, channels, view, progress, palette);
  }, [palette, zoomed, channels, view, progress, ratio, size.width]);

  useEffect(() => {
    const ruler = rulerRef.current;
    if (!ruler || !palette || !durationSec) return;
    const ctx = sizeCanvas(ruler, ruler.clientWidth, ruler.clientHeight, ratio);
    if (ctx) drawRuler(ctx, ruler.clientWidth, ruler.clientHeight, ratio, view, durationSec, palette);
  }, [palette, view, durationSec, ratio, size.width]);

  const seek = useCallback(
    (fraction: number) => {
      if (!onSeek) return;
      onSeek(clamp01(fraction));
      setFollowing(true);
    },
    [onSeek],
  );

  const anchor = () => {
    const at = (progress - view.start) / view.span;
    return at >= 0 && at <= 1 ? at : 0.5;
  };
  const zoomIn = () => setClamped(zoomBy(view, 2, anchor(), minSpan));
  const zoomOut = () => setClamped(zoomBy(view, 0.5, anchor(), minSpan));
  const whole = () => setView(WHOLE);

  const fractionAt = (clientX: number) => {
    const rect = canvasRef.current!.getBoundingClientRect();
    return view.start + ((clientX - rect.left) / Math.max(1, rect.width)) * view.span;
  };

  const drag = useRef<{ x: number; start: View; moved: boolean } | null>(null);
  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    (e.target as Element).setPointerCapture?.(e.pointerId);
    if (zoomed) drag.current = { x: e.clientX, start: view, moved: false };
    else if (onSeek) {
      drag.current = { x: e.clientX, start: view, moved: true };
      seek(fractionAt(e.clientX));
    }
  };
  const onPointerMove = (e: React.PointerEvent) => {
    if (onSeek && durationSec) setHover(fractionAt(e.clientX));
    const d = drag.current;
    if (!d) return;
    if (!zoomed) {
      seek(fractionAt(e.clientX));
      return;
    }
    const dx = e.clientX - d.x;
    if (!d.moved && Math.abs(dx) < 4) return;
    d.moved = true;
    setFollowing(false);
    setClamped(panBy(d.start, -dx / Math.max(1, canvasRef.current!.clientWidth), minSpan));
  };
  const onPointerUp = (e: React.PointerEvent) => {
    const d = drag.current;
    drag.current = null;
    if (d && zoomed && !d.moved) seek(fractionAt(e.clientX));
  };

  // Wheel needs a non-passive listener to keep the page from scrolling while zooming.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !zoomable) return;
    const onWheel = (e: WheelEvent) => {
      const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? canvas.clientWidth : 1;
      const rect = canvas.getBoundingClientRect();
      if (e.ctrlKey || e.metaKey) {
        e.preventDefault();
        const a = (e.clientX - rect.left) / Math.max(1, rect.width);
        setView((v) => clampView(zoomBy(v, Math.exp(-e.deltaY * unit * 0.0025), a, minSpan), minSpan));
        return;
      }
      const horizontal = e.deltaX !== 0 ? e.deltaX : e.shiftKey ? e.deltaY : 0;
      if (horizontal !== 0) {
        e.preventDefault();
        setFollowing(false);
        setView((v) => (v.span < 1 ? panBy(v, (horizontal * unit) / Math.max(1, rect.width), minSpan) : v));
      }
    };
    canvas.addEventListener("wheel", onWheel, { passive: false });
    return () => canvas.removeEventListener("wheel", onWheel);
  }, [zoomable, minSpan]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    const step = 0.05 * view.span;
    if (zoomable && (e.key === "+" || e.key === "=")) zoomIn();
    else if (zoomable && (e.key === "-" || e.key === "_")) zoomOut();
    else if (zoomable && e.key === "0") whole();
    else if (zoomable && e.shiftKey && (e.key === "ArrowRight" || e.key === "ArrowLeft")) {
      setFollowing(false);
      setClamped(panBy(view, e.key === "ArrowRight" ? 0.25 : -0.25, minSpan));
    } else if (onSeek && e.key === "ArrowRight") seek(progress + step);
    else if (onSeek && e.key === "ArrowLeft") seek(progress - step);
    else if (onSeek && e.key === "Home") seek(0);
    else if (onSeek && e.key === "End") seek(1);
    else return;
    e.preventDefault();
  };

  const onMinimap = (e: React.PointerEvent) => {
    if (e.type === "pointermove" && e.buttons !== 1) return;
    const rect = (e.currentTarget as Element).getBoundingClientRect();
    setFollowing(false);
    setClamped(centreOn(view, (e.clientX - rect.left) / Math.max(1, rect.width), minSpan));
  };

  const length = lengthOnScreen(view.span, durationSec);
  const accessible = onSeek
    ? {
        role: "slider",
        "aria-valuemin": 0,
        "aria-valuemax": 100,
        "aria-valuenow": Math.round(progress * 100),
        "aria-label": props.label ?? t("Playback position, {length} on screen", { length }),
      }
    : { role: "img", "aria-label": props.label ?? t("Waveform, {length} on screen", { length }) };

  return (
    <div className={`mix-waveform mix-waveform--${variant}`}>
      {zoomable && (
        <div className="mix-waveform__bar">
          {zoomed && <canvas ref={miniRef} className="mix-waveform__minimap" onPointerDown={onMinimap} onPointerMove={onMinimap} aria-hidden="true" />}
          <span className="mix-waveform__status" role="status">
            {detail.status === "loading" ? t("Reading samples") : detail.status === "failed" ? t("Detail unavailable") : ""}
          </span>
          {props.controls}
          <div className="mix-waveform__zoom">
            <button
              type="button"
              className="mix-waveform__toggle"
              onClick={zoomed ? whole : zoomIn}
              disabled={minSpan >= 1}
              title={zoomed ? t("Show the whole mix (0)") : t("Zoom in. Ctrl or ⌘ + scroll zooms where you point.")}
              aria-label={zoomed ? t("Show the whole mix (0)") : t("Zoom in. Ctrl or ⌘ + scroll zooms where you point.")}
            >
              {zoomed ? "⤢" : "⌕"}
            </button>
            <button type="button" onClick={zoomOut} disabled={!zoomed} title={t("Zoom out (−)")} aria-label={t("Zoom out (−)")}>
              −
            </button>
            <input
              type="range"
              min={0}
              max={1000}
              step={1}
              value={sliderStep(view.span, minSpan)}
              disabled={minSpan >= 1}
              aria-label={t("Zoom")}
              onChange={(e) => setClamped({ start: view.start + (view.span - spanForStep(Number(e.target.value), minSpan)) / 2, span: spanForStep(Number(e.target.value), minSpan) })}
            />
            <button
              type="button"
              onClick={zoomIn}
              disabled={view.span <= minSpan}
              title={t("Zoom in (+). Ctrl or ⌘ + scroll zooms where you point.")}
              aria-label={t("Zoom in (+). Ctrl or ⌘ + scroll zooms where you point.")}
            >
              +
            </button>
            <span className="mix-waveform__length" title={t("Length of the mix on screen")}>
              {length}
            </span>
          </div>
        </div>
      )}
      <div ref={wrapRef} className="mix-waveform__canvas-wrap">
        <canvas
          ref={canvasRef}
          className="mix-waveform__canvas"
          tabIndex={0}
          {...accessible}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerLeave={() => setHover(null)}
          onKeyDown={onKeyDown}
        />
        {hover !== null && durationSec ? (
          <span className="mix-waveform__hover" style={{ left: `${((hover - view.start) / view.span) * 100}%` }}>
            {longClock(hover * durationSec)}
          </span>
        ) : null}
      </div>
      {zoomable && durationSec ? <canvas ref={rulerRef} className="mix-waveform__ruler" aria-hidden="true" /> : null}
    </div>
  );
}
