// Reading a failed command: the step code and cause that the core puts in front of its error texts,
// and the sentences that tell the producer what happened and what to do next.

export const PREFIX = /^\[([A-Z][A-Z0-9_]*)(?:\/([A-Z][A-Z_]*))?\]\s*/;

export function failure_text(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  if (typeof error === "string") return error.replace(/^Error:\s*/, "");
  if (error !== null && typeof error === "object") {
    const o = error as { message?: unknown; name?: unknown };
    if (typeof o.message === "string") return o.message;
    if (typeof o.name === "string") return o.name;
  }
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    /* fall through to the plain form */
  }
  return String(error);
}

export interface ParsedFailure {
  text: string;
  step?: string;
  cause?: string;
  rest: string;
}

export function parse_failure(error: unknown): ParsedFailure {
  const text = failure_text(error);
  const m = PREFIX.exec(text);
  if (!m) return { text, rest: text };
  return { text, step: m[1], cause: m[2], rest: text.slice(m[0].length) };
}

interface CauseEntry {
  test: RegExp;
  causes: string[];
  cause: string;
  recovery: string;
}

// Linux numbers: ENOENT 2; EPERM 1, EACCES 13; EBUSY 16, ETXTBSY 26; ENOSPC 28, EDQUOT 122.
export const CAUSE_TABLE: CauseEntry[] = [
  {
    test: /os error (?:2)\b|ENOENT|cannot find the (file|path)|no such file|(file|path) not found/i,
    causes: ["NOT_FOUND"],
    cause: "The file isn't where Tavrin last saw it. It may have been moved, renamed or deleted.",
    recovery: "Check the file in your file manager, then try again.",
  },
  {
    test: /os error (?:1|13)\b|EACCES|EPERM|access is denied|permission denied|not permitted/i,
    causes: ["PERMISSION_DENIED"],
    cause: "The system didn't let Tavrin open the file.",
    recovery: "Check the folder isn't read-only and that you are allowed to use it, then try again.",
  },
  {
    test: /os error (?:16|26)\b|EBUSY|resource busy|being used by another process|database is locked|SQLITE_BUSY/i,
    causes: ["IN_USE", "DB_LOCKED"],
    cause: "Another app, or another part of Tavrin, is using the file right now.",
    recovery: "Wait a moment, then try again.",
  },
  {
    test: /os error (?:28|122)\b|ENOSPC|not enough space|no space left|disk (is )?full/i,
    causes: ["DISK_FULL"],
    cause: "The disk is full.",
    recovery: "Free some space on the drive, then try again.",
  },
  {
    test: /QuotaExceeded|quota/i,
    causes: [],
    cause: "Tavrin's local storage is full.",
    recovery: "Remove releases or mixes you no longer need, then try again.",
  },
];

export const DEFAULT_RECOVERY = "Try again. If it keeps happening, use Report a problem so the details reach us.";

export interface Failure {
  title: string;
  cause?: string;
  recovery?: string;
  code?: string;
  detail?: string;
}

function cause_entry(parsed: ParsedFailure): CauseEntry | undefined {
  if (parsed.cause) return CAUSE_TABLE.find((e) => e.causes.includes(parsed.cause!));
  return CAUSE_TABLE.find((e) => e.test.test(parsed.rest));
}

export function build_failure(title: string, error: unknown, recovery?: string): Failure {
  const parsed = parse_failure(error);
  const entry = cause_entry(parsed);
  const failure: Failure = {
    title,
    recovery: recovery ?? entry?.recovery ?? DEFAULT_RECOVERY,
  };
  if (entry) failure.cause = entry.cause;
  if (parsed.text) failure.detail = parsed.text;
  if (parsed.step) failure.code = parsed.cause ? `${parsed.step}/${parsed.cause}` : parsed.step;
  return failure;
}

// For screens that want one sentence rather than a notice.
export function failure_sentence(error: unknown): string {
  const parsed = parse_failure(error);
  const entry = cause_entry(parsed);
  if (entry) return entry.cause;
  const rest = parsed.rest.trim();
  if (!rest) return "";
  return /[.!?]$/.test(rest) ? rest : `${rest}.`;
}
