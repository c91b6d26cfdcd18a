"""Trains the reader's two key models on generated material and writes them, with their input
normalisation, into the module the interface imports. Seeded: the same command gives the same
material and, on the same machine, the same weights."""
import argparse
import base64
import json
import os
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from material import CLIP_SEC, Song, add_clip  # noqa: E402
from spectrogram import BANDS, RATE, log_spectrogram  # noqa: E402
from wav_clips import read_wav_mono  # noqa: E402

# Several instrument sets, so the models learn keys rather than one soundfont's timbres. The
# accuracy bench renders with TimGM6mb, which stays out of this list.
SOUNDFONTS = [
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3",
    "/usr/share/sounds/sf2/sf_GMbank.sf2",
    "/usr/share/sounds/sf2/OPL-3_FM_128M.sf2",
]
CLIP_STRIDE = CLIP_SEC + 1.0
CLIPS_PER_RENDER = 48
FORMAT = 2
CHANNELS, LAYERS, HIDDEN = 16, 5, 48


def fixture_signal():
    n = np.arange(int(2.5 * RATE))
    x = 0.3 * np.sin(2 * np.pi * 220 * n / RATE) + 0.2 * np.sin(2 * np.pi * 331.5 * n / RATE) \
        + 0.1 * np.sin(2 * np.pi * 1234 * n / RATE)
    return x.astype(np.float32)


def write_fixture(out_dir):
    """The spectrogram of a formula signal; the interface's test rebuilds the signal and compares."""
    values = log_spectrogram(fixture_signal())
    with open(os.path.join(out_dir, "spectrogram.fixture.json"), "w") as f:
        json.dump({"signal": "0.3 sin 220 Hz + 0.2 sin 331.5 Hz + 0.1 sin 1234 Hz, 2.5 s at 22050 Hz",
                   "frames": [[round(float(v), 6) for v in row] for row in values]}, f)


def render_batch(work, name, keys, seed, soundfont):
    """Renders one MIDI file holding a clip per (tonic, mode) and cuts it into clips."""
    rng = random.Random(seed)
    song = Song()
    for i, (tonic, mode) in enumerate(keys):
        add_clip(song, i * CLIP_STRIDE, tonic, mode, rng)
    midi = os.path.join(work, name + ".mid")
    audio = os.path.join(work, name + ".wav")
    with open(midi, "wb") as f:
        f.write(song.smf())
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", str(RATE), "-F", audio, soundfont, midi],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    samples = read_wav_mono(audio)
    os.remove(audio)
    clip = int(CLIP_SEC * RATE)
    return [samples[int(i * CLIP_STRIDE * RATE):][:clip] for i in range(len(keys))]


def material(work, per_key, seed, soundfonts):
    """per_key clips for each of the 24 classes (class = tonic for major, 12 + tonic for minor),
    the render batches taking the soundfonts in turn."""
    rng = random.Random(seed)
    labels = [c for c in range(24) for _ in range(per_key)]
    rng.shuffle(labels)
    jobs = []
    for start in range(0, len(labels), CLIPS_PER_RENDER):
        keys = [(c % 12, "major" if c < 12 else "minor") for c in labels[start:start + CLIPS_PER_RENDER]]
        batch = start // CLIPS_PER_RENDER
        jobs.append((work, f"s{seed}-batch{batch}", keys, seed * 100003 + start, soundfonts[batch % len(soundfonts)]))
    # Each batch has its own seed, so rendering two at a time changes nothing in the result.
    with ThreadPoolExecutor(max_workers=2) as pool:
        batches = list(pool.map(lambda job: render_batch(*job), jobs))
    return [clip for batch in batches for clip in batch], labels


def build_model(torch):
    nn = torch.nn

    class KeyNet(nn.Module):
        def __init__(self):
            super().__init__()
            self.convs = nn.ModuleList(
                [nn.Conv2d(1 if i == 0 else CHANNELS, CHANNELS, 5, padding=2) for i in range(LAYERS)])
            self.dense = nn.Linear(CHANNELS * 120, HIDDEN)
            self.out = nn.Linear(HIDDEN, 24)

        def forward(self, x):  # x: batch × frames × 120, already normalised
            h = x.unsqueeze(1)
            for conv in self.convs:
                h = torch.relu(conv(h))
            b, c, t, f = h.shape
            h = h.permute(0, 2, 1, 3).reshape(b, t, c * f)  # per frame, channels' rows side by side
            h = torch.relu(self.dense(h)).mean(dim=1)
            return self.out(h)

    return KeyNet()


