// Organizer tests that render mix cards in jsdom: their waveforms need a ResizeObserver and a
// canvas, which jsdom lacks, so both become stand-ins that draw nothing.
import { beforeAll } from "vitest";

export function stubWaveformDrawing(): void {
  beforeAll(() => {
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    HTMLCanvasElement.prototype.getContext = (() => null) as never;
  });
}
