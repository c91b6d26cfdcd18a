// The real test files nobody here wrote, found one way for every browser file and the interface's
// tests: $TAVRIN_TESTDATA_REAL, else ../shared/testdata/real beside the clone (as the C++ suites and
// scripts/real_testdata.sh find them), whatever the build folder is.
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const real = resolve(process.env.TAVRIN_TESTDATA_REAL || join(here, "..", "..", "..", "shared", "testdata", "real"));

// TAVRIN_REQUIRE_REAL_TESTDATA=1 (as in CI) turns missing files into a failure instead of a skip.
export const real_required = process.env.TAVRIN_REQUIRE_REAL_TESTDATA === "1";

// The `skip` option of tests that read `files` (paths under `real`; none: the folder itself): false
// when they are there, else the reason to skip; throws, failing the whole file, when they are required.
export function skip_without_real(...files) {
  const missing = [real, ...files.map((file) => resolve(real, file))].find((path) => !existsSync(path));
  if (!missing) return false;
  const why = `no real test data at ${missing} (set TAVRIN_TESTDATA_REAL to their folder)`;
  if (real_required) throw new Error(`${why}; TAVRIN_REQUIRE_REAL_TESTDATA=1 requires them`);
  return why;
}
