// Canvas drawing of the waveform view: the envelope, line and dot forms, markers, playhead, bars,
// minimap and ruler. Colours come from the page's style variables.
import { meter, reduceToBars, type Envelope } from "../analysis/waveformText";
import {
  columnFromDetail,
  columnFromEnvelope,
  drawingForm,
  levelFor,
  ticks,
  type ChannelDetail,
  type Column,
  type View,
} from "./model";

export interface Palette {
  signal: string;
  playback: string;
  lampRgb: string;
  wellRgb: string;
  paperStrong: string;
  moment: string;
  faintAa: string;
}

function cssVar(style: CSSStyleDeclaration, name: string, fallback: string): string {
  return style.getPropertyValue(name).trim() || fallback;
}

// Hex "#rrggbb" to "r, g, b" for the rgba() forms.
function rgbOf(hex: string): string {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex.trim());
  return m ? m.slice(1).map((h) => parseInt(h, 16)).join(", ") : "209, 228, 250";
}

export function readPalette(element: Element): Palette {
  const style = getComputedStyle(element);
  const signal = cssVar(style, "--signal", "#8578ff");
  const paper = cssVar(style, "--paper", "#d1e4fa");
  return {
    signal,
    playback: cssVar(style, "--playback", signal),
    lampRgb: cssVar(style, "--lamp-rgb", rgbOf(paper)),
    wellRgb: cssVar(style, "--well-rgb", rgbOf(cssVar(style, "--panel", "#0d1020"))),
    paperStrong: cssVar(style, "--paper-strong", paper),
    moment: cssVar(style, "--moment", "#e3b667"),
    faintAa: cssVar(style, "--faint-aa", cssVar(style, "--faint", "#9da7ba")),
  };
}

export interface Marker {
  id: string;
  fraction: number;
  emphasis: number;
}

export interface Scene {
  width: number; // CSS pixels
  height: number;
  ratio: number;
  view: View;
  progress: number;
  channels: Envelope[];
  detail: ChannelDetail[] | null;
  markers: Marker[];
}

// Per channel and device column: min, max, RMS (or line points for the sample forms).
export type Outline =
  | { form: "envelope"; columns: Column[][]; hasRms: boolean }
  | { form: "line" | "dots"; points: { x: number; v: number }[][] };

export function outlineOf(scene: Scene): Outline {
  const columnsPx = Math.max(1, Math.round(scene.width * scene.ratio));
  const { view, detail } = scene;
  if (detail && detail.length > 0) {
    const count = detail[0].samples.length;
    const onScreen = view.span * count;
    const form = drawingForm(scene.width, onScreen);
    if (form !== "envelope") {
      const from = Math.max(0, Math.floor(view.start * count));
      const to = Math.min(count, Math.ceil((view.start + view.span) * count) + 1);
      return {
        form,
        points: detail.map((ch) => {
          const pts: { x: number; v: number }[] = [];
          for (let i = from; i < to; i++) pts.push({ x: ((i / count - view.start) / view.span) * columnsPx, v: ch.samples[i] });
          return pts;
        }),
      };
    }
    const perColumn = onScreen / columnsPx;
    return {
      form: "envelope",
      hasRms: true,
      columns: detail.map((ch) => {
        const level = levelFor(ch.levels, perColumn);
        return Array.from({ length: columnsPx }, (_, c) => {
          const from = Math.floor(view.start * count + c * perColumn);
          return columnFromDetail(ch, from, Math.max(from + 1, Math.floor(view.start * count + (c + 1) * perColumn)), level);
        });
      }),
    };
  }
  return {
    form: "envelope",
    hasRms: scene.channels.length > 0 && scene.channels.every((c) => c.rms !== undefined),
    columns: scene.channels.map((env) =>
      Array.from({ length: columnsPx }, (_, c) =>
        columnFromEnvelope(env, view.start + (c / columnsPx) * view.span, view.start + ((c + 1) / columnsPx) * view.span),
      ),
    ),
  };
}

