"""Our own synthesizers for the generated songs, so the models hear more than General MIDI soundfonts:
four families of synthesis, each drawing a fresh random patch per part and clip, plus synthetic
drums. `subtractive` is kept out of training: it is the held-out family the accuracy is judged on.

- additive: harmonic partials with a random spectral slope, odd/even balance and per-partial decay
  (organs, pads, soft leads);
- fm: two-operator frequency modulation with a decaying index (electric pianos, bells, basses);
- pluck: Karplus-Strong strings (a physical model: a noise burst in a damped, tuned delay loop);
- subtractive: detuned saw or pulse oscillators through a resonant low-pass filter whose cut-off
  follows an envelope (the analog-style synth of most productions)."""
import math

import numpy as np
from scipy.signal import lfilter

from spectrogram import RATE

TRAINING_FAMILIES = ["additive", "fm", "pluck"]
HELD_OUT_FAMILY = "subtractive"
RELEASE_SEC = 0.25


def notes_of(song):
    """(channel, pitch, start, end, velocity, cents) of every note, and each channel's program at its
    start, from the song's MIDI events."""
    programs, bends, open_notes, notes = {}, {}, {}, []
    for at, _, data in sorted(song.events, key=lambda e: (e[0], e[1])):
        kind, channel = data[0] & 0xF0, data[0] & 0x0F
        if kind == 0xC0:
            programs[channel] = (data[1], at)
        elif kind == 0xE0:
            bends[channel] = ((data[1] | data[2] << 7) - 8192) / 8192 * 200
        elif kind == 0x90 and data[2] > 0:
            open_notes[(channel, data[1])] = (at, data[2], bends.get(channel, 0.0), programs.get(channel, (0, 0)))
        elif kind == 0x80 or (kind == 0x90 and data[2] == 0):
            began = open_notes.pop((channel, data[1]), None)
            if began:
                start, velocity, cents, program = began
                notes.append((channel, data[1], start, at, velocity, cents, program))
    return notes


def envelope(count, attack, decay, sustain, held, release):
    """ADSR over `count` samples, the release starting after `held` samples."""
    n = np.arange(count, dtype=np.float64)
    rise = np.minimum(1.0, n / max(1.0, attack * RATE))
    fall = sustain + (1 - sustain) * np.exp(-np.maximum(0, n - attack * RATE) / max(1.0, decay * RATE))
    env = rise * fall
    after = n >= held
    if after.any():
        level = env[min(held, count - 1)]
        env[after] = level * np.exp(-(n[after] - held) / max(1.0, release * RATE / 4))
    return env


def new_patch(family, rng):
    patch = {"attack": rng.choice([0.002, 0.005, 0.02, 0.08, 0.3]), "decay": rng.uniform(0.1, 1.5),
             "sustain": rng.uniform(0.0, 0.9), "release": rng.uniform(0.05, RELEASE_SEC)}
    if family == "additive":
        patch.update(slope=rng.uniform(0.6, 2.2), even=rng.uniform(0.1, 1.0), partial_decay=rng.uniform(0, 3),
                     jitter=[rng.uniform(0.3, 1.0) for _ in range(40)])
    elif family == "fm":
        patch.update(carrier=rng.choice([1, 1, 1, 2]), ratio=rng.choice([0.5, 1, 1, 2, 2, 3, 4, 7]),
                     index=rng.uniform(0.5, 6), index_decay=rng.uniform(0.05, 1.0))
    elif family == "pluck":
        patch.update(damping=rng.uniform(0.990, 0.9995), brightness=rng.uniform(0.2, 1.0),
                     sustain=0.0, decay=9.0, attack=0.001)
    elif family == "subtractive":
        patch.update(wave=rng.choice(["saw", "saw", "pulse"]), width=rng.uniform(0.1, 0.5),
                     voices=rng.choice([1, 2, 3]), spread=rng.uniform(3, 18), cutoff=rng.uniform(1.5, 12),
                     sweep=rng.uniform(0, 20), sweep_decay=rng.uniform(0.05, 0.8), q=rng.uniform(0.7, 6))
    return patch


def partials(f0, amplitudes, count, phase_rng):
    n = np.arange(count) / RATE
    out = np.zeros(count)
    for k, a in enumerate(amplitudes, start=1):
        if a != 0 and k * f0 < RATE / 2 - 500:
            out += a * np.sin(2 * np.pi * k * f0 * n + phase_rng.uniform(0, 2 * np.pi))
    return out


