#!/usr/bin/env bash
# Says once, before the suites run, whether the real test files are there. Without them the suites
# that read them skip; with TAVRIN_REQUIRE_REAL_TESTDATA=1 (as in CI) the run fails here instead.
# Usage: scripts/real_testdata.sh BUILD_DIR
set -euo pipefail
configured=$(sed -n 's/^TAVRIN_TESTDATA_REAL:PATH=//p' "${1:-build}/CMakeCache.txt")
folder=${TAVRIN_TESTDATA_REAL:-$configured}
[ -d "$folder" ] && exit 0
if [ "${TAVRIN_REQUIRE_REAL_TESTDATA:-}" = 1 ]; then
  echo "make test: the real test files are required but $folder does not exist; set TAVRIN_TESTDATA_REAL to their folder" >&2
  exit 1
fi
echo "make test: real-file suites skipped: no folder $folder (set TAVRIN_TESTDATA_REAL to the real test files to run them)"
