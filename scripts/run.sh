#!/usr/bin/env bash
# Starts the program from a build folder.
set -euo pipefail
build_dir=${1:-build}
exec "$build_dir/tavrin_studio" "${@:2}"
