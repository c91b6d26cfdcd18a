#!/usr/bin/env bash
# `make keymodel`: installs the training packages (never needed by `make run` or `make test`),
# renders the training material, trains both key models and writes the module the reader imports.
set -euo pipefail
cd "$(dirname "$0")/../.."

PACKAGES=(python3-torch python3-numpy python3-scipy lame fluidsynth fluid-soundfont-gm musescore-general-soundfont-small csound-soundfont
  opl3-soundfont timgm6mb-soundfont)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

WORK="${KEYMODEL_WORK:-build/keymodel}"
# KEYMODEL_OUT writes the module (and the spectrogram fixture) elsewhere, e.g. to compare a new run
# with the shipped weights.
OUT="${KEYMODEL_OUT:-ui/src/features/keybpm/reader}"
mkdir -p "$WORK" "$OUT"
# Debian's interpreter, where its torch and numpy live.
/usr/bin/python3 tools/keymodel/train.py --work "$WORK" --out "$OUT" "$@"
