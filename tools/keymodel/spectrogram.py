"""The model input, computed with the very steps of the reader in the interface
(ui/src/features/keybpm/reader/keyModel.ts): Hann frames of 8192 every 4410 samples at 22,050 Hz,
120 half-semitone bands from 65.406 Hz with triangular weights, ln(1 + sum)."""
import math

import numpy as np

RATE = 22050
SIZE = 8192
HOP = 4410
BANDS = 120
LOWEST = 65.406


def centre(k):
    return LOWEST * 2 ** (k / 24)


def band_matrix(rate=RATE):
    bin_hz = rate / SIZE
    rows = []
    for k in range(BANDS):
        low, mid, high = centre(k - 1), centre(k), centre(k + 1)
        weights = {}
        b = math.ceil(low / bin_hz)
        while b * bin_hz <= high:
            f = b * bin_hz
            if low < f < high:
                weights[b] = (f - low) / (mid - low) if f <= mid else (high - f) / (high - mid)
            b += 1
        total = sum(weights.values())
        if weights and total > 0:
            weights = {b: w / total for b, w in weights.items()}
        else:
            at = mid / bin_hz
            below = math.floor(at)
            weights = {below: 1 - (at - below), below + 1: at - below}
        rows.append(weights)
    matrix = np.zeros((SIZE // 2 + 1, BANDS))
    for k, weights in enumerate(rows):
        for b, w in weights.items():
            matrix[b, k] += w
    return matrix


_MATRIX = band_matrix()
_WINDOW = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(SIZE) / SIZE)


def log_spectrogram(samples):
    samples = np.asarray(samples, dtype=np.float64)
    count = max(1, (max(0, len(samples) - SIZE)) // HOP + 1)
    padded = np.zeros((count - 1) * HOP + SIZE)
    padded[: min(len(samples), len(padded))] = samples[: len(padded)]
    frames = np.lib.stride_tricks.sliding_window_view(padded, SIZE)[::HOP][:count]
    magnitudes = np.abs(np.fft.rfft(frames * _WINDOW, axis=1))
    return np.log1p(magnitudes @ _MATRIX).astype(np.float32)
