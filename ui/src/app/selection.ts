// Which project and take the frame opens on entry, and which take the Report opens on.

import type { Project, Take } from "../lib/types";

function newest<T>(items: T[], key: (t: T) => number): T | undefined {
  let best: T | undefined;
  for (const item of items) if (best === undefined || key(item) > key(best)) best = item;
  return best;
}

export interface Selection {
  project_id: string | null;
  take_id: string | null;
}

export function choose_selection(current: Selection, takes: Take[], projects: Project[]): Selection {
  const exists = (id: string | null | undefined) => !!id && projects.some((p) => p.id === id);
  const selected = takes.find((t) => t.id === current.take_id);
  const open = newest(
    takes.filter((t) => t.ended_at_ms === null && t.project_id),
    (t) => t.last_updated_at_ms,
  );
  let project_id: string | null = null;
  if (exists(current.project_id)) project_id = current.project_id;
  else if (open && exists(open.project_id)) project_id = open.project_id;
  else if (selected && exists(selected.project_id)) project_id = selected.project_id;
  else project_id = newest(projects, (p) => p.last_updated_at_ms)?.id ?? null;
  if (!project_id) return { project_id: null, take_id: current.take_id };
  const own = takes.filter((t) => t.project_id === project_id);
  const take =
    (selected && selected.project_id === project_id ? selected : undefined) ??
    newest(
      own.filter((t) => t.ended_at_ms === null),
      (t) => t.last_updated_at_ms,
    ) ??
    newest(own, (t) => t.last_updated_at_ms);
  return { project_id, take_id: take?.id ?? null };
}

function newest_non_scanned(takes: Take[]): Take | undefined {
  return newest(
    takes.filter((t) => t.take_origin !== "scanned"),
    (t) => t.started_at_ms,
  ) ?? newest(takes, (t) => t.started_at_ms);
}

export interface ReportTarget {
  take_id: string | null;
  project_id: string | null;
}

export function report_target(
  explicit_take: string | null,
  report_project: string | null,
  current: Selection,
  takes: Take[],
  connected: boolean,
): ReportTarget {
  const byId = (id: string | null) => takes.find((t) => t.id === id);
  const pick = (t: Take | undefined): ReportTarget | null => (t ? { take_id: t.id, project_id: t.project_id } : null);
  const explicit = byId(explicit_take);
  if (explicit) return { take_id: explicit.id, project_id: explicit.project_id };
  if (report_project) {
    const found = pick(newest_non_scanned(takes.filter((t) => t.project_id === report_project)));
    if (found) return found;
  }
  if (current.project_id) {
    const selected = byId(current.take_id);
    if (selected && selected.project_id === current.project_id) return pick(selected)!;
    const found = pick(
      newest(
        takes.filter((t) => t.project_id === current.project_id && t.take_origin !== "scanned"),
        (t) => t.started_at_ms,
      ),
    );
    if (found) return found;
  }
  if (connected) {
    const live = takes.find((t) => t.ended_at_ms === null && t.capture_status === "active" && t.take_origin !== "scanned");
    if (live) return pick(live)!;
  }
  return (
    pick(
      newest(
        takes.filter((t) => t.take_origin !== "scanned" && t.project_id),
        (t) => t.last_updated_at_ms,
      ),
    ) ?? { take_id: null, project_id: null }
  );
}
