"""Renders a key accuracy set: clips in all 24 keys with a soundfont the training never used, or with
the synthesis family held out of training (`--family subtractive`: chords, bass and melody over drums
in every clip, with the varied progressions and voicings), written as 22,050 Hz mono WAVs with a labels.json ({file: class}) for
bench/keybpm_accuracy.ts."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from train import material  # noqa: E402
from wav_clips import write_clips  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--soundfont", default="/usr/share/sounds/sf2/TimGM6mb.sf2")
    parser.add_argument("--family", help="a synthesis family of synth.py instead of the soundfont")
    parser.add_argument("--per-key", type=int, default=10)
    parser.add_argument("--seed", type=int, default=777)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    source = args.family or args.soundfont
    clips, labels = material(args.out, args.per_key, args.seed, [source], full=bool(args.family), varied=bool(args.family))
    write_clips(args.out, ((f"clip{i:03d}.wav", clip, label) for i, (clip, label) in enumerate(zip(clips, labels))),
                "labels.json")


if __name__ == "__main__":
    main()
