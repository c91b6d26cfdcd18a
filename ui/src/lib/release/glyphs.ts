// Player glyphs and colours shared by the release preview and the release page, as inline SVG text.

export const PAGE_PALETTE = {
  signal: "#8578ff",
  signalDeep: "#6557d9",
  moment: "#e3b667",
  paper: "#d1e4fa",
  muted: "#a6b3c7",
  faintAa: "#9da7ba",
} as const;

const svg = (size: number, body: string) =>
  `<svg class="transport-icon" width="${size}" height="${size}" viewBox="0 0 16 16" aria-hidden="true" focusable="false">${body}</svg>`;

const fill = (d: string) => `<path fill="currentColor" d="${d}"/>`;
const stroke = (d: string) =>
  `<path fill="none" stroke="currentColor" stroke-width="1.2" stroke-linecap="round" stroke-linejoin="round" d="${d}"/>`;

const SPEAKER = fill("M2 6h2.5L8 3v10L4.5 10H2z");

export const GLYPHS = {
  play: svg(14, fill("M4.5 2.6c0-.8.9-1.3 1.6-.9l7.4 4.6c.6.4.6 1.3 0 1.7l-7.4 4.6c-.7.4-1.6-.1-1.6-.9z")),
  pause: svg(14, fill("M3.5 2h3v12h-3zM9.5 2h3v12h-3z")),
  previous: svg(14, fill("M2.5 2h2v12h-2zM14 2.5v11L5.5 8z")),
  next: svg(14, fill("M2 2.5v11L10.5 8zM11.5 2h2v12h-2z")),
  speakerFull: svg(16, SPEAKER + stroke("M10.5 6a2.8 2.8 0 0 1 0 4M12.5 4a5.6 5.6 0 0 1 0 8")),
  speakerHalf: svg(16, SPEAKER + stroke("M10.5 6a2.8 2.8 0 0 1 0 4")),
  speakerMuted: svg(16, SPEAKER + stroke("M10.5 6l4 4M14.5 6l-4 4")),
} as const;
