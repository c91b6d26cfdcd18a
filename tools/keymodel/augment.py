"""What a real mix does to a clip, drawn at random: EQ, reverb, compression, noise, a fold-down of a
wide stereo image, varispeed (pitch and tempo together, within a quarter tone so the key stays) and
lossy encoding. Each step is taken or not by its own chance; the generator passed in fixes all."""
import os
import subprocess
import tempfile

import numpy as np
from scipy.signal import fftconvolve

from spectrogram import RATE
from wav_clips import read_wav_mono, write_wav_mono


def eq(x, rng):
    """A smooth random curve of ±9 dB over six octave-spaced points from 60 Hz to 8 kHz."""
    freqs = np.fft.rfftfreq(len(x), 1 / RATE)
    points = 60 * 2 ** np.linspace(0, 7, 6)
    gains = rng.uniform(-9, 9, len(points))
    curve = np.interp(np.log2(np.maximum(freqs, 1)), np.log2(points), gains)
    return np.fft.irfft(np.fft.rfft(x) * 10 ** (curve / 20), len(x))


def reverb(x, rng):
    seconds = rng.uniform(0.3, 2.5)
    n = np.arange(int(seconds * RATE))
    tail = rng.standard_normal(len(n)) * np.exp(-6.9 * n / len(n))
    tail = np.convolve(tail, np.ones(4) / 4, mode="same")  # darker than white
    tail /= np.sqrt((tail ** 2).sum())
    wet = rng.uniform(0.1, 0.6)
    return (1 - wet) * x + wet * fftconvolve(x, tail)[: len(x)]


def compress(x, rng):
    """A feed-forward compressor on a 10 ms RMS envelope, with make-up gain to the old peak."""
    ratio = rng.uniform(2, 8)
    window = int(0.01 * RATE)
    level = np.sqrt(np.convolve(x ** 2, np.ones(window) / window, mode="same") + 1e-12)
    threshold = np.percentile(level, rng.uniform(40, 80))
    gain = np.where(level > threshold, (threshold / level) ** (1 - 1 / ratio), 1.0)
    y = x * gain
    return y * (np.abs(x).max() / max(1e-9, np.abs(y).max()))


def noise(x, rng):
    rms = np.sqrt((x ** 2).mean()) + 1e-9
    hiss = rng.standard_normal(len(x))
    if rng.random() < 0.5:  # pink-ish: a running sum, kept from drifting
        hiss = np.cumsum(hiss) * 0.05
        hiss -= np.convolve(hiss, np.ones(2048) / 2048, mode="same")
    hiss *= rms * 10 ** (-rng.uniform(15, 40) / 20) / (np.sqrt((hiss ** 2).mean()) + 1e-9)
    return x + hiss


def width(x, rng):
    """A stereo widener folded to mono: a delayed copy, the comb filter of a Haas-panned part."""
    delay = int(rng.uniform(0.0003, 0.02) * RATE)
    y = x.copy()
    y[delay:] += rng.uniform(0.3, 0.9) * x[:-delay]
    return y


def varispeed(x, rng):
    factor = 2 ** (rng.uniform(-40, 40) / 1200)
    positions = np.arange(0, len(x) - 1, factor)
    y = np.interp(positions, np.arange(len(x)), x)
    return np.pad(y, (0, max(0, len(x) - len(y))))[: len(x)]


def lossy(x, rng):
    """Through an MP3 encoder and back at a low bit rate."""
    with tempfile.TemporaryDirectory() as folder:
        source, encoded, decoded = (os.path.join(folder, n) for n in ("in.wav", "in.mp3", "out.wav"))
        write_wav_mono(source, x)
        bitrate = str(rng.choice([48, 64, 96, 128]))
        subprocess.run(["lame", "--quiet", "-b", bitrate, source, encoded], check=True)
        subprocess.run(["lame", "--quiet", "--decode", encoded, decoded], check=True)
        y = read_wav_mono(decoded).astype(np.float64)
    # The decoder adds a delay of about 1,105 samples; the spectrogram does not care where it starts.
    return np.pad(y, (0, max(0, len(x) - len(y))))[: len(x)]


STEPS = [(eq, 0.7), (width, 0.3), (reverb, 0.5), (compress, 0.4), (varispeed, 0.3), (noise, 0.3), (lossy, 0.15)]


def mix(x, rng):
    """The clip after a random chain of the steps, at its old loudness."""
    x = np.asarray(x, dtype=np.float64)
    rms = np.sqrt((x ** 2).mean())
    for step, chance in STEPS:
        if rng.random() < chance:
            x = step(x, rng)
    now = np.sqrt((x ** 2).mean())
    if now > 0:
        x *= rms / now
    return np.clip(x, -1, 1).astype(np.float32)
