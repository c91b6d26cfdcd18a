// How the browser files and the interface's tests wait: a wait ends on its event, or fails naming
// what it waited for once LONG_WAIT_MS has passed. What takes a second on a quiet machine takes many
// on a loaded one; a short fixed limit turned load into red runs that said nothing about the program.
// Plain Node, nothing of ours: the interface's unit tests import it too (types in waits.d.mts).

// A deadline no load reaches, yet well inside run.mjs's limit for a whole file (TAVRIN_E2E_FILE_TIMEOUT).
export const LONG_WAIT_MS = 120_000;

// Asks `check` every 100 ms until it gives something truthy, which it returns; fails naming `what`
// after `limit_ms`.
export async function until(what, check, limit_ms = LONG_WAIT_MS) {
  const end = Date.now() + limit_ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${limit_ms / 1000} s for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
