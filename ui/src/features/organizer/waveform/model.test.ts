import { describe, expect, it } from "vitest";
import { encodeWaveform } from "../analysis/waveformText";
import {
  buildLevels,
  clampView,
  columnFromDetail,
  drawingForm,
  follow,
  lengthOnScreen,
  levelFor,
  minimumSpan,
  sliderStep,
  spanForStep,
  storedEnvelope,
  ticks,
  zoomBy,
  WHOLE,
} from "./model";

describe("views", () => {
  it("zooms a 3-minute mix to 10 ms and no further; a 5 ms mix cannot zoom", () => {
    const min = minimumSpan(true, 180);
    let view = WHOLE;
    for (let i = 0; i < 40; i++) view = zoomBy(view, 2, 0.5, min);
    expect(view.span * 180).toBeCloseTo(0.01, 9);
    expect(minimumSpan(true, 0.005)).toBe(1);
    expect(zoomBy(WHOLE, 2, 0.5, minimumSpan(true, 0.005))).toEqual(WHOLE);
    expect(minimumSpan(true)).toBe(1 / 1024);
    expect(minimumSpan(false, 180)).toBe(1);
  });

  it("keeps the position under the anchor and clamps at the ends", () => {
    const zoomed = zoomBy({ start: 0.2, span: 0.4 }, 2, 0.25, 0.001);
    expect(zoomed.start + 0.25 * zoomed.span).toBeCloseTo(0.3, 12);
    expect(clampView({ start: 0.95, span: 0.1 }, 0.001)).toEqual({ start: 0.9, span: 0.1 });
    expect(clampView({ start: -1, span: 3 }, 0.001)).toEqual(WHOLE);
  });

  it("follows a playhead that left the view", () => {
    const view = { start: 0.2, span: 0.1 };
    expect(follow(view, 0.25, 0.001)).toBe(view);
    expect(follow(view, 0.6, 0.001).start).toBeCloseTo(0.59, 12);
  });

  it("maps the slider's 1000 steps to spans and back", () => {
    const min = minimumSpan(true, 180);
    expect(sliderStep(1, min)).toBe(0);
    expect(sliderStep(min, min)).toBe(1000);
    for (const step of [0, 1, 250, 999, 1000]) expect(sliderStep(spanForStep(step, min), min)).toBe(step);
  });
});

describe("drawing forms on 1000 pixels at ratio 1", () => {
  const samples = new Float32Array(6_000_000).map((_, i) => Math.sin(i / 7) * ((i % 5000) / 5000));
  const levels = buildLevels(samples);

  it.each([
    [100, "dots", null],
    [900, "line", null],
    [10_000, "envelope", null],
    [5_000_000, "envelope", 4096],
  ])("%d samples on screen: %s, from level %s", (onScreen, form, block) => {
    expect(drawingForm(1000, onScreen)).toBe(form);
    if (form === "envelope") expect(levelFor(levels, onScreen / 1000)?.block ?? null).toBe(block);
  });

  it("builds levels that agree with a brute-force pass", () => {
    const data = Float32Array.from({ length: 70_001 }, () => Math.random() * 2 - 1);
    const built = buildLevels(data);
    expect(built.map((l) => [l.block, l.min.length])).toEqual([
      [16, 4376],
      [256, 274],
      [4096, 18],
    ]);
    for (const level of built) {
      for (const b of [0, 7, level.min.length - 1]) {
        const slice = data.subarray(b * level.block, (b + 1) * level.block);
        expect(level.min[b]).toBe(Math.min(...slice));
        expect(level.max[b]).toBe(Math.max(...slice));
        if (level.block === 16 || b < level.min.length - 1) {
          expect(level.meanSquare[b]).toBeCloseTo(slice.reduce((s, v) => s + v * v, 0) / slice.length, 5);
        }
      }
    }
    const detail = { samples: data, levels: built };
    const column = columnFromDetail(detail, 4096, 8192, levelFor(built, 4096));
    const slice = data.subarray(4096, 8192);
    expect(column.max).toBe(Math.max(...slice));
    expect(column.rms).toBeCloseTo(Math.sqrt(slice.reduce((s, v) => s + v * v, 0) / slice.length), 5);
  });
});

describe("envelope sources", () => {
  it("draws a peaks-only mix as a symmetric envelope without RMS", () => {
    expect(storedEnvelope({ peaks: [0.5, 1] })).toEqual([{ min: [-0.5, -1], max: [0.5, 1] }]);
  });

  it("takes the channels first, then the older forms", () => {
    const text = encodeWaveform({ min: [-1, 0], max: [1, 0], rms: [0.5, 0] });
    expect(storedEnvelope({ waveformChannels: [text, text], waveformPoints: 2, peaks: [1] })).toHaveLength(2);
    expect(storedEnvelope({ waveformChannels: ["bad"], waveformPoints: 2, waveform: text })[0].rms).toHaveLength(2);
    expect(storedEnvelope({ waveformMin: [-0.1], waveformMax: [0.2], peaks: [1] })).toEqual([{ min: [-0.1], max: [0.2] }]);
  });
});

describe("ruler and length", () => {
  it("labels a 2-second view with 0.2-second ticks", () => {
    const labels = ticks({ start: 0.5, span: 0.1 }, 20, 1000).map((t) => t.label);
    expect(labels).toContain("0:11.2");
    expect(labels[0]).toBe("0:10.0");
    expect(labels).toHaveLength(11);
  });

  it.each([
    [1, 180, "3:00"],
    [0.1, 180, "18 s"],
    [0.01, 180, "1.8 s"],
    [0.0001, 180, "18 ms"],
    [1e-9, 180, "1 ms"],
    [0.25, undefined, "4x"],
  ])("span %d of %ds reads %s", (span, duration, text) => expect(lengthOnScreen(span, duration)).toBe(text));
});
