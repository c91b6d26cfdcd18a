"""Generated music in a chosen key, written as Standard MIDI: chord progressions, bass lines,
melodies and pads over several instrument sets, tempos and registers, with or without drums,
some detuned. Everything comes from the random generator passed in, so a seed fixes the result."""
import struct

MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
# Diatonic progressions as scale degrees (0-based); minor ones sometimes borrow the major V.
PROGRESSIONS = [[0, 3, 4, 0], [0, 5, 3, 4], [0, 4, 5, 3], [0, 3, 0, 4], [5, 3, 0, 4], [0, 1, 4, 0], [0, 5, 1, 4]]
# More of what songs play, chords of the relative key included: in minor i-VI-III-VII, i-VII-VI-VII,
# i-iv-VII-III, i-III-VII-VI, i-VI-VII-i; in major I-iii-IV-V, I-IV-vi-V, IV-I-V-vi, I-V-IV-I.
MORE_PROGRESSIONS = {"minor": [[0, 5, 2, 6], [0, 6, 5, 6], [0, 3, 6, 2], [0, 2, 6, 5], [0, 5, 6, 0]],
                     "major": [[0, 2, 3, 4], [0, 3, 5, 4], [3, 0, 4, 5], [0, 4, 3, 0]]}
CHORD_PROGRAMS = [0, 1, 4, 5, 16, 19, 24, 46, 48, 49, 52, 61, 88, 89, 90, 91, 94]
BASS_PROGRAMS = [32, 33, 34, 35, 38, 39, 42, 87]
LEAD_PROGRAMS = [0, 11, 12, 13, 40, 56, 65, 71, 73, 80, 81, 82, 85]
CLIP_SEC = 8.0
TICKS = 480


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


class Song:
    """Absolute-time MIDI events in seconds, written at a fixed 120 BPM grid (ticks = seconds * 960)."""

    def __init__(self):
        self.events = []  # (seconds, order, bytes)

    def add(self, at, data, order=1):
        self.events.append((at, order, bytes(data)))

    def note(self, channel, pitch, start, length, velocity):
        pitch = max(0, min(127, pitch))
        self.add(start, [0x90 | channel, pitch, velocity])
        self.add(start + length, [0x80 | channel, pitch, 0], order=0)

    def smf(self):
        track = bytearray()
        track += vlq(0) + bytes([0xFF, 0x51, 0x03]) + (500000).to_bytes(3, "big")  # 120 BPM: 1 s = 960 ticks
        last = 0
        for at, _, data in sorted(self.events, key=lambda e: (e[0], e[1])):
            tick = int(round(at * 2 * TICKS))
            track += vlq(tick - last) + data
            last = tick
        track += vlq(0) + bytes([0xFF, 0x2F, 0x00])
        return b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)


def scale_pitch(tonic, scale, degree, octave_base):
    octave, step = divmod(degree, 7)
    return octave_base + tonic + scale[step] + 12 * octave


# Borrowed chords (modal mixture), as semitones above the tonic: in major the minor iv, bVI and bVII;
# in minor the Dorian IV and the major V.
BORROWED = {"major": [[5, 8, 12], [8, 12, 15], [10, 14, 17]], "minor": [[5, 9, 12], [7, 11, 14]]}