def resonant_lowpass(signal, cutoffs, q):
    """A two-pole low-pass whose cut-off changes every 256 samples (the filter state carried over)."""
    out = np.empty_like(signal)
    state = np.zeros(2)
    for start in range(0, len(signal), 256):
        fc = min(cutoffs[start], RATE * 0.45)
        w = 2 * np.pi * fc / RATE
        alpha = np.sin(w) / (2 * q)
        cos = np.cos(w)
        b = np.array([(1 - cos) / 2, 1 - cos, (1 - cos) / 2])
        a = np.array([1 + alpha, -2 * cos, 1 - alpha])
        out[start:start + 256], state = lfilter(b / a[0], a / a[0], signal[start:start + 256], zi=state)
    return out


def voice(family, patch, f0, seconds, velocity, rng):
    held = int(seconds * RATE)
    count = held + int(patch["release"] * RATE) + 1
    env = envelope(count, patch["attack"], patch["decay"], patch["sustain"], held, patch["release"])
    t = np.arange(count) / RATE
    if family == "additive":
        amps = [patch["jitter"][k - 1] * k ** -patch["slope"] * (patch["even"] if k % 2 == 0 else 1) for k in range(1, 41)]
        out = np.zeros(count)
        for k, a in enumerate(amps, start=1):
            if k * f0 < RATE / 2 - 500:
                out += a * np.exp(-t * patch["partial_decay"] * (k - 1) / 4) * np.sin(2 * np.pi * k * f0 * t)
    elif family == "fm":
        index = patch["index"] * np.exp(-t / patch["index_decay"]) * (0.5 + velocity / 254)
        out = np.sin(2 * np.pi * patch["carrier"] * f0 * t + index * np.sin(2 * np.pi * patch["ratio"] * f0 * t))
    elif family == "pluck":
        period = RATE / f0
        delay = int(period)
        frac = period - delay
        burst = np.zeros(count)
        noise = rng.standard_normal(delay + 1)
        burst[:delay + 1] = lfilter([patch["brightness"]], [1, patch["brightness"] - 1], noise)
        a = np.zeros(delay + 2)
        a[0] = 1
        a[delay] = -patch["damping"] * (1 - frac)
        a[delay + 1] = -patch["damping"] * frac
        out = lfilter([1.0], a, burst)
        env = envelope(count, 0.001, 9, 0, held, patch["release"])
        out /= max(1e-9, np.abs(out).max())
    else:
        out = np.zeros(count)
        for v in range(patch["voices"]):
            detune = 2 ** ((v - (patch["voices"] - 1) / 2) * patch["spread"] / 1200)
            f = f0 * detune
            if patch["wave"] == "saw":
                amps = [1 / k for k in range(1, 60)]
            else:
                amps = [math.sin(math.pi * k * patch["width"]) / k for k in range(1, 60)]
            out += partials(f, amps, count, rng)
        cutoffs = f0 * (patch["cutoff"] + patch["sweep"] * np.exp(-t / patch["sweep_decay"]))
        out = resonant_lowpass(out, cutoffs, patch["q"])
    return out * env * (velocity / 127)


def drum(pitch, velocity, rng):
    count = int(0.4 * RATE)
    t = np.arange(count) / RATE
    if pitch in (35, 36):
        sweep = 45 + 120 * np.exp(-t / 0.03)
        out = np.sin(2 * np.pi * np.cumsum(sweep) / RATE) * np.exp(-t / 0.18)
    elif pitch in (38, 39, 40):
        out = (0.5 * np.sin(2 * np.pi * 185 * t) + rng.standard_normal(count)) * np.exp(-t / 0.07)
    else:
        noise = rng.standard_normal(count)
        out = np.diff(noise, prepend=0) * np.exp(-t / (0.03 if pitch == 42 else 0.2)) * 0.5
    return out * velocity / 127


def render(song, family, seconds, rng, drum_gain=1.0):
    """The song as mono audio: each channel plays a patch of `family`, drawn afresh at every program
    change; channel 10 plays the synthetic drums."""
    out = np.zeros(int(seconds * RATE) + RATE)
    patches = {}
    for channel, pitch, start, end, velocity, cents, program in notes_of(song):
        at = int(start * RATE)
        if at >= len(out):
            continue
        if channel == 9:
            sound = drum(pitch, velocity, rng) * drum_gain
        else:
            key = (channel, program)
            if key not in patches:
                patches[key] = new_patch(family, rng)
            f0 = 440 * 2 ** ((pitch - 69 + cents / 100) / 12)
            sound = 0.25 * voice(family, patches[key], f0, max(0.02, end - start), velocity, rng)
        stop = min(len(out), at + len(sound))
        out[at:stop] += sound[:stop - at]
    return out[: int(seconds * RATE)]
