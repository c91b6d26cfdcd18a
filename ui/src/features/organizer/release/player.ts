// The release page's player. `startPlayer` is inlined into the page as its compiled text, so it must
// stay self-contained: no imports, no names from outside its own body. It reads everything from the
// page's attributes and writes outside text only as text.

export function startPlayer(doc: Document, win: Window): void {
  const ICON_PLAY = doc.querySelector(".play")?.innerHTML ?? "";
  const ICON_PAUSE =
    '<svg class="transport-icon" width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false"><path fill="currentColor" d="M3.5 2h3v12h-3zM9.5 2h3v12h-3z"/></svg>';
  const speaker = (body: string) =>
    `<svg class="transport-icon" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" focusable="false"><path fill="currentColor" d="M2 6h2.5L8 3v10L4.5 10H2z"/><path fill="none" stroke="currentColor" stroke-width="1.2" stroke-linecap="round" stroke-linejoin="round" d="${body}"/></svg>`;
  const SPEAKERS = { full: speaker("M10.5 6a2.8 2.8 0 0 1 0 4M12.5 4a5.6 5.6 0 0 1 0 8"), half: speaker("M10.5 6a2.8 2.8 0 0 1 0 4"), muted: speaker("M10.5 6l4 4M14.5 6l-4 4") };

  const audios = Array.from(doc.querySelectorAll<HTMLAudioElement>("audio[id^='audio-']"));
  const byId = (id: string | null) => audios.find((a) => a.id === id) ?? null;
  const status = doc.getElementById("playback-status");
  const albumButton = doc.getElementById("play-album");
  const autoNext = doc.getElementById("auto-next") as HTMLInputElement | null;
  const bar = doc.getElementById("now-playing");
  const npTitle = doc.getElementById("np-title");
  const npToggle = doc.getElementById("np-toggle");
  const npRange = doc.getElementById("np-range") as HTMLInputElement | null;
  const npElapsed = doc.getElementById("np-elapsed");
  const npDuration = doc.getElementById("np-duration");
  const lv = doc.getElementById("listening-view");
  const lvCanvas = doc.getElementById("lv-waveform") as HTMLCanvasElement | null;
  const shared = audios.some((a) => /^https?:/.test(a.getAttribute("src") ?? ""));
  const resumeKey = "tavrin-share:" + win.location.pathname;
  const heading = doc.querySelector("h1")?.textContent ?? "";
  const heroArtist = doc.querySelector(".hero .artist")?.textContent ?? "";
  let current = -1;
  let request = 0;
  let master = 1;
  let muted = false;
  let holdingRange = false;
  let lastSave = 0;
  const handedOver = new Set<number>();

  const clock = (s: number) => {
    if (!Number.isFinite(s) || s <= 0) return "0:00";
    const t = Math.round(s);
    const h = Math.floor(t / 3600);
    const m = Math.floor((t % 3600) / 60);
    const sec = String(t % 60).padStart(2, "0");
    return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
  };
  const say = (text: string) => {
    if (status) status.textContent = text;
  };
  const titleOf = (a: HTMLAudioElement) => a.dataset.title ?? "";
  const rowOf = (a: HTMLAudioElement) => a.closest(".track");
  const buttonOf = (a: HTMLAudioElement) => doc.querySelector<HTMLElement>(`.play[data-audio="${a.id}"]`);
  const canvasOf = (a: HTMLAudioElement) => doc.querySelector<HTMLCanvasElement>(`canvas[data-waveform-for="${a.id}"]`);
  const store = {
    save(index: number, time: number) {
      try {
        win.localStorage.setItem(resumeKey, JSON.stringify({ index, time }));
      } catch {
        /* private windows refuse storage */
      }
    },
    clear() {
      try {
        win.localStorage.removeItem(resumeKey);
      } catch {
        /* ignored */
      }
    },
    read(): { index: number; time: number } | null {
      try {
        const v = JSON.parse(win.localStorage.getItem(resumeKey) ?? "null");
        return v && typeof v.index === "number" && typeof v.time === "number" ? v : null;
      } catch {
        return null;
      }
    },
  };
  const baseVolume = (a: HTMLAudioElement) => {
    const v = Number(a.dataset.volume);
    return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
  };
  const applyVolume = () => audios.forEach((a) => {
    a.volume = Math.min(1, Math.max(0, baseVolume(a) * master));
    a.muted = muted;
  });

  // Waveforms: bars of 3 pixels, signal colour up to the play position.
  const levelsCache = new Map<string, { peak: number; rms: number }[]>();
  const levelsOf = (data: string) => {
    let levels = levelsCache.get(data);
    if (!levels) {
      levels = [];
      try {
        const bin = win.atob(data);
        for (let i = 0; i + 1 < bin.length; i += 2) levels.push({ peak: bin.charCodeAt(i) / 255, rms: bin.charCodeAt(i + 1) / 255 });
      } catch {
        levels = [];
      }
      levelsCache.set(data, levels);
    }
    return levels;
  };
  const drawWaveform = (canvas: HTMLCanvasElement | null, a: HTMLAudioElement | null, source?: HTMLCanvasElement | null) => {
    if (!canvas) return;
    const ctx = canvas.getContext ? canvas.getContext("2d") : null;
    if (!ctx) return;
    const from = source ?? canvas;
    const ratio = Math.min(3, win.devicePixelRatio || 1);
    const w = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const h = Math.max(1, Math.round(canvas.clientHeight * ratio));
    canvas.width = w;
    canvas.height = h;
    const levels = levelsOf(from.dataset.waveform ?? "");
    const kind = from.dataset.waveformKind;
    const played = a && a.duration > 0 ? a.currentTime / a.duration : 0;
    const columns = Math.max(1, Math.floor(w / (3 * ratio)));
    ctx.clearRect(0, 0, w, h);
    for (let c = 0; c < columns && levels.length > 0; c++) {
      const first = Math.floor((c * levels.length) / columns);
      const last = Math.max(first + 1, Math.floor(((c + 1) * levels.length) / columns));
      let peak = 0, sq = 0;
      for (let i = first; i < last; i++) {
        peak = Math.max(peak, levels[i].peak);
        sq += levels[i].rms * levels[i].rms;
      }
      const rms = Math.min(peak, Math.sqrt(sq / (last - first)));
      const level = kind === "peak-rms" ? (rms > 0 ? Math.min(1, Math.max(0, 1 - (20 * Math.log10(rms)) / -42)) : 0) : peak;
      const height = Math.max(2 * ratio, level * (h - 5 * ratio));
      const x = c * 3 * ratio;
      ctx.fillStyle = x / w <= played && played > 0 ? "#8578ff" : "rgba(209, 228, 250, 0.35)";
      ctx.beginPath();
      if (typeof ctx.roundRect === "function") ctx.roundRect(x, h - height, 2 * ratio, height, [ratio, ratio, 0, 0]);
      else ctx.rect(x, h - height, 2 * ratio, height);
      ctx.fill();
    }
    ctx.fillStyle = "#e3b667";
    for (const mark of (from.dataset.marks ?? "").split(",").filter(Boolean)) ctx.fillRect(Number(mark) * w - ratio, 0, 2 * ratio, 6 * ratio);
    if (played > 0) {
      ctx.fillStyle = "#f7fbff";
      ctx.fillRect(played * w - 0.75 * ratio, 0, 1.5 * ratio, h);
    }
  };
  const redraw = (a: HTMLAudioElement) => {
    const canvas = canvasOf(a);
    drawWaveform(canvas, a);
    if (canvas && a.duration > 0) canvas.setAttribute("aria-valuenow", String(Math.round((a.currentTime / a.duration) * 100)));
    const elapsed = doc.querySelector(`[data-elapsed-for="${a.id}"]`);
    if (elapsed) elapsed.textContent = clock(a.currentTime);
    if (audios[current] === a) {
      if (npElapsed) npElapsed.textContent = clock(a.currentTime);
      if (npDuration) npDuration.textContent = clock(a.duration);
      if (npRange && !holdingRange && a.duration > 0) npRange.value = String(Math.round((a.currentTime / a.duration) * 1000));
      if (lv && !lv.hidden) {
        drawWaveform(lvCanvas, a, canvas);
        const e = doc.getElementById("lv-elapsed");
        const d = doc.getElementById("lv-duration");
        if (e) e.textContent = clock(a.currentTime);
        if (d) d.textContent = clock(a.duration);
      }
    }
  };

  const setCurrent = (index: number) => {
    current = index;
    audios.forEach((a, i) => rowOf(a)?.classList.toggle("is-current", i === index));
    const a = audios[index];
    if (a && npTitle) npTitle.textContent = titleOf(a);
    if (a && lv) {
      const t = doc.getElementById("lv-title");
      if (t) t.textContent = titleOf(a);
    }
  };

  const playAt = (index: number, restart: boolean) => {
    const a = audios[index];
    if (!a) return;
    const mine = ++request;
    audios.forEach((other, i) => {
      if (i === index) return;
      other.pause();
      if (other.currentTime > 0) {
        other.currentTime = 0;
        redraw(other);
      }
    });
    setCurrent(index);
    if (restart || a.ended) a.currentTime = 0;
    const started = a.play();
    if (started && typeof started.catch === "function") {
      started.catch(() => {
        if (mine !== request) return;
        const hint = shared
          ? "This browser may not support the file, or the connection dropped. Press Play to retry, or try another browser."
          : "Check that the audio folder is included and your browser supports the file, then press Play to retry.";
        say(`Could not play ${titleOf(a)}. ${hint}`);
        if (albumButton) albumButton.textContent = "Retry playback";
      });
    }
  };
  const togglePlay = (index: number) => {
    const a = audios[index];
    if (!a) return;
    if (!a.paused) a.pause();
    else playAt(index, false);
  };

  audios.forEach((a, index) => {
    a.addEventListener("play", () => {
      const button = buttonOf(a);
      if (button) {
        button.innerHTML = ICON_PAUSE;
        button.classList.add("is-playing");
        button.setAttribute("aria-label", `Pause ${titleOf(a)}`);
      }
      setCurrent(index);
      if (albumButton) albumButton.textContent = "Pause album";
      say(`Now playing: ${titleOf(a)}`);
      if (bar) bar.hidden = false;
      if (npToggle) {
        npToggle.innerHTML = ICON_PAUSE;
        npToggle.setAttribute("aria-label", "Pause");
      }
      const session = (win.navigator as Navigator & { mediaSession?: MediaSession }).mediaSession;
      try {
        if (session && "MediaMetadata" in win) {
          const cover = doc.querySelector<HTMLImageElement>("img.cover");
          session.metadata = new (win as unknown as { MediaMetadata: typeof MediaMetadata }).MediaMetadata({
            title: titleOf(a),
            artist: heroArtist,
            album: heading,
            artwork: cover ? [{ src: cover.src, sizes: "512x512" }] : [],
          });
        }
      } catch {
        /* ignored */
      }
    });
    a.addEventListener("pause", () => {
      const button = buttonOf(a);
      if (button) {
        button.innerHTML = ICON_PLAY;
        button.classList.remove("is-playing");
        button.setAttribute("aria-label", `Play ${titleOf(a)}`);
      }
      if (index === current && !a.ended) {
        if (albumButton) albumButton.textContent = "Resume album";
        say(`Paused: ${titleOf(a)}`);
        if (npToggle) {
          npToggle.innerHTML = ICON_PLAY;
          npToggle.setAttribute("aria-label", "Play");
        }
        store.save(index, a.currentTime);
      }
    });
    a.addEventListener("ended", () => {
      if (index !== current) return;
      const next = audios[index + 1];
      if (next && autoNext?.checked) {
        if (!handedOver.has(index)) playAt(index + 1, true);
        return;
      }
      if (albumButton) albumButton.textContent = "Play album";
      if (!next) {
        setCurrent(-1);
        say(audios.length > 1 ? "Listen-through complete." : "");
        store.clear();
        return;
      }
      say("Track finished. Auto-play is off.");
    });
    a.addEventListener("timeupdate", () => {
      redraw(a);
      if (index !== current || a.paused) return;
      const now = Date.now();
      if (now - lastSave >= 2000) {
        lastSave = now;
        store.save(index, a.currentTime);
      }
      const left = a.duration - a.currentTime;
      const next = audios[index + 1];
      if (next && left < 12) next.preload = "auto";
      if (next && autoNext?.checked && left <= 1.5) watchEnd(index);
    });
    a.addEventListener("loadedmetadata", () => redraw(a));
  });

  // In the last moments the hand-over check runs every frame, so the next track starts without a gap.
  const watchEnd = (index: number) => {
    const a = audios[index];
    const step = () => {
      if (index !== current || a.paused || handedOver.has(index)) return;
      if (a.duration - a.currentTime <= 0.06) {
        handedOver.add(index);
        playAt(index + 1, true);
        return;
      }
      win.requestAnimationFrame(step);
    };
    win.requestAnimationFrame(step);
  };

  const seekTo = (a: HTMLAudioElement, seconds: (duration: number) => number, play: boolean) => {
    const index = audios.indexOf(a);
    const apply = () => {
      a.currentTime = Math.min(a.duration, Math.max(0, seconds(a.duration)));
      redraw(a);
      const other = audios[current];
      if (play || (other && other !== a && !other.paused)) playAt(index, false);
      else if (current < 0) setCurrent(index);
    };
    if (a.duration > 0) apply();
    else {
      a.addEventListener("loadedmetadata", apply, { once: true });
      if (a.readyState === 0) a.load();
    }
  };

  doc.querySelectorAll<HTMLCanvasElement>("canvas[data-waveform-for]").forEach((canvas) => {
    const a = byId(canvas.dataset.waveformFor ?? null);
    if (!a) return;
    const at = (e: PointerEvent) => {
      const rect = canvas.getBoundingClientRect();
      return Math.min(1, Math.max(0, (e.clientX - rect.left) / Math.max(1, rect.width)));
    };
    let dragging = false;
    canvas.addEventListener("pointerdown", (e) => {
      dragging = true;
      const f = at(e);
      seekTo(a, (d) => f * d, false);
    });
    canvas.addEventListener("pointermove", (e) => {
      if (dragging) {
        const f = at(e);
        seekTo(a, (d) => f * d, false);
      }
    });
    win.addEventListener("pointerup", () => (dragging = false));
    canvas.addEventListener("keydown", (e) => {
      const moves: Record<string, (d: number) => number> = {
        ArrowLeft: () => a.currentTime - 5,
        ArrowRight: () => a.currentTime + 5,
        Home: () => 0,
        End: (d) => d,
      };
      const move = moves[e.key];
      if (!move) return;
      e.preventDefault();
      seekTo(a, move, false);
    });
  });
  if (lvCanvas) {
    lvCanvas.addEventListener("pointerdown", (e) => {
      const a = audios[current];
      if (!a) return;
      const rect = lvCanvas.getBoundingClientRect();
      const f = Math.min(1, Math.max(0, (e.clientX - rect.left) / Math.max(1, rect.width)));
      seekTo(a, (d) => f * d, false);
    });
  }

  doc.querySelectorAll<HTMLElement>(".play[data-audio]").forEach((button) => {
    button.addEventListener("click", () => togglePlay(audios.indexOf(byId(button.dataset.audio ?? null)!)));
  });
  doc.querySelectorAll<HTMLElement>(".mark[data-seek-audio]").forEach((mark) => {
    mark.addEventListener("click", () => {
      const a = byId(mark.dataset.seekAudio ?? null);
      const time = Number(mark.dataset.seekTime);
      if (a) seekTo(a, () => time, true);
    });
  });
  doc.querySelectorAll<HTMLElement>(".ab[data-ab-for]").forEach((button) => {
    const a = byId(button.dataset.abFor ?? null);
    const canvas = a ? canvasOf(a) : null;
    if (!a || !canvas) return;
    const label = button.textContent ?? "";
    const final = { src: a.getAttribute("src") ?? "", data: canvas.dataset.waveform ?? "", kind: canvas.dataset.waveformKind ?? "" };
    const alt = { src: a.dataset.altSrc ?? "", data: a.dataset.altWaveform ?? "", kind: a.dataset.altWaveformKind ?? "" };
    let onAlt = false;
    button.addEventListener("click", () => {
      const time = a.currentTime;
      const playing = !a.paused;
      onAlt = !onAlt;
      const next = onAlt ? alt : final;
      a.src = next.src;
      canvas.dataset.waveform = next.data;
      canvas.dataset.waveformKind = next.kind;
      button.setAttribute("aria-pressed", String(onAlt));
      button.textContent = onAlt ? "Back to final" : label;
      a.addEventListener(
        "loadedmetadata",
        () => {
          a.currentTime = Math.min(time, a.duration || time);
          redraw(a);
          if (playing) playAt(audios.indexOf(a), false);
        },
        { once: true },
      );
      a.load();
    });
  });

  albumButton?.addEventListener("click", () => {
    const a = audios[current];
    if (a && !a.paused) {
      a.pause();
      return;
    }
    if (autoNext) autoNext.checked = true;
    playAt(current >= 0 ? current : 0, false);
  });
  npToggle?.addEventListener("click", () => togglePlay(current >= 0 ? current : 0));
  doc.getElementById("np-prev")?.addEventListener("click", () => current > 0 && playAt(current - 1, true));
  doc.getElementById("np-next")?.addEventListener("click", () => current >= 0 && current < audios.length - 1 && playAt(current + 1, true));
  if (npRange) {
    npRange.addEventListener("pointerdown", () => (holdingRange = true));
    npRange.addEventListener("pointerup", () => (holdingRange = false));
    npRange.addEventListener("input", () => {
      const a = audios[current];
      if (a && a.duration > 0) a.currentTime = (Number(npRange.value) / 1000) * a.duration;
    });
  }

  // Volume: a master level where the browser lets pages set it, else a mute toggle.
  const volumeButton = doc.getElementById("np-volume");
  const pop = doc.getElementById("np-volume-pop");
  const volumeRange = doc.getElementById("np-volume-range") as HTMLInputElement | null;
  const probe = doc.createElement("audio");
  probe.volume = 0.5;
  const settable = Math.abs(probe.volume - 0.5) < 1e-6;
  const showSpeaker = () => {
    if (!volumeButton) return;
    const level = muted ? 0 : master;
    volumeButton.innerHTML = level === 0 ? SPEAKERS.muted : level < 0.5 ? SPEAKERS.half : SPEAKERS.full;
    volumeButton.classList.toggle("is-muted", level === 0);
  };
  if (volumeButton && pop && volumeRange && settable) {
    const close = (focus: boolean) => {
      pop.hidden = true;
      volumeButton.setAttribute("aria-expanded", "false");
      if (focus) volumeButton.focus();
    };
    volumeButton.addEventListener("click", () => {
      const open = pop.hidden;
      pop.hidden = !open;
      volumeButton.setAttribute("aria-expanded", String(open));
    });
    volumeRange.addEventListener("input", () => {
      master = Number(volumeRange.value) / 100;
      applyVolume();
      showSpeaker();
    });
    doc.addEventListener("pointerdown", (e) => {
      if (!pop.hidden && !(e.target as Element).closest(".np-volume-wrap")) close(false);
    });
    doc.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && !pop.hidden) close(true);
    });
  } else if (volumeButton) {
    volumeButton.removeAttribute("aria-expanded");
    volumeButton.removeAttribute("aria-controls");
    volumeButton.setAttribute("aria-label", "Mute");
    volumeButton.addEventListener("click", () => {
      muted = !muted;
      applyVolume();
      volumeButton.setAttribute("aria-label", muted ? "Unmute" : "Mute");
      showSpeaker();
    });
  }

  // Listening view.
  const focusButton = doc.getElementById("np-focus");
  const closeView = () => {
    if (!lv || lv.hidden) return;
    lv.hidden = true;
    focusButton?.focus();
  };
  focusButton?.addEventListener("click", () => {
    const a = audios[current];
    if (!lv || !a) return;
    lv.hidden = false;
    redraw(a);
    doc.getElementById("lv-close")?.focus();
  });
  doc.getElementById("lv-close")?.addEventListener("click", closeView);

  doc.addEventListener("keydown", (e) => {
    if (e.key === "Escape") {
      closeView();
      return;
    }
    if ((e.key !== " " && e.key.toLowerCase() !== "k") || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
    const target = e.target as HTMLElement | null;
    if (target && (target.closest("button, input, textarea, select, a") || target.isContentEditable)) return;
    e.preventDefault();
    togglePlay(current >= 0 ? current : 0);
  });

  const session = (win.navigator as Navigator & { mediaSession?: MediaSession }).mediaSession;
  if (session) {
    const handlers: [MediaSessionAction, MediaSessionActionHandler][] = [
      ["play", () => togglePlay(current >= 0 ? current : 0)],
      ["pause", () => audios[current]?.pause()],
      ["seekto", (d) => audios[current] && d.seekTime !== undefined && seekTo(audios[current], () => d.seekTime!, false)],
      ["seekbackward", (d) => audios[current] && seekTo(audios[current], () => audios[current].currentTime - (d.seekOffset ?? 10), false)],
      ["seekforward", (d) => audios[current] && seekTo(audios[current], () => audios[current].currentTime + (d.seekOffset ?? 10), false)],
    ];
    if (audios.length > 1) {
      handlers.push(["previoustrack", () => current > 0 && playAt(current - 1, true)], ["nexttrack", () => current < audios.length - 1 && playAt(current + 1, true)]);
    }
    for (const [action, handler] of handlers) {
      try {
        session.setActionHandler(action, handler);
      } catch {
        /* unsupported actions are ignored */
      }
    }
  }

  // Resume where the visitor left off, when that was more than 5 seconds in.
  const saved = store.read();
  if (saved && audios[saved.index] && saved.time > 5 && status) {
    const a = audios[saved.index];
    const resume = doc.createElement("button");
    resume.type = "button";
    resume.textContent = `Resume ${titleOf(a)} at ${clock(saved.time)}`;
    resume.addEventListener("click", () => seekTo(a, () => saved.time, true));
    status.append(" ", resume);
  }

  applyVolume();
  audios.forEach(redraw);
  win.addEventListener("resize", () => audios.forEach(redraw));
}

// The page's inline script: the compiled function, called on the page's own document and window.
export const PLAYER_SCRIPT = `(${startPlayer.toString()})(document, window);`;