def transposed(torch, x, labels, semitones, silence):
    """The batch moved by whole semitones along the bands (two bands each) with its labels; the
    bands moved in from outside hold the value of silence."""
    shift = 2 * semitones
    out = torch.full_like(x, silence)
    if shift >= 0:
        out[..., shift:] = x[..., :BANDS - shift]
    else:
        out[..., :shift] = x[..., -shift:]
    return out, [(c % 12 + semitones) % 12 + (c // 12) * 12 for c in labels]


def train_one(torch, inputs, labels, seed, epochs, crop, silence):
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    model = build_model(torch)
    optimiser = torch.optim.Adam(model.parameters(), lr=2e-3)
    # The step size falls to nothing over the run, so the last epochs settle instead of wandering.
    schedule = torch.optim.lr_scheduler.CosineAnnealingLR(optimiser, T_max=epochs)
    x_all = torch.from_numpy(inputs)
    y_all = torch.tensor(labels)
    for epoch in range(epochs):
        order = rng.permutation(len(labels))
        total = 0.0
        for start in range(0, len(order), 32):
            idx = order[start:start + 32]
            offset = int(rng.integers(0, inputs.shape[1] - crop + 1))
            x = x_all[idx, offset:offset + crop]
            # Every batch moved to a random key: each clip teaches all twelve tonics.
            semitones = int(rng.integers(-6, 6))
            x, moved = transposed(torch, x, y_all[idx].tolist(), semitones, silence)
            loss = torch.nn.functional.cross_entropy(model(x), torch.tensor(moved))
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            total += float(loss) * len(idx)
        schedule.step()
        print(f"  seed {seed} epoch {epoch + 1}/{epochs}: loss {total / len(order):.3f}", flush=True)
    return model


def accuracy(torch, model, inputs, labels):
    with torch.no_grad():
        predicted = model(torch.from_numpy(inputs)).argmax(dim=1).numpy()
    return float((predicted == np.array(labels)).mean())


def stored(model, mean, std):
    names = {f"convs.{i}.{p}": f"conv{i}.{p}" for i in range(LAYERS) for p in ("weight", "bias")}
    names.update({"dense.weight": "dense.weight", "dense.bias": "dense.bias",
                  "out.weight": "out.weight", "out.bias": "out.bias"})
    tensors = {}
    for key, value in model.state_dict().items():
        array = value.detach().numpy().astype("<f4")
        tensors[names[key]] = {"shape": list(array.shape), "data": base64.b64encode(array.tobytes()).decode()}
    return {"format": FORMAT, "config": {"channels": CHANNELS, "layers": LAYERS, "hidden": HIDDEN},
            "mean": mean, "std": std, "tensors": tensors}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--per-key", type=int, default=60)
    parser.add_argument("--epochs", type=int, default=12)
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--fixture-only", action="store_true")
    args = parser.parse_args()
    write_fixture(args.out)
    if args.fixture_only:
        return
    import torch
    torch.set_num_threads(int(os.environ.get("KEYMODEL_THREADS", "2")))
    torch.use_deterministic_algorithms(True)

    print("rendering training material…", flush=True)
    clips, labels = material(args.work, args.per_key, args.seed, SOUNDFONTS)
    held_clips, held_labels = material(args.work, 4, args.seed + 1, SOUNDFONTS)
    inputs = np.stack([log_spectrogram(c) for c in clips])
    held = np.stack([log_spectrogram(c) for c in held_clips])
    mean, std = float(inputs.mean()), float(inputs.std())
    inputs = ((inputs - mean) / std).astype(np.float32)
    held = ((held - mean) / std).astype(np.float32)

    models = []
    for seed in (args.seed, args.seed + 7):
        model = train_one(torch, inputs, labels, seed, args.epochs, crop=20, silence=-mean / std)
        model.eval()
        print(f"model seed {seed}: held-out exact {accuracy(torch, model, held, held_labels):.3f}", flush=True)
        models.append(stored(model, mean, std))

    path = os.path.join(args.out, "keyModelWeights.ts")
    with open(path, "w") as f:
        f.write("// Generated by `make keymodel` (tools/keymodel/train.py); do not edit.\n")
        f.write('import type { StoredKeyModel } from "./keyModel";\n\n')
        f.write("export const KEY_MODELS: StoredKeyModel[] = ")
        json.dump(models, f)
        f.write(";\n")
    print(f"wrote {path}", flush=True)


if __name__ == "__main__":
    main()
