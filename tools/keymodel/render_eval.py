"""Renders the key accuracy set: clips in all 24 keys with a soundfont the training never used,
written as 22,050 Hz mono WAVs with a labels.json ({file: class}) for bench/keybpm_accuracy.ts."""
import argparse
import json
import os
import sys
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from train import material  # noqa: E402
from spectrogram import RATE  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--soundfont", default="/usr/share/sounds/sf2/TimGM6mb.sf2")
    parser.add_argument("--per-key", type=int, default=10)
    parser.add_argument("--seed", type=int, default=777)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    clips, labels = material(args.out, args.per_key, args.seed, [args.soundfont])
    names = {}
    for i, (clip, label) in enumerate(zip(clips, labels)):
        name = f"clip{i:03d}.wav"
        with wave.open(os.path.join(args.out, name), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes((np.clip(clip, -1, 1) * 32767).astype("<i2").tobytes())
        names[name] = label
    with open(os.path.join(args.out, "labels.json"), "w") as f:
        json.dump(names, f)


if __name__ == "__main__":
    main()
