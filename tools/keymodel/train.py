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
import augment  # noqa: E402
import synth  # noqa: E402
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
# The soundfonts and our own synthesis families taken in turn; synth.HELD_OUT_FAMILY stays out.
SOURCES = [SOUNDFONTS[0], "additive", SOUNDFONTS[1], "fm", SOUNDFONTS[2], "pluck", SOUNDFONTS[3]]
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


def render_batch(work, name, keys, seed, source, full=False, varied=False, mixed=False):
    """Renders one song holding a clip per (tonic, mode), with a soundfont (a path) or one of our
    synthesis families (a name), and cuts it into clips; `mixed` sends each through augment.mix."""
    rng = random.Random(seed)
    song = Song()
    for i, (tonic, mode) in enumerate(keys):
        add_clip(song, i * CLIP_STRIDE, tonic, mode, rng, full=full, varied=varied)
    if source in synth.TRAINING_FAMILIES + [synth.HELD_OUT_FAMILY]:
        samples = synth.render(song, source, len(keys) * CLIP_STRIDE, np.random.default_rng(seed))
        samples = (samples * 0.1 / (np.sqrt((samples ** 2).mean()) + 1e-9)).astype(np.float32)  # a soundfont's level
    else:
        midi = os.path.join(work, name + ".mid")
        audio = os.path.join(work, name + ".wav")
        with open(midi, "wb") as f:
            f.write(song.smf())
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", str(RATE), "-F", audio, source, midi],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        samples = read_wav_mono(audio)
        os.remove(audio)
    clip = int(CLIP_SEC * RATE)
    clips = [np.clip(samples[int(i * CLIP_STRIDE * RATE):][:clip], -1, 1) for i in range(len(keys))]
    if mixed:
        chain = np.random.default_rng(seed + 1)
        clips = [augment.mix(c, chain) if chain.random() < 0.7 else c for c in clips]
    return clips


def material(work, per_key, seed, soundfonts, full=False, varied=False, mixed=False):
    """per_key clips for each of the 24 classes (class = tonic for major, 12 + tonic for minor),
    the render batches taking the sources (soundfonts or synthesis families) in turn."""
    rng = random.Random(seed)
    labels = [c for c in range(24) for _ in range(per_key)]
    rng.shuffle(labels)
    jobs = []
    for start in range(0, len(labels), CLIPS_PER_RENDER):
        keys = [(c % 12, "major" if c < 12 else "minor") for c in labels[start:start + CLIPS_PER_RENDER]]
        batch = start // CLIPS_PER_RENDER
        jobs.append((work, f"s{seed}-batch{batch}", keys, seed * 100003 + start, soundfonts[batch % len(soundfonts)],
                     full, varied, mixed))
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


def train_one(torch, inputs, labels, seed, epochs, crop, silence, initial=None, rate=2e-3):
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    model = initial if initial is not None else build_model(torch)
    model.train()
    optimiser = torch.optim.Adam(model.parameters(), lr=rate)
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


def stored(model, mean, std, sharpen=1.0):
    """The model in format 2; `sharpen` scales the output layer, so its probabilities are sharper
    without any class changing places."""
    names = {f"convs.{i}.{p}": f"conv{i}.{p}" for i in range(LAYERS) for p in ("weight", "bias")}
    names.update({"dense.weight": "dense.weight", "dense.bias": "dense.bias",
                  "out.weight": "out.weight", "out.bias": "out.bias"})
    tensors = {}
    for key, value in model.state_dict().items():
        array = value.detach().numpy().astype("<f4")
        if key.startswith("out."):
            array = (array * np.float32(sharpen)).astype("<f4")
        tensors[names[key]] = {"shape": list(array.shape), "data": base64.b64encode(array.tobytes()).decode()}
    return {"format": FORMAT, "config": {"channels": CHANNELS, "layers": LAYERS, "hidden": HIDDEN},
            "mean": mean, "std": std, "tensors": tensors}


def load_module(path):
    """The stored models of a weights module written by this program."""
    with open(path) as f:
        text = f.read()
    return json.loads(text[text.index("= ") + 2:text.rindex(";")])


def from_stored(torch, stored_model):
    """A network holding a stored model's weights, to go on training from them."""
    model = build_model(torch)
    names = {f"conv{i}.{p}": f"convs.{i}.{p}" for i in range(LAYERS) for p in ("weight", "bias")}
    state = {}
    for name, tensor in stored_model["tensors"].items():
        values = np.frombuffer(base64.b64decode(tensor["data"]), dtype="<f4").reshape(tensor["shape"])
        state[names.get(name, name)] = torch.from_numpy(values.copy())
    model.load_state_dict(state)
    return model


def cached_spectrograms(work, name, make):
    """Spectrograms and labels of a material set, kept in the work folder: a second run with other
    training settings skips the rendering."""
    path = os.path.join(work, name + ".npz")
    if os.path.exists(path):
        saved = np.load(path)
        return saved["inputs"], saved["labels"].tolist()
    clips, labels = make()
    inputs = np.stack([log_spectrogram(c) for c in clips])
    np.savez(path, inputs=inputs, labels=np.array(labels))
    return inputs, labels


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--per-key", type=int, default=60)
    parser.add_argument("--epochs", type=int, default=12)
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--init", help="a weights module to go on training from (its normalisation is kept)")
    parser.add_argument("--rate", type=float, default=2e-3, help="the first step size")
    # Mixed, augmented material leaves the models less sure than they are right, and the reader drops a
    # key below a confidence of 0.4: 1.5 gave the shipped weights the earlier ones' share of "no key".
    parser.add_argument("--sharpen", type=float, default=1.0, help="scale of the output layer")
    parser.add_argument("--fixture-only", action="store_true")
    args = parser.parse_args()
    write_fixture(args.out)
    if args.fixture_only:
        return
    import torch
    torch.set_num_threads(int(os.environ.get("KEYMODEL_THREADS", "2")))
    torch.use_deterministic_algorithms(True)

    print("rendering training material…", flush=True)
    inputs, labels = cached_spectrograms(args.work, f"train-{args.seed}-{args.per_key}", lambda: material(
        args.work, args.per_key, args.seed, SOURCES, varied=True, mixed=True))
    # Held out by synthesizer family: a family the training never hears, full songs over drums.
    held, held_labels = cached_spectrograms(args.work, f"held-{args.seed}", lambda: material(
        args.work, 4, args.seed + 1, [synth.HELD_OUT_FAMILY], full=True, varied=True))
    start = load_module(args.init) if args.init else None
    mean, std = (start[0]["mean"], start[0]["std"]) if start else (float(inputs.mean()), float(inputs.std()))
    inputs = ((inputs - mean) / std).astype(np.float32)
    held = ((held - mean) / std).astype(np.float32)

    models = []
    for n, seed in enumerate((args.seed, args.seed + 7)):
        initial = from_stored(torch, start[n]) if start else None
        if initial is not None:
            initial.eval()
            print(f"model seed {seed} before: held-out family exact {accuracy(torch, initial, held, held_labels):.3f}")
        model = train_one(torch, inputs, labels, seed, args.epochs, crop=20, silence=-mean / std,
                          initial=initial, rate=args.rate)
        model.eval()
        print(f"model seed {seed}: held-out family exact {accuracy(torch, model, held, held_labels):.3f}", flush=True)
        models.append(stored(model, mean, std, args.sharpen))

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
