// TAVRIN_BENCH_EDIT_COUNTER=off has a benchmark's page refuse its own edit counter's reads, to see what
// the counter costs what is measured beside it.
export const EDIT_COUNTER_OFF = process.env.TAVRIN_BENCH_EDIT_COUNTER === "off";

// Run in the page before it counts: its bridge calls the global fetch at each command, so the edit
// counter's reads fail there and nothing of them reaches the core. The core keeps the counts; the
// page's counter only reads them (`get_session_change_counts`). The Changelog reader's pages
// (`load_take_page`) go through, as they are no part of the counter. Self-contained: it is sent to the
// page as text.
export function refuse_edit_counter_reads() {
  const page_fetch = window.fetch;
  window.fetch = (url, init) =>
    /\/ipc\/get_session_change_counts$/.test(String(url))
      ? Promise.reject(new Error("edit counter off for the benchmark"))
      : page_fetch(url, init);
}
