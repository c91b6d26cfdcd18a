// Report reflections for the export dialog and the resume notice: the library's list, after
// moving in the reflections an earlier interface kept in local storage. The old value is never
// changed; the ids already moved (or found in the library) are listed beside it, so a reflection
// the producer deleted in the library is not carried in again at the next load.
import { invoke, is_desktop } from "../bridge";
import { read_local, write_local } from "../storage";

export interface Reflection {
  id: string;
  scopeKey: string;
  scopeLabel: string;
  context: string;
  text: string;
  captureIds: string[];
  evidenceIds: string[];
  createdAtMs: number;
}

interface ReflectionRow {
  id: string;
  scope_key: string;
  scope_label: string;
  context: string;
  text: string;
  capture_ids: string;
  evidence_ids: string;
  created_at_ms: number;
}

export const LEGACY_REFLECTIONS_KEY = "tavrin-studio.report-reflections.v1";
export const MOVED_REFLECTIONS_KEY = "tavrin-studio.report-reflections.v1.moved";
export const LEGACY_UNREADABLE = "The saved reflection data could not be read. It has not been changed.";

function id_list(text: string): string[] {
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

function from_row(row: ReflectionRow): Reflection {
  return {
    id: row.id,
    scopeKey: row.scope_key,
    scopeLabel: row.scope_label,
    context: row.context,
    text: row.text,
    captureIds: id_list(row.capture_ids),
    evidenceIds: id_list(row.evidence_ids),
    createdAtMs: row.created_at_ms,
  };
}

const is_string_list = (value: unknown): value is string[] =>
  Array.isArray(value) && value.every((item) => typeof item === "string");

function is_reflection(value: unknown): value is Reflection {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const entry = value as Record<string, unknown>;
  return (
    ["id", "scopeKey", "scopeLabel", "context", "text"].every((key) => typeof entry[key] === "string") &&
    typeof entry.createdAtMs === "number" &&
    Number.isFinite(entry.createdAtMs) &&
    is_string_list(entry.captureIds) &&
    is_string_list(entry.evidenceIds)
  );
}

// The old local list: missing is empty; anything malformed refuses the whole list.
export function read_legacy_reflections(): Reflection[] {
  const raw = read_local(LEGACY_REFLECTIONS_KEY);
  if (raw === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    throw new Error(LEGACY_UNREADABLE);
  }
  if (!Array.isArray(parsed) || !parsed.every(is_reflection)) throw new Error(LEGACY_UNREADABLE);
  return parsed;
}

function read_moved_ids(): Set<string> {
  const raw = read_local(MOVED_REFLECTIONS_KEY);
  if (raw === null) return new Set();
  return new Set(id_list(raw));
}

export async function load_reflections(): Promise<Reflection[]> {
  if (!is_desktop()) return read_legacy_reflections();
  const rows = await invoke<ReflectionRow[]>("list_report_reflections");
  const library = rows.map(from_row);

  let legacy: Reflection[];
  try {
    legacy = read_legacy_reflections();
  } catch {
    return library;
  }
  if (legacy.length === 0) return library;

  const in_library = new Set(library.map((reflection) => reflection.id));
  const moved = read_moved_ids();
  const moved_before = moved.size;
  const added: Reflection[] = [];
  for (const entry of legacy) {
    if (in_library.has(entry.id)) {
      moved.add(entry.id);
      continue;
    }
    if (moved.has(entry.id)) continue; // moved earlier and deleted in the library since
    try {
      await invoke("add_report_reflection", {
        id: entry.id,
        scopeKey: entry.scopeKey,
        scopeLabel: entry.scopeLabel,
        context: entry.context,
        text: entry.text,
        captureIds: JSON.stringify(entry.captureIds),
        evidenceIds: JSON.stringify(entry.evidenceIds),
        createdAtMs: entry.createdAtMs,
      });
      moved.add(entry.id);
      added.push(entry);
    } catch {
      // Not listed as moved: the next load tries it again.
    }
  }
  if (moved.size !== moved_before) write_local(MOVED_REFLECTIONS_KEY, JSON.stringify([...moved]));
  if (added.length === 0) return library;
  return [...library, ...added].sort((a, b) => a.createdAtMs - b.createdAtMs);
}