def add_clip(song, start, tonic, mode, rng, full=False, varied=False):
    """One clip of CLIP_SEC seconds starting at `start` in the given key (tonic 0-11). `full` always
    plays chords, bass and melody over drums; `varied` adds what real songs do beyond plain triads:
    inversions, open voicings, sevenths, a borrowed chord, denser and louder drums."""
    scale = MAJOR if mode == "major" else MINOR
    bpm = rng.uniform(70, 160)
    beat = 60.0 / bpm
    bar = 4 * beat
    register = rng.choice([-12, 0, 0, 12])
    if full:
        parts = ["chords", "bass", "melody"] + rng.sample(["pad", "arp"], rng.randint(0, 1))
    else:
        parts = rng.sample(["chords", "bass", "melody", "pad", "arp"], rng.randint(1, 4))
    progression = rng.choice(PROGRESSIONS + MORE_PROGRESSIONS[mode] if varied else PROGRESSIONS)
    harmonic_minor = mode == "minor" and rng.random() < 0.5
    inversion = rng.choice([0, 0, 1, 2]) if varied else 0
    open_voicing = varied and rng.random() < 0.3
    sevenths = varied and rng.random() < 0.3
    borrowed_bar = rng.randrange(1, 4) if varied and rng.random() < 0.3 else None
    borrowed = rng.choice(BORROWED[mode]) if borrowed_bar else None
    detune = rng.uniform(-40, 40) if rng.random() < 0.35 else 0.0
    bend = int(round(8192 + detune / 200 * 8192))
    programs = {0: rng.choice(CHORD_PROGRAMS), 1: rng.choice(BASS_PROGRAMS), 2: rng.choice(LEAD_PROGRAMS),
                3: rng.choice([88, 89, 90, 91, 92, 94, 48, 52]), 4: rng.choice(CHORD_PROGRAMS + LEAD_PROGRAMS)}
    for channel, program in programs.items():
        song.add(start, [0xC0 | channel, program], order=0)
        song.add(start, [0xE0 | channel, bend & 0x7F, bend >> 7], order=0)
    end = start + CLIP_SEC - 0.3

    def chord_tones(degree, b):
        if b == borrowed_bar:
            return [tonic + t for t in borrowed]
        tones = [scale_pitch(tonic, scale, degree + i, 0) for i in ((0, 2, 4, 6) if sevenths else (0, 2, 4))]
        if harmonic_minor and degree % 7 == 4:
            tones[1] += 1  # the raised leading tone of the dominant
        return tones

    def voiced(tones):
        """The chord as played: the lowest tones moved up an octave for an inversion, the middle one
        up an octave for an open voicing."""
        tones = [t + 12 if i < inversion else t for i, t in enumerate(tones)]
        if open_voicing:
            tones[1] += 12
        return tones

    bars = int(CLIP_SEC / bar) + 1
    for b in range(bars):
        degree = progression[b % len(progression)]
        at = start + b * bar
        if at >= end:
            break
        length = min(bar, end - at)
        tones = chord_tones(degree, b)
        if "chords" in parts:
            hits = rng.choice([1, 2, 4])
            for h in range(hits):
                t = at + h * bar / hits
                if t < end:
                    for p in voiced(tones):
                        song.note(0, 60 + register + p, t, min(bar / hits * 0.9, end - t), rng.randint(60, 100))
        if "pad" in parts:
            for p in voiced(tones):
                song.note(3, 48 + register + p, at, length, rng.randint(50, 80))
        if "bass" in parts:
            pattern = rng.choice([[0], [0, 0], [0, 4], [0, 0, 4, 0], [0, 2, 4, 2]])
            step = bar / len(pattern)
            for i, offset in enumerate(pattern):
                t = at + i * step
                if t < end:
                    song.note(1, 36 + tones[0] + (7 if offset == 4 else 4 if offset == 2 else 0) % 12,
                              t, min(step * 0.9, end - t), rng.randint(70, 110))
        if "arp" in parts:
            step = beat / 2
            for i in range(8):
                t = at + i * step
                if t < end:
                    song.note(4, 72 + register + tones[i % 3], t, min(step * 0.8, end - t), rng.randint(50, 90))
        if "melody" in parts:
            t = at
            degree_now = degree + rng.choice([0, 2, 4])
            while t < min(at + bar, end):
                length_m = beat * rng.choice([0.5, 0.5, 1, 1, 2])
                degree_now += rng.choice([-2, -1, -1, 0, 1, 1, 2])
                degree_now = max(-3, min(10, degree_now))
                song.note(2, scale_pitch(tonic, scale, degree_now, 72 + register), t, min(length_m * 0.9, end - t),
                          rng.randint(70, 110))
                t += length_m
    if full or rng.random() < 0.4:
        heavy = varied and rng.random() < 0.4
        step = beat / (4 if heavy else 2)
        t = start
        i = 0
        while t < end:
            if i % (8 if heavy else 4) == 0 or (heavy and rng.random() < 0.15):
                song.note(9, 36, t, 0.1, 120 if heavy else 100)
            if i % (8 if heavy else 4) == (4 if heavy else 2):
                song.note(9, 38, t, 0.1, 115 if heavy else 90)
            song.note(9, 42, t, 0.05, rng.randint(50, 90) if heavy else 60)
            t += step
            i += 1
    for channel in range(16):
        song.add(end + 0.25, [0xB0 | channel, 123, 0])  # all notes off before the next clip
