// The Changelog: one project's versions drawn as a history of which came from which, with an
// inspector for the selected version. Names, paths and set names are outside text: rendered as text.

import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import { EmptyState } from "../../components/EmptyState";
import { LibraryGate } from "../../components/LibraryGate";
import { SurfaceHeader } from "../../components/SurfaceHeader";
import { useFrame } from "../../components/frameContext";
import { bridge } from "../../lib/bridge";
import {
  captured_only,
  latest_version,
  lineage,
  path_key,
  sittings,
  time_between,
  version_display_name,
  versions_of,
  watched_takes,
  work_not_saved,
  type LineageNode,
  type ObservedSave,
  type ScriptVersionRow,
  type Version,
} from "../../lib/history";
import { useT, type T } from "../../lib/i18n";
import { read_local, write_local } from "../../lib/storage";
import type { Project } from "../../lib/types";
import { layout_graph, ROW_HEIGHT } from "./graphLayout";

export const HISTORY_ORDER_KEY = "tavrin-studio.timeline.history-order.v1";

// Per project, for the life of the page: the version last selected.
const selectedByProject = new Map<string, string>();

interface FileTimes {
  ages: Map<string, number>;
  modified: Map<string, number>;
}

interface AlsFileTimes {
  path: string;
  created_ms: number | null;
  modified_ms: number | null;
}

function useProjectReads(project: Project) {
  const [times, setTimes] = useState<FileTimes>({ ages: new Map(), modified: new Map() });
  const [saves, setSaves] = useState<ObservedSave[] | null>(null);
  const [watched, setWatched] = useState<Set<string>>(new Set());
  const ids = project.captures.map((c) => c.id);
  const paths = [...new Set(project.captures.map((c) => c.als_path).filter((p): p is string => !!p))];
  const stamp = `${project.id}|${ids.join(",")}|${paths.join(",")}`;
  useEffect(() => {
    let live = true;
    const b = bridge();
    // A failed read leaves its part empty.
    b.invoke<AlsFileTimes[]>("get_als_file_times", { paths })
      .then((rows) => {
        if (!live) return;
        const ages = new Map<string, number>();
        const modified = new Map<string, number>();
        for (const row of rows ?? []) {
          const key = path_key(row.path);
          if (key === null) continue;
          const age = row.created_ms ?? row.modified_ms;
          if (age !== null) ages.set(key, age);
          if (row.modified_ms !== null) modified.set(key, row.modified_ms);
        }
        setTimes({ ages, modified });
      })
      .catch(() => {});
    b.invoke<ObservedSave[]>("get_observed_saves", { sessionIds: ids })
      .then((rows) => live && setSaves(rows ?? []))
      .catch(() => live && setSaves(null));
    b.invoke<ScriptVersionRow[]>("get_capture_script_versions", { sessionIds: ids })
      .then((rows) => live && setWatched(watched_takes(rows ?? [])))
      .catch(() => {});
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stamp]);
  return { times, saves, watched };
}