function drawLanes(ctx: CanvasRenderingContext2D, outline: Outline, h: number, ratio: number, colours: { peak: string; band: string; line: string }) {
  const lanes = outline.form === "envelope" ? outline.columns.length : outline.points.length;
  if (lanes === 0) return;
  const laneHeight = h / lanes;
  const half = Math.max(1, laneHeight / 2 - 3 * ratio);
  for (let lane = 0; lane < lanes; lane++) {
    const mid = lane * laneHeight + laneHeight / 2;
    const y = (v: number) => mid - Math.max(-1, Math.min(1, v)) * half;
    if (outline.form === "envelope") {
      const cols = outline.columns[lane];
      ctx.fillStyle = outline.hasRms ? colours.peak : colours.band;
      ctx.beginPath();
      cols.forEach((c, x) => (x === 0 ? ctx.moveTo(x, y(c.max)) : ctx.lineTo(x, y(c.max))));
      for (let x = cols.length - 1; x >= 0; x--) ctx.lineTo(x + 1, y(cols[x].min));
      ctx.closePath();
      ctx.fill();
      if (outline.hasRms) {
        ctx.fillStyle = colours.band;
        ctx.beginPath();
        cols.forEach((c, x) => {
          const top = Math.min(c.rms, Math.max(0, c.max));
          x === 0 ? ctx.moveTo(x, y(top)) : ctx.lineTo(x, y(top));
        });
        for (let x = cols.length - 1; x >= 0; x--) ctx.lineTo(x + 1, y(-Math.min(cols[x].rms, Math.max(0, -cols[x].min))));
        ctx.closePath();
        ctx.fill();
      }
    } else {
      const pts = outline.points[lane];
      ctx.strokeStyle = colours.line;
      ctx.fillStyle = colours.line;
      ctx.lineWidth = 1.5 * ratio;
      ctx.beginPath();
      pts.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x, y(p.v)) : ctx.lineTo(p.x, y(p.v))));
      ctx.stroke();
      if (outline.form === "dots") {
        for (const p of pts) {
          ctx.beginPath();
          ctx.arc(p.x, y(p.v), 1.75 * ratio, 0, Math.PI * 2);
          ctx.fill();
        }
      }
    }
  }
}

function clipped(ctx: CanvasRenderingContext2D, from: number, to: number, h: number, draw: () => void) {
  ctx.save();
  ctx.beginPath();
  ctx.rect(from, 0, to - from, h);
  ctx.clip();
  draw();
  ctx.restore();
}

export function drawEnvelopeView(ctx: CanvasRenderingContext2D, scene: Scene, outline: Outline, palette: Palette) {
  const { ratio, view } = scene;
  const w = Math.round(scene.width * ratio);
  const h = Math.round(scene.height * ratio);
  ctx.clearRect(0, 0, w, h);
  const lanes = outline.form === "envelope" ? outline.columns.length : outline.points.length;
  const laneHeight = h / Math.max(1, lanes);
  // The played part left of the playhead, the rest right of it: each pixel is filled once.
  const playX = ((scene.progress - view.start) / view.span) * w;
  const strip = Math.max(0, Math.min(w, playX));
  if (strip < w) {
    ctx.fillStyle = `rgba(${palette.lampRgb}, 0.1)`;
    for (let lane = 0; lane < lanes; lane++) ctx.fillRect(strip, lane * laneHeight + laneHeight / 2, w - strip, Math.max(1, ratio / 2));
    if (lanes === 2) {
      ctx.fillStyle = `rgba(${palette.wellRgb}, 0.72)`;
      ctx.fillRect(strip, laneHeight - ratio / 2, w - strip, ratio);
    }
    const unplayed = { peak: `rgba(${palette.lampRgb}, 0.3)`, band: `rgba(${palette.lampRgb}, 0.66)`, line: `rgba(${palette.lampRgb}, 0.66)` };
    clipped(ctx, strip, w, h, () => drawLanes(ctx, outline, h, ratio, unplayed));
  }
  if (strip > 0) {
    const played = { peak: withAlpha(palette.playback, 0.42), band: palette.playback, line: palette.playback };
    clipped(ctx, 0, strip, h, () => drawLanes(ctx, outline, h, ratio, played));
  }
  for (const m of scene.markers) {
    const x = ((m.fraction - view.start) / view.span) * w;
    if (x < 0 || x > w) continue;
    ctx.fillStyle = withAlpha(palette.playback, 0.24 + 0.76 * Math.max(0, Math.min(1, m.emphasis)));
    ctx.fillRect(x - 0.625 * ratio, 4 * ratio, 1.25 * ratio, h - 8 * ratio);
  }
  if (scene.progress > 0 && scene.progress < 1 && playX >= 0 && playX <= w) {
    ctx.fillStyle = palette.moment;
    ctx.fillRect(playX - 0.75 * ratio, 0, 1.5 * ratio, h);
  }
}

