#!/usr/bin/env bash
# Key & BPM in the real window under Xvfb: a WAV, a FLAC, an MP3, an OGG and an AIFF made here with ffmpeg
# are handed to the screen's file picker and must decode through WebKitGTK's own audio decoder
# (GStreamer) and read. Usage: tests/shell/keybpm_window.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "${1:-build}" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/audio"

# A 220 Hz tone (the note A) of three seconds in each container, and in AIFF as Live records it.
files=()
for name in "Tone 120 BPM.wav" "tone.flac" "tone.mp3" "tone.ogg" "tone.aif"; do
  ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=220:duration=3:sample_rate=44100" "$home/audio/$name"
  files+=("\"$home/audio/$name\"")
done
list="[$(IFS=,; echo "${files[*]}")]"

log="$build_dir/test-artifacts/keybpm-window.log"
mkdir -p "$(dirname "$log")"
status=0
TAVRIN_TEST_ACTIONS="script $here/keybpm_window.js $list; tray quit" \
  bash "$here/window_session.sh" "$build_dir" "$home" "$log" || status=$?

fail() {
  echo "keybpm window: $*" >&2
  cat "$log" >&2
  exit 1
}
[ "$status" -eq 0 ] || fail "exit status $status"
rows=$(sed -n 's/^TEST script [^ ]* -> //p' "$log")
[ -n "$rows" ] || fail "the page script gave no answer"
IFS='|' read -ra read_rows <<<"$rows"
[ "${#read_rows[@]}" -eq 5 ] || fail "expected 5 rows: $rows"
for expected in "Tone 120 BPM.wav" tone.flac tone.mp3 tone.ogg tone.aif; do
  row=$(printf '%s\n' "${read_rows[@]}" | grep -F "$expected ") || fail "no row for $expected: $rows"
  case "$row" in
    *"A root note · detected"*) ;;
    *) fail "$expected was not read as the note A: $row" ;;
  esac
done
case "${read_rows[0]}" in *"120 BPM from file name"*) ;; *) fail "the WAV's tempo from its name is missing: ${read_rows[0]}" ;; esac
echo "keybpm window: WAV, FLAC, MP3, OGG and AIFF decoded and read in WebKitGTK"
