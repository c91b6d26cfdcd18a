"""Renders the tempo accuracy set: drum loops of 70 to 180 BPM (several patterns and General MIDI
drum kits, two or four bars, some with a bass line) as 22,050 Hz mono WAVs with a tempos.json
({file: bpm}) for bench/keybpm_tempo.ts. Seeded."""
import argparse
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from material import Song  # noqa: E402
from spectrogram import RATE  # noqa: E402
from wav_clips import read_wav_mono, write_clips  # noqa: E402

KICK, SNARE, CLOSED_HAT, OPEN_HAT, CLAP, RIDE = 36, 38, 42, 46, 39, 51
# Sixteen steps per bar: (drum, steps).
PATTERNS = {
    "four on the floor": [(KICK, [0, 4, 8, 12]), (CLAP, [4, 12]), (CLOSED_HAT, [2, 6, 10, 14]), (OPEN_HAT, [14])],
    "rock": [(KICK, [0, 8, 10]), (SNARE, [4, 12]), (CLOSED_HAT, list(range(0, 16, 2)))],
    "hip hop": [(KICK, [0, 3, 10]), (SNARE, [4, 12]), (CLOSED_HAT, list(range(0, 16, 2)))],
    "breakbeat": [(KICK, [0, 10]), (SNARE, [4, 7, 12, 15]), (CLOSED_HAT, list(range(0, 16, 2)))],
    "half time": [(KICK, [0, 6]), (SNARE, [8]), (CLOSED_HAT, list(range(0, 16, 2)))],
    "sixteenths": [(KICK, [0, 6, 8]), (SNARE, [4, 12]), (CLOSED_HAT, list(range(16)))],
    "ride": [(KICK, [0, 8]), (SNARE, [4, 12]), (RIDE, [0, 4, 6, 8, 12, 14])],
}
KITS = [0, 8, 16, 24, 25, 32, 40]
GAP_SEC = 2.0


def add_loop(song, start, rng, bpm, bars):
    """One loop from `start` seconds; returns its length in seconds."""
    kit = rng.choice(KITS)
    song.add(start, [0xC9, kit], order=0)
    pattern = PATTERNS[rng.choice(sorted(PATTERNS))]
    step = 60.0 / bpm / 4
    swing = rng.choice([0.0, 0.0, 0.0, 0.15]) * step
    bass = rng.random() < 0.4
    if bass:
        song.add(start, [0xC1, rng.choice([33, 34, 38, 39])], order=0)
    root = 36 + rng.randrange(12)
    for bar in range(bars):
        for drum, steps in pattern:
            for s in steps:
                at = start + (bar * 16 + s) * step + (swing if s % 2 else 0.0)
                song.note(9, drum, at, step * 0.5, rng.randint(80, 120) if s % 4 == 0 else rng.randint(50, 90))
        if bass:
            for s in (0, 6, 8, 14):
                song.note(1, root + rng.choice([0, 0, 7, 12]), start + (bar * 16 + s) * step, step * 1.5, 90)
    length = bars * 16 * step
    for channel in (1, 9):
        song.add(start + length, [0xB0 | channel, 123, 0])  # all notes off before the next loop
    return length


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--count", type=int, default=120)
    parser.add_argument("--soundfont", default="/usr/share/sounds/sf2/TimGM6mb.sf2")
    parser.add_argument("--seed", type=int, default=555)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)
    # All loops in one render, each on its own stretch with silence between, then cut apart.
    song = Song()
    loops = []
    at = 0.0
    for i in range(args.count):
        bpm = round(rng.uniform(70, 180), 1)
        length = add_loop(song, at, rng, bpm, rng.choice([2, 4]))
        loops.append((f"loop{i:03d}.wav", bpm, at, length))
        at += length + GAP_SEC
    midi = os.path.join(args.out, "loops.mid")
    raw = os.path.join(args.out, "loops-raw.wav")
    with open(midi, "wb") as f:
        f.write(song.smf())
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", str(RATE), "-F", raw, args.soundfont, midi],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    audio = read_wav_mono(raw)
    os.remove(midi)
    os.remove(raw)
    # Each loop exactly as long as its bars, as a producer cuts it.
    cut = ((name, audio[round(start * RATE):][:round(length * RATE)], bpm) for name, bpm, start, length in loops)
    write_clips(args.out, cut, "tempos.json")


if __name__ == "__main__":
    main()
