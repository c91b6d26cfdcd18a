// "index.html" of a release: one self-contained document for listeners. Every release, track and
// comment text goes through escapeHtml; the page loads nothing but its own media and cover.
import { countWithWord, DEFAULT_RELEASE_NAME, GLYPHS, longClock, playsAsWhole, typeLabel } from "../../../lib/release";
import { escapeHtml, pageWaveformLevels, type PortableTrack, type ReleaseFields } from "./packageTexts";
import { PLAYER_SCRIPT } from "./player";
import { RELEASE_PAGE_STYLES } from "./releasePageStyles";

export const PRODUCT_SITE = "https://tavrin.studio";

export interface PageOptions {
  coverUrl?: string | null;
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

export function releasePageMetaTags(title: string, artist: string, kind: string, count: number, coverUrl?: string | null): string {
  const countText = `${count} ${count === 1 ? "track" : "tracks"}`;
  const description = artist ? `${kind} by ${artist} · ${countText}` : `${kind} · ${countText}`;
  const image = coverUrl && /^https?:\/\//.test(coverUrl) ? escapeHtml(coverUrl) : null;
  const lines = [
    `<meta property="og:type" content="music.album">`,
    `<meta property="og:site_name" content="Tavrin">`,
    `<meta property="og:title" content="${title}">`,
    `<meta property="og:description" content="${escapeHtml(description)}">`,
    ...(image ? [`<meta property="og:image" content="${image}">`, `<meta property="og:image:alt" content="${title} cover">`] : []),
    `<meta name="twitter:card" content="summary">`,
    `<meta name="twitter:title" content="${title}">`,
    `<meta name="twitter:description" content="${escapeHtml(description)}">`,
    ...(image ? [`<meta name="twitter:image" content="${image}">`] : []),
  ];
  return lines.map((l) => `  ${l}`).join("\n");
}

function yearOf(date: string): string {
  if (!date.trim()) return "";
  const parsed = new Date(`${date.trim()}T12:00:00`);
  return Number.isNaN(parsed.getTime()) ? "" : String(parsed.getFullYear());
}

function marksOf(track: PortableTrack) {
  return (track.timedComments ?? [])
    .filter((c) => c.text.trim() !== "" && Number.isFinite(c.timeSec) && c.timeSec >= 0)
    .map((c, order) => ({ c, order }))
    .sort((a, b) => a.c.timeSec - b.c.timeSec || a.order - b.order)
    .map(({ c }) => c);
}

function volumeOf(v: number): number {
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
}

function trackItem(track: PortableTrack, m: number): string {
  const id = `audio-${m}`;
  const t = escapeHtml(track.title);
  const source = escapeHtml(track.audioUrl ?? `audio/${encodeURIComponent(track.audioFileName)}`);
  const wave = pageWaveformLevels(track);
  const marks = marksOf(track);
  const duration = track.durationSec;
  const markFractions =
    Number.isFinite(duration) && duration > 0 && marks.length > 0
      ? marks.map((c) => Math.min(1, c.timeSec / duration).toFixed(4)).join(",")
      : "";
  const alt = track.alternate;
  const altLabel = alt ? escapeHtml(alt.label) : "";
  const altWave = alt ? pageWaveformLevels(alt) : null;
  const altSource = alt ? escapeHtml(alt.audioUrl ?? `audio/${encodeURIComponent(alt.audioFileName)}`) : "";
  return [
    `<li class="track">`,
    `<button class="play" type="button" aria-label="Play ${t}" data-audio="${id}">${GLYPHS.play}</button>`,
    `<span class="number">${twoDigits(m + 1)}</span>`,
    `<div class="track-identity"><span class="track-title">${t}</span>`,
    track.credit ? `<span class="credit">${escapeHtml(track.credit)}</span>` : "",
    track.notes ? `<p class="track-notes">${escapeHtml(track.notes)}</p>` : "",
    `</div>`,
    `<div class="waveform-wrap"><div class="waveform-body">`,
    `<canvas class="waveform" data-waveform-for="${id}" data-waveform="${wave.data}" data-waveform-kind="${wave.kind}"`,
    markFractions ? ` data-marks="${markFractions}"` : "",
    ` role="slider" tabindex="0" aria-label="Seek ${t}" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"></canvas>`,
    `<span class="time-readout"><b data-elapsed-for="${id}">0:00</b><i>${longClock(duration)}</i></span>`,
    `</div></div>`,
    alt
      ? `<div class="track-tools"><button class="ab" type="button" data-ab-for="${id}" aria-pressed="false" title="Switch to ${altLabel} at the same moment">${altLabel}</button></div>`
      : "",
    marks.length > 0
      ? `<ol class="marks" aria-label="Notes on ${t}">${marks
          .map((c) => `<li><button class="mark" type="button" data-seek-audio="${id}" data-seek-time="${c.timeSec}"><b>${longClock(c.timeSec)}</b> ${escapeHtml(c.text.trim())}</button></li>`)
          .join("")}</ol>`
      : "",
    `<audio id="${id}" preload="metadata" data-volume="${volumeOf(track.volume)}" data-title="${t}" src="${source}"`,
    alt ? ` data-alt-src="${altSource}" data-alt-waveform="${altWave!.data}" data-alt-waveform-kind="${altWave!.kind}"` : "",
    `></audio>`,
    `</li>`,
  ].join("");
}

export function releasePageHtml(release: ReleaseFields, tracks: readonly PortableTrack[], options: PageOptions = {}): string {
  const title = escapeHtml(release.name.trim() || DEFAULT_RELEASE_NAME);
  const artist = escapeHtml(release.artist.trim());
  const kind = typeLabel(release.releaseType);
  const shared = tracks.some((t) => t.audioUrl);
  const total = tracks.reduce((s, t) => s + (Number.isFinite(t.durationSec) ? t.durationSec : 0), 0);
  const meta = [countWithWord(tracks.length, "track"), total > 0 ? longClock(total) : "", yearOf(release.releaseDate)].filter(Boolean).join(" · ");
  const cover = options.coverUrl ? escapeHtml(options.coverUrl) : "";
  const album = playsAsWhole(release.releaseType, tracks.length);
  const notes = release.notes.trim();
  const initial = "T";

  const head = [
    `<!doctype html>`,
    `<html lang="en">`,
    `<head>`,
    `  <meta charset="utf-8">`,
    `  <meta name="viewport" content="width=device-width, initial-scale=1">`,
    `  <title>${artist ? `${title} · ${artist}` : title}</title>`,
    ...(shared ? [releasePageMetaTags(title, artist, kind, tracks.length, options.coverUrl)] : []),
    `  <style>${RELEASE_PAGE_STYLES}</style>`,
    `</head>`,
  ];
  const body = [
    `<body>`,
    cover ? `<div class="backdrop" aria-hidden="true" style="background-image:url('${cover}')"></div>` : "",
    `<main class="shell">`,
    `<section class="card hero">`,
    cover ? `<img class="cover" src="${cover}" alt="${title} cover">` : `<div class="cover cover--empty" aria-label="No cover art">${initial}</div>`,
    `<div class="hero-text"><p class="kind">${kind}</p><h1>${title}</h1>`,
    artist ? `<p class="artist">${artist}</p>` : "",
    `<p class="meta">${escapeHtml(meta)}</p></div>`,
    `</section>`,
    notes ? `<p class="notes">${escapeHtml(notes)}</p>` : "",
    album
      ? `<div class="listening"><button id="play-album" type="button">Play album</button><label><input id="auto-next" type="checkbox" checked> Auto-play next track</label></div>`
      : "",
    `<p id="playback-status" role="status">${album ? "Listen in track order." : ""}</p>`,
    `<ol class="card tracks">${tracks.map(trackItem).join("")}</ol>`,
    `<footer>Made with <a href="${PRODUCT_SITE}" rel="noopener">Tavrin</a></footer>`,
    `</main>`,
    `<aside id="now-playing" class="now-playing" aria-label="Now playing" hidden>`,
    cover ? `<img class="np-cover" src="${cover}" alt="">` : `<span class="np-cover np-cover--empty">${initial}</span>`,
    `<div class="np-controls">`,
    album ? `<button id="np-prev" type="button" aria-label="Previous track">${GLYPHS.previous}</button>` : "",
    `<button id="np-toggle" type="button" aria-label="Play">${GLYPHS.play}</button>`,
    album ? `<button id="np-next" type="button" aria-label="Next track">${GLYPHS.next}</button>` : "",
    `</div>`,
    `<div class="np-identity"><strong id="np-title"></strong><span>${artist || title}</span></div>`,
    `<div class="np-seek"><span id="np-elapsed">0:00</span><input id="np-range" type="range" min="0" max="1000" step="1" value="0" aria-label="Seek"><span id="np-duration">0:00</span></div>`,
    `<div class="np-volume-wrap"><button id="np-volume" class="np-volume" type="button" aria-label="Volume" aria-expanded="false" aria-controls="np-volume-pop" title="Volume">${GLYPHS.speakerFull}</button>`,
    `<div id="np-volume-pop" class="np-volume-pop" hidden><input id="np-volume-range" type="range" min="0" max="100" value="100" aria-label="Volume"></div></div>`,
    `<button id="np-focus" class="np-focus" type="button" aria-label="Open listening view" title="Listening view">⤢</button>`,
    `</aside>`,
    `<div id="listening-view" class="listening-view" role="dialog" aria-modal="true" aria-label="Listening view" hidden>`,
    `<button id="lv-close" class="lv-close" type="button" aria-label="Close listening view">✕</button>`,
    cover ? `<img class="lv-cover" src="${cover}" alt="${title} cover">` : `<div class="lv-cover cover--empty">${initial}</div>`,
    `<p class="kind">${kind} · ${title}</p>`,
    `<h2 id="lv-title"></h2>`,
    artist ? `<p class="artist">${artist}</p>` : "",
    `<canvas id="lv-waveform" class="waveform lv-waveform" role="slider" tabindex="0" aria-label="Seek" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"></canvas>`,
    `<p class="lv-time"><span id="lv-elapsed">0:00</span> / <span id="lv-duration">0:00</span></p>`,
    `</div>`,
    `<script>${PLAYER_SCRIPT.replace(/<\/script/gi, "<\\/script")}</script>`,
    `</body>`,
    `</html>`,
  ];
  return `${head.join("\n")}\n${body.filter(Boolean).join("\n")}\n`;
}
