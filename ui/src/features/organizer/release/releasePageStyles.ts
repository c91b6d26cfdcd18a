// The release page's one style sheet: dark, the page palette, system font fallbacks only.
import { PAGE_PALETTE as P } from "../../../lib/release";

export const RELEASE_PAGE_STYLES = `
:root{color-scheme:dark;--signal:${P.signal};--signal-deep:${P.signalDeep};--moment:${P.moment};--paper:${P.paper};--muted:${P.muted};--faint:${P.faintAa};--strong:#f7fbff}
*{box-sizing:border-box}
body{margin:0;min-height:100vh;background:linear-gradient(180deg,#0b1020,#05060f);color:var(--paper);font:15px/1.5 "IBM Plex Sans",system-ui,-apple-system,"Segoe UI",sans-serif}
.backdrop{position:fixed;inset:0;background-size:cover;background-position:center;filter:blur(60px) brightness(.35);opacity:.6;z-index:-1}
.shell{max-width:1000px;margin:0 auto;padding:32px 20px 140px}
.card{background:rgba(13,16,32,.72);border:1px solid rgba(209,228,250,.12);border-radius:16px}
.hero{display:flex;gap:24px;align-items:center;padding:20px}
.cover{width:220px;height:220px;border-radius:12px;object-fit:cover;flex:none}
.cover--empty{display:grid;place-items:center;background:var(--signal-deep);color:var(--strong);font-size:72px;font-weight:600}
.kind{margin:0;color:var(--muted);text-transform:uppercase;letter-spacing:.08em;font-size:12px}
h1{margin:4px 0;color:var(--strong);font-size:34px;line-height:1.15;overflow-wrap:anywhere}
.artist{margin:0;color:var(--paper)}
.meta,.time-readout,.number,.mark b,.lv-time,.np-seek{font-family:"IBM Plex Mono",ui-monospace,Menlo,Consolas,monospace}
.meta{margin:8px 0 0;color:var(--faint);font-size:13px}
.notes{white-space:pre-wrap;color:var(--muted);margin:20px 4px}
.listening{display:flex;gap:16px;align-items:center;margin:20px 0 8px}
button{font:inherit;color:inherit;cursor:pointer}
#play-album{background:var(--signal);color:#05060f;border:0;border-radius:999px;padding:8px 18px;font-weight:600}
#playback-status{min-height:1.5em;color:var(--muted);margin:8px 4px}
.tracks{list-style:none;margin:0;padding:8px}
.track{display:grid;grid-template-columns:40px 32px minmax(0,1fr) minmax(0,2fr);gap:12px;align-items:center;padding:10px;border-radius:10px}
.track.is-current{background:rgba(133,120,255,.1)}
.play{width:36px;height:36px;border-radius:50%;border:1px solid rgba(209,228,250,.2);background:transparent;display:grid;place-items:center}
.play.is-playing{background:var(--signal);color:#05060f}
.number{color:var(--faint)}
.track-title{color:var(--strong);overflow-wrap:anywhere}
.credit{display:block;color:var(--faint);font-size:12px}
.track-notes{margin:4px 0 0;color:var(--muted);font-size:13px;white-space:pre-wrap}
.waveform-body{display:flex;gap:8px;align-items:center}
.waveform{flex:1;height:44px;width:100%;cursor:pointer}
.time-readout{font-size:12px;color:var(--faint);white-space:nowrap}
.time-readout b{color:var(--paper);font-weight:500}.time-readout i{font-style:normal}.time-readout i::before{content:" / "}
.track-tools,.marks{grid-column:3/-1}
.ab{background:transparent;border:1px solid rgba(209,228,250,.2);border-radius:999px;padding:2px 10px;font-size:12px}
.ab[aria-pressed=true]{border-color:var(--moment);color:var(--moment)}
.marks{list-style:none;margin:0;padding:0;display:flex;flex-wrap:wrap;gap:6px}
.mark{background:rgba(227,182,103,.1);border:0;border-radius:6px;padding:2px 8px;font-size:12px;text-align:left;white-space:pre-wrap}
.mark b{color:var(--moment);font-weight:500}
footer{margin-top:28px;color:var(--faint);font-size:13px;text-align:center}
footer a{color:var(--paper)}
.transport-icon{display:block}
.now-playing{position:fixed;left:50%;bottom:16px;transform:translateX(-50%);width:calc(100% - 24px);max-width:960px;display:flex;gap:12px;align-items:center;padding:10px 14px;background:rgba(13,16,32,.92);border:1px solid rgba(209,228,250,.14);border-radius:14px;animation:arrive .25s ease-out}
.now-playing[hidden],.listening-view[hidden],.np-volume-pop[hidden]{display:none}
@keyframes arrive{from{transform:translate(-50%,12px);opacity:0}}
@media (prefers-reduced-motion:reduce){.now-playing{animation:none}}
.np-cover{width:40px;height:40px;border-radius:8px;object-fit:cover}
.np-cover--empty{display:grid;place-items:center;background:var(--signal-deep)}
.np-controls{display:flex;gap:4px}
.np-controls button,.np-volume,.np-focus{background:transparent;border:0;padding:6px;border-radius:8px}
.np-identity{display:flex;flex-direction:column;min-width:0;flex:1}
.np-identity strong,.np-identity span{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.np-identity span{color:var(--muted);font-size:13px}
.np-seek{display:flex;gap:8px;align-items:center;font-size:12px;flex:2}
.np-seek input{flex:1;accent-color:var(--signal)}
.np-volume-wrap{position:relative}
.np-volume.is-muted{color:var(--faint)}
.np-volume-pop{position:absolute;bottom:44px;right:0;padding:10px;background:#0d1020;border:1px solid rgba(209,228,250,.14);border-radius:10px}
.listening-view{position:fixed;inset:0;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:12px;padding:24px;background:rgba(5,6,15,.96)}
.lv-close{position:absolute;top:16px;right:16px;background:transparent;border:0;font-size:20px}
.lv-cover{width:min(60vw,320px);height:min(60vw,320px);border-radius:16px;object-fit:cover}
.lv-waveform{width:min(90vw,720px);height:72px}
:focus-visible{outline:2px solid var(--signal);outline-offset:2px}
@media (max-width:620px){.hero{flex-direction:column;align-items:flex-start}.cover{width:100%;height:auto;aspect-ratio:1}.track{grid-template-columns:40px 28px minmax(0,1fr)}.waveform-wrap,.track-tools,.marks{grid-column:1/-1}.np-seek{display:none}}
`.trim();
