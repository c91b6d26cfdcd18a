// Run in the real window by tests/shell/keybpm_window.sh (the test program's `script` action): opens
// Key & BPM, hands the files named in `arg` (JSON list of paths, read back through read_organizer_audio) to its file
// picker and returns each row's text once all are read or failed. Each wait ends on what it waits for,
// or after the suites' long wait (`long_wait_ms`, given by the action).
const paths = JSON.parse(arg);
const until = async (what, check) => {
  for (const end = Date.now() + Number(long_wait_ms); Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    const value = check();
    if (value) return value;
  }
  throw new Error(`waited ${Number(long_wait_ms) / 1000} s for ${what}`);
};
const file = async (path) => {
  const reply = await fetch("ipc/read_organizer_audio", { method: "POST", body: JSON.stringify({ path }) });
  if (!reply.ok) throw new Error(await reply.text());
  return new File([await reply.arrayBuffer()], path.split("/").pop());
};
const surface = () => [...document.querySelectorAll(".surface-button")].find((b) => b.textContent.includes("Key & BPM"));
(await until("the Key & BPM button", surface)).click();
const picker = await until("the file picker", () => document.querySelector('[data-testid="keybpm-picker"]'));
const chosen = new DataTransfer();
for (const f of await Promise.all(paths.map(file))) chosen.items.add(f);
picker.files = chosen.files;
picker.dispatchEvent(new Event("change", { bubbles: true }));
const finished = () => document.querySelectorAll(".keybpm-row.keybpm-done, .keybpm-row.keybpm-failed").length === paths.length;
await until("every file read or failed", finished);
return [...document.querySelectorAll(".keybpm-row")].map((row) => row.innerText.replace(/\s+/g, " ").trim()).join(" | ");