// Any CSS colour at an opacity, through the canvas's own parser.
function withAlpha(colour: string, alpha: number): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour.trim());
  if (m) return `rgba(${m.slice(1).map((x) => parseInt(x, 16)).join(", ")}, ${alpha})`;
  return colour;
}

export function drawBars(ctx: CanvasRenderingContext2D, scene: Scene, palette: Palette) {
  const { ratio } = scene;
  const w = Math.round(scene.width * ratio);
  const h = Math.round(scene.height * ratio);
  ctx.clearRect(0, 0, w, h);
  const points = scene.channels.length > 0 ? Math.min(...scene.channels.map((c) => c.min.length)) : 0;
  const count = Math.max(1, Math.floor(w / (3 * ratio)));
  const bars = points > 0 ? reduceToBars(scene.channels, 0, points, count) : [];
  const playX = scene.progress * w;
  bars.forEach((bar, i) => {
    const x = i * 3 * ratio;
    const level = meter(bar.peak, bar.rms);
    const height = Math.max(2 * ratio, level * (h - 5 * ratio));
    ctx.fillStyle = x <= playX && scene.progress > 0 ? palette.signal : `rgba(${palette.lampRgb}, 0.58)`;
    ctx.beginPath();
    if (typeof ctx.roundRect === "function") ctx.roundRect(x, h - height, 2 * ratio, height, [ratio, ratio, 0, 0]);
    else ctx.rect(x, h - height, 2 * ratio, height);
    ctx.fill();
  });
  if (scene.progress > 0 && scene.progress < 1) {
    ctx.fillStyle = palette.paperStrong;
    ctx.fillRect(playX - 0.75 * ratio, 0, 1.5 * ratio, h);
  }
}

export function drawMinimap(ctx: CanvasRenderingContext2D, width: number, height: number, ratio: number, channels: Envelope[], view: View, progress: number, palette: Palette) {
  const w = Math.round(width * ratio);
  const h = Math.round(height * ratio);
  ctx.clearRect(0, 0, w, h);
  const mid = h / 2;
  const columns = Array.from({ length: w }, (_, c) => {
    let lo = 0, hi = 0;
    for (const env of channels) {
      const col = columnFromEnvelope(env, c / w, (c + 1) / w);
      lo = Math.min(lo, col.min);
      hi = Math.max(hi, col.max);
    }
    return { lo, hi };
  });
  // One path per colour: a fill per column costs more than the rest of the frame together.
  const playedTo = progress * w;
  for (const played of [true, false]) {
    ctx.beginPath();
    columns.forEach(({ lo, hi }, x) => {
      if (x <= playedTo === played) ctx.rect(x, mid - hi * mid, 1, Math.max(1, (hi - lo) * mid));
    });
    ctx.fillStyle = played ? withAlpha(palette.playback, 0.6) : `rgba(${palette.lampRgb}, 0.5)`;
    ctx.fill();
  }
  const left = view.start * w;
  const boxWidth = Math.max(2 * ratio, view.span * w);
  ctx.fillStyle = `rgba(${palette.lampRgb}, 0.1)`;
  ctx.fillRect(left, 0, boxWidth, h);
  ctx.strokeStyle = `rgba(${palette.lampRgb}, 0.66)`;
  ctx.lineWidth = ratio;
  ctx.strokeRect(left + ratio / 2, ratio / 2, boxWidth - ratio, h - ratio);
}

export function drawRuler(ctx: CanvasRenderingContext2D, width: number, height: number, ratio: number, view: View, durationSec: number, palette: Palette) {
  const w = Math.round(width * ratio);
  const h = Math.round(height * ratio);
  ctx.clearRect(0, 0, w, h);
  ctx.font = `${10 * ratio}px "IBM Plex Mono", ui-monospace, monospace`;
  ctx.textBaseline = "top";
  for (const tick of ticks(view, durationSec, width)) {
    const x = tick.at * w;
    ctx.fillStyle = `rgba(${palette.lampRgb}, 0.35)`;
    ctx.fillRect(x, 0, ratio, 4 * ratio);
    const textWidth = ctx.measureText(tick.label).width;
    if (x + 2 * ratio + textWidth > w) continue;
    ctx.fillStyle = palette.faintAa;
    ctx.fillText(tick.label, x + 2 * ratio, 5 * ratio);
  }
}
