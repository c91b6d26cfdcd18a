"""The 22,050 Hz mono WAVs of the key model tools: reading fluidsynth's renders, writing bench sets."""
import json
import os
import wave

import numpy as np

from spectrogram import RATE


def read_wav_mono(path):
    with wave.open(path) as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float32) / 32768
        if w.getnchannels() > 1:
            data = data.reshape(-1, w.getnchannels()).mean(axis=1)
        return data


def write_wav_mono(path, samples):
    """A 16-bit mono WAV at the tools' rate, the samples clipped to ±1."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes((np.clip(samples, -1, 1) * 32767).astype("<i2").tobytes())


def write_clips(out_dir, clips, index_name):
    """Writes each (file name, samples, value) as a 16-bit mono WAV and {file name: value} as index_name."""
    index = {}
    for name, samples, value in clips:
        write_wav_mono(os.path.join(out_dir, name), samples)
        index[name] = value
    with open(os.path.join(out_dir, index_name), "w") as f:
        json.dump(index, f)
