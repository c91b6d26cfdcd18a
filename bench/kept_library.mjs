// Libraries the benchmarks make once and keep beside the build: the same files copied into each run's home.
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { make_home } from "../tests/e2e/support.mjs";

// The take-figure triggers a bulk insert drops; the next start of the program counts the rows instead.
export const FIGURE_TRIGGERS = ["take_figures_insert", "take_figures_delete", "take_figures_action", "take_figures_move", "take_figures_take_removed",
  "take_newest_insert", "take_newest_delete", "take_newest_move"];

// The library and the derived file beside it (projections, edit counts, the Report's view parts), each
// with its log: a kept library carries both, and a cold run evicts both.
export const library_files = (data) => readdirSync(data).filter((f) => /\.(db|sqlite)(-derived)?(-wal|-shm)?$/.test(f));
export const library_file = (data) => join(data, library_files(data).find((f) => /\.(db|sqlite)$/.test(f)));
export const derived_file = (data) => `${library_file(data)}-derived`;

// Dirty pages cannot be dropped: each of the library's files is flushed, then let go of.
export function evict(data) {
  const files = library_files(data).map((f) => join(data, f));
  execFileSync("python3", ["-c", "import os,sys\nfor p in sys.argv[1:]:\n fd=os.open(p,os.O_RDONLY)\n os.fsync(fd)\n os.posix_fadvise(fd,0,0,os.POSIX_FADV_DONTNEED)\n os.close(fd)", ...files]);
}

// The bare floor: the library's files read whole from a cold cache.
export function cold_read_seconds(data) {
  evict(data);
  const t0 = performance.now();
  for (const f of library_files(data)) execFileSync("cat", [join(data, f)], { stdio: ["ignore", "ignore", "inherit"] });
  const s = (performance.now() - t0) / 1000;
  evict(data);
  return s;
}

// A library made once and kept in `folder` (marked "done"): `fill` makes it in a fresh home, whose
// library files are then copied there.
export async function kept_library(folder, fill) {
  if (existsSync(join(folder, "done"))) return folder;
  rmSync(folder, { recursive: true, force: true });
  const home = make_home("tavrin-bench-library-");
  try {
    await fill(home);
    mkdirSync(folder, { recursive: true });
    for (const f of library_files(home.data)) copyFileSync(join(home.data, f), join(folder, f));
    writeFileSync(join(folder, "done"), "");
  } finally {
    home.remove();
  }
  return folder;
}