function date_text(ms: number): string {
  return new Date(ms).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
}
function time_text(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

function connection_text(node: LineageNode, t: T): string {
  switch (node.basis) {
    case "observed":
      return t("Tavrin saw this save");
    case "filename":
      return t("Suggested by file names; not observed");
    case "activity":
      return t("Suggested by recent work; not observed");
    case "chronological":
      return t("File order only; connection unconfirmed");
    default:
      return t("First known version");
  }
}

function origin_text(version: Version, t: T): string {
  const scanned = version.sessions.filter((s) => s.take_origin === "scanned").length;
  if (scanned === version.sessions.length) return t("Found on disk; Tavrin hasn't captured work in it yet");
  if (scanned > 0) return t("Found on disk, then captured by Tavrin");
  return t("Captured by Tavrin");
}

function newest_path(version: Version): string | null {
  for (let i = version.sessions.length - 1; i >= 0; i--) if (version.sessions[i].als_path) return version.sessions[i].als_path;
  return null;
}

export default function ChangelogScreen() {
  const { projects, current_project_id } = useFrame();
  const project = projects.find((p) => p.id === current_project_id) ?? projects[0] ?? null;
  return (
    <div className="surface-body changelog">
      <SurfaceHeader title="Changelog" help="timeline" />
      <LibraryGate>
        {project ? (
          <ProjectHistory key={project.id} project={project} />
        ) : (
          <EmptyState
            title="No projects yet."
            body="Start a project, then save and work in Ableton while Tavrin is listening."
          />
        )}
      </LibraryGate>
    </div>
  );
}

function ProjectHistory({ project }: { project: Project }) {
  const t = useT();
  const { show_failure, retry_library } = useFrame();
  const { times, saves, watched } = useProjectReads(project);
  const versions = useMemo(() => versions_of(project.captures, times.ages), [project.captures, times.ages]);
  const allNodes = useMemo(() => lineage(versions, saves ?? []), [versions, saves]);
  const [capturedView, setCapturedView] = useState(false);
  const [newestFirst, setNewestFirst] = useState(read_local(HISTORY_ORDER_KEY) === "newest");
  const [historyOpen, setHistoryOpen] = useState(true);
  const [busy, setBusy] = useState(false);
  const [folderStatus, setFolderStatus] = useState<string | null>(null);

  const capturedNodes = useMemo(() => captured_only(allNodes), [allNodes]);
  const offerFilter = capturedNodes.length > 0 && capturedNodes.length < allNodes.length;
  const nodes = capturedView && offerFilter ? capturedNodes : allNodes;
  const ranked = useMemo(
    () => [...nodes].sort((a, b) => a.version.startedAtMs - b.version.startedAtMs || (a.id < b.id ? -1 : 1)),
    [nodes],
  );
  const latest = latest_version(nodes.map((n) => n.version));

  const remembered = selectedByProject.get(project.id);
  const selectedId = ranked.some((n) => n.id === remembered) ? remembered! : (latest?.id ?? null);
  const select = (id: string) => {
    selectedByProject.set(project.id, id);
    setRevision((r) => r + 1);
  };
  const [, setRevision] = useState(0);
  const position = ranked.findIndex((n) => n.id === selectedId);
  const selected = position >= 0 ? ranked[position] : null;
  const revisited = (n: LineageNode) => sittings(n.version.sessions).length > 1;

  const set_order = (newest: boolean) => {
    setNewestFirst(newest);
    write_local(HISTORY_ORDER_KEY, newest ? "newest" : "oldest");
  };
  const set_captured_view = (on: boolean) => {
    setCapturedView(on);
    if (on && selected && !capturedNodes.some((n) => n.id === selected.id)) {
      const latestCaptured = latest_version(capturedNodes.map((n) => n.version));
      if (latestCaptured) select(latestCaptured.id);
    }
  };

  const check_folder = async () => {
    setBusy(true);
    try {
      const found = await bridge().invoke<number>("rescan_project_folder", { projectId: project.id });
      setFolderStatus(
        found === 0
          ? t("No new versions in the project folder.")
          : t(found === 1 ? "Found {n} new version in the project folder." : "Found {n} new versions in the project folder.", {
              n: found,
            }),
      );
      retry_library();
    } catch (error) {
      show_failure(t("Couldn't check the folder for new versions"), error);
    } finally {
      setBusy(false);
    }
  };

  const step = (to: number) => {
    const next = ranked[Math.max(0, Math.min(ranked.length - 1, to))];
    if (next) select(next.id);
  };
  const find_revisited = (from: number, direction: 1 | -1) => {
    for (let i = from + direction; i >= 0 && i < ranked.length; i += direction) if (revisited(ranked[i])) return i;
    return -1;
  };
  const previousRevisited = find_revisited(position, -1);
  const nextRevisited = find_revisited(position, 1);
  const linked = nodes.filter((n) => n.parentId !== null).length;

  const rows = newestFirst ? [...ranked].reverse() : ranked;
  const on_rows_key = (event: KeyboardEvent) => {
    const down = newestFirst ? -1 : 1;
    const moves: Record<string, () => void> = {
      ArrowDown: () => step(position + down),
      ArrowUp: () => step(position - down),
      Home: () => step(newestFirst ? ranked.length - 1 : 0),
      End: () => step(newestFirst ? 0 : ranked.length - 1),
    };
    const move = moves[event.key];
    if (move) {
      event.preventDefault();
      move();
    }
  };

  return (
    <div className="changelog-body">
      <div className="changelog-bar">
        <div>
          <div className="eyebrow">{t("Changelog")}</div>
          <h2 className="changelog-title">{project.display_name || t("Project")}</h2>
          {ranked.length > 1 && (
            <p className="surface-note">
              {t("{n} versions", { n: ranked.length })} · {t("{m} linked", { m: linked })}
            </p>
          )}
        </div>
        {ranked.length > 1 && (
          <div className="changelog-nav" role="group" aria-label={t("Versions")}>
            <span>{t("Version {i} of {n}", { i: position + 1, n: ranked.length })}</span>
            <button type="button" title={t("First known version")} onClick={() => step(0)} disabled={position <= 0}>
              {t("First")}
            </button>
            <button
              type="button"
              title={t("Previous version worked in more than one session")}
              onClick={() => step(previousRevisited)}
              disabled={previousRevisited < 0}
            >
              {t("‹ Revisited")}
            </button>
            <button
              type="button"
              title={t("Next version worked in more than one session")}
              onClick={() => step(nextRevisited)}
              disabled={nextRevisited < 0}
            >
              {t("Revisited ›")}
            </button>
            <button
              type="button"
              title={t("Latest version")}
              onClick={() => latest && select(latest.id)}
              disabled={!latest || latest.id === selectedId}
            >
              {t("Latest")}
            </button>
          </div>
        )}
        <div className="changelog-actions">
          <label>
            {t("Version")}{" "}
            <select value={selectedId ?? ""} onChange={(e) => select(e.target.value)} disabled={ranked.length === 0}>
              {ranked.length === 0 && <option value="">{t("No versions yet")}</option>}
              {ranked.map((n) => (
                <option key={n.id} value={n.id}>
                  {version_display_name(n.version)}
                </option>
              ))}
            </select>
          </label>
          {project.ableton_path && (
            <button
              type="button"
              title={t("Look in {path} for versions Tavrin hasn't seen", { path: project.ableton_path })}
              onClick={check_folder}
              disabled={busy}
            >
              {busy ? t("Checking…") : t("Check for new versions")}
            </button>
          )}
        </div>
      </div>
      {folderStatus && (
        <p className="surface-note" role="status">
          {folderStatus}
        </p>
      )}

      <div className="changelog-main">
        <section className="changelog-history" aria-label={t("Version history")}>
          <div className="changelog-history-head">
            <h3>{t("Version history")}</h3>
            <button type="button" onClick={() => setHistoryOpen(!historyOpen)}>
              {historyOpen ? t("Hide history") : t("Show history")}
            </button>
            {offerFilter && (
              <div className="segmented" role="group">
                <button type="button" aria-pressed={!capturedView} onClick={() => set_captured_view(false)}>
                  {t("All versions")}
                </button>
                <button
                  type="button"
                  aria-pressed={capturedView}
                  title={t("Hide versions Tavrin only found on disk")}
                  onClick={() => set_captured_view(true)}
                >
                  {t("Captured by Tavrin · {n}", { n: capturedNodes.length })}
                </button>
              </div>
            )}
            {ranked.length > 1 && (
              <div className="segmented" role="group">
                <button type="button" aria-pressed={!newestFirst} onClick={() => set_order(false)}>
                  {t("First at top")}
                </button>
                <button type="button" aria-pressed={newestFirst} onClick={() => set_order(true)}>
                  {t("Latest at top")}
                </button>
              </div>
            )}
          </div>
          {!historyOpen ? (
            selected && <p className="surface-note">{version_display_name(selected.version)}</p>
          ) : ranked.length === 0 ? (
            <EmptyState
              title="No versions captured yet."
              body="Open and save a set in Ableton while Tavrin is listening to build its version history."
            />
          ) : (
            <>
              <ul className="changelog-legend">
                <li>{t("Solid: Tavrin watched this")}</li>
                <li>{t("Dashed: connection not confirmed")}</li>
                <li>{t("Branch: a direction taken off the main line")}</li>
                <li>{t("Bracket: the latest version")}</li>
              </ul>
              <div className="changelog-graph-rows">
                <HistoryGraph nodes={ranked} selectedId={selectedId} latestId={latest?.id ?? null} newestFirst={newestFirst} />
                <ol className="changelog-rows" role="listbox" aria-label={t("Versions")} tabIndex={0} onKeyDown={on_rows_key}>
                  {rows.map((node, i) => {
                    const previous = newestFirst ? rows[i + 1] : rows[i - 1];
                    const gap = previous ? time_between(previous.version.startedAtMs, node.version.startedAtMs) : null;
                    const count = sittings(node.version.sessions);
                    const notSaved =
                      saves !== null &&
                      work_not_saved(node.version, saves, watched, times.modified.get(node.version.alsPath ?? "") ?? null);
                    const isSelected = node.id === selectedId;
                    return (
                      <li key={node.id} role="option" aria-selected={isSelected} style={{ minHeight: ROW_HEIGHT }}>
                        <div className={gap ? `changelog-gap gap-${gap.weight}` : "changelog-gap"}>{gap ? t(gap.labelText, gap.values) : ""}</div>
                        <button type="button" className={isSelected ? "changelog-row selected" : "changelog-row"} onClick={() => select(node.id)}>
                          <span className="changelog-when">
                            {date_text(node.version.startedAtMs)} · {time_text(node.version.startedAtMs)}
                          </span>
                          <span className="changelog-name">{version_display_name(node.version)}</span>
                          {latest?.id === node.id && <span className="badge">{t("latest")}</span>}
                          {notSaved && (
                            <span className="badge warn" title={t("Tavrin saw no save after the last session's work. It is not in the file.")}>
                              {t("not saved")}
                            </span>
                          )}
                          <span className="changelog-headline">
                            {count.length === 0
                              ? t("Tavrin didn't see any work in this file")
                              : count.length === 1
                                ? t("1 session · {start} to {end}", { start: time_text(count[0].start_ms), end: time_text(count[0].end_ms) })
                                : t("{n} sessions", { n: count.length })}
                          </span>
                        </button>
                      </li>
                    );
                  })}
                </ol>
              </div>
              {ranked.length === 1 && (
                <p className="surface-note">
                  {t("History starts here")} — {t("Save a new version to extend this path.")}
                </p>
              )}
            </>
          )}
        </section>
        <Inspector node={selected} latestId={latest?.id ?? null} single={ranked.length === 1} />
      </div>
    </div>
  );
}

function HistoryGraph({
  nodes,
  selectedId,
  latestId,
  newestFirst,
}: {
  nodes: LineageNode[];
  selectedId: string | null;
  latestId: string | null;
  newestFirst: boolean;
}) {
  const layout = useMemo(() => layout_graph(nodes), [nodes]);
  const at = new Map(layout.placed.map((p) => [p.id, p]));
  const y = (value: number) => (newestFirst ? layout.height - value : value);
  const path = new Set<string>();
  for (let id: string | null = selectedId; id && !path.has(id); id = nodes.find((n) => n.id === id)?.parentId ?? null) path.add(id);
  return (
    <svg className="changelog-graph" width={layout.width} height={layout.height} aria-hidden="true">
      {nodes.map((n) => {
        const child = at.get(n.id);
        const parent = n.parentId ? at.get(n.parentId) : undefined;
        if (!child || !parent) return null;
        const bend = Math.min(parent.y + 32, child.y - 16);
        const d =
          parent.x === child.x
            ? `M${parent.x},${y(parent.y)} L${child.x},${y(child.y)}`
            : `M${parent.x},${y(parent.y)} L${parent.x},${y(bend)} Q${child.x},${y(bend)} ${child.x},${y(bend + 16)} L${child.x},${y(child.y)}`;
        return (
          <path
            key={n.id}
            d={d}
            className={path.has(n.id) && path.has(n.parentId!) ? "edge on-path" : "edge"}
            strokeDasharray={n.inferred ? "4 4" : undefined}
          />
        );
      })}
      {layout.placed.map((p) => {
        const node = nodes.find((n) => n.id === p.id)!;
        const returned = sittings(node.version.sessions).length > 1;
        return (
          <g key={p.id} className={path.has(p.id) ? "node on-path" : "node"}>
            <circle cx={p.x} cy={y(p.y)} r={returned ? 7 : 5} className={returned ? "ring" : "dot"} />
            {p.id === latestId && <rect x={p.x + 10} y={y(p.y) - 4} width={8} height={8} className="latest-mark" />}
          </g>
        );
      })}
    </svg>
  );
}

function Inspector({ node, latestId, single }: { node: LineageNode | null; latestId: string | null; single: boolean }) {
  const t = useT();
  if (!node)
    return (
      <aside className="changelog-inspector">
        <h3>{t("No version selected")}</h3>
        <p>{t("Pick a row to read how Tavrin knows about it, when it was worked on, and where it came from.")}</p>
      </aside>
    );
  const version = node.version;
  const file = newest_path(version);
  const fileName = file?.split(/[\\/]/).pop() ?? null;
  const seated = sittings(version.sessions);
  return (
    <aside className="changelog-inspector" aria-label={t("Selected version")}>
      <div className="eyebrow">{t("Selected version")}</div>
      <h3>
        {version_display_name(version)} {latestId === version.id && <span className="badge">{t("latest")}</span>}
      </h3>
      {fileName && fileName.toLowerCase() !== version_display_name(version).toLowerCase() && <p className="mono">{fileName}</p>}
      <dl className="facts">
        <dt>{t("Connection")}</dt>
        <dd>{connection_text(node, t)}</dd>
        <dd className="changelog-reason">{t(node.reasonText, node.reasonValues)}</dd>
        <dt>{t("Origin")}</dt>
        <dd>{origin_text(version, t)}</dd>
        <dt>{t("Location")}</dt>
        <dd className="mono">{file ?? t("No file path known for this version")}</dd>
        {seated.length === 0 ? (
          <>
            <dt>{t("Captured work")}</dt>
            <dd>{t("Tavrin didn’t see any work in this file.")}</dd>
          </>
        ) : single ? (
          <>
            <dt>{t("Sessions")}</dt>
            <dd>
              {seated.length === 1 ? t("One session") : t("{n} sessions", { n: seated.length })} ·{" "}
              {t("last {date} · {time}", { date: date_text(seated[seated.length - 1].end_ms), time: time_text(seated[seated.length - 1].end_ms) })}
            </dd>
          </>
        ) : (
          <>
            <dt>{t("First worked")}</dt>
            <dd>
              {date_text(seated[0].start_ms)} · {time_text(seated[0].start_ms)}
            </dd>
            <dt>{t("Last worked")}</dt>
            <dd>
              {date_text(seated[seated.length - 1].end_ms)} · {time_text(seated[seated.length - 1].end_ms)}
            </dd>
            <dt>{t("Sessions")}</dt>
            <dd>{seated.length === 1 ? t("Worked in one session") : t("{n} separate sessions", { n: seated.length })}</dd>
          </>
        )}
      </dl>
    </aside>
  );
}
