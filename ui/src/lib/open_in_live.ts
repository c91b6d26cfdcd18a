// "Open in Live" for every screen: asks the core to open a set and turns the outcome, or the failure's
// step code, into one sentence for the producer. Never throws.
import { invoke, is_desktop } from "./bridge";
import { parse_failure } from "./errors";

export interface OpenInLiveResult {
  ok: boolean;
  message: string;
}

interface OpenOutcome {
  outcome?: unknown;
  live_running?: unknown;
  replaces_open_set?: unknown;
}

export const NO_PATH_MESSAGE = "Tavrin has no file path for this version, so it can't open it.";
export const NOT_DESKTOP_MESSAGE = "Opening a set in Live works in the Tavrin desktop app.";
export const OLDER_VERSION_NOTE = " This is an older version; saving in Live writes over it.";

// “Song.als” from the last non-empty part of the path, or "this set".
export function set_label(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== "");
  const last = parts[parts.length - 1];
  return last ? `\u201C${last}\u201D` : "this set";
}

function success_message(reply: unknown, latest: boolean): string {
  const outcome = (reply ?? {}) as OpenOutcome;
  if (outcome.outcome === "already_open") return "This set is already open in Live.";
  let message: string;
  if (outcome.live_running === true) {
    message =
      outcome.replaces_open_set === true
        ? "Sent to Live. Live will ask whether to save the set that's open now."
        : "Sent to Live.";
  } else {
    message = "Opening in Live. Live can take a moment to start.";
  }
  return latest ? message : `${message}${OLDER_VERSION_NOTE}`;
}

function failure_message(error: unknown, path: string): string {
  const { step, cause } = parse_failure(error);
  const name = set_label(path);
  switch (step) {
    case "OPEN_IN_LIVE_PATH":
      return NO_PATH_MESSAGE;
    case "OPEN_IN_LIVE_NOT_A_SET":
      return `${name} isn't a Live set (.als), so Tavrin won't open it.`;
    case "OPEN_IN_LIVE_FIND":
      return cause === "PERMISSION_DENIED"
        ? `Tavrin isn't allowed to read ${name}.`
        : `Couldn't find ${name}. It may have been moved or renamed.`;
    case "OPEN_IN_LIVE_LAUNCH":
      return `Couldn't open ${name}. Check that Ableton Live is installed and opens .als files.`;
    default:
      return `Couldn't open ${name} in Live.`;
  }
}

export async function requestOpenInLive(
  path: string | null | undefined,
  options: { latest?: boolean } = {},
): Promise<OpenInLiveResult> {
  const latest = options.latest ?? true;
  const text = typeof path === "string" ? path : "";
  if (text.trim() === "") return { ok: false, message: NO_PATH_MESSAGE };
  try {
    if (!is_desktop()) return { ok: false, message: NOT_DESKTOP_MESSAGE };
    const reply = await invoke<OpenOutcome>("open_set_in_live", { alsPath: text });
    return { ok: true, message: success_message(reply, latest) };
  } catch (error) {
    return { ok: false, message: failure_message(error, text) };
  }
}
