// The Changelog: one project's versions drawn as a history of which came from which, with an
// inspector for the selected version, its captures, and the way into its reader. Names, paths and set
// names are outside text: rendered as text.

import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import { type ChangelogFocus, useChangelogLink } from "../../components/changelogLink";
import { EmptyState } from "../../components/EmptyState";
import { LibraryGate } from "../../components/LibraryGate";
import { SurfaceHeader } from "../../components/SurfaceHeader";
import { useFrame } from "../../components/frameContext";
import { invoke } from "../../lib/bridge";
import {
  captured_only,
  latest_version,
  lineage,
  sittings,
  time_between,
  version_display_name,
  versions_of,
  work_not_saved,
  type LineageNode,
} from "../../lib/history";
import { useT } from "../../lib/i18n";
import { read_local, write_local } from "../../lib/storage";
import { open_take } from "../../lib/takes";
import type { Project } from "../../lib/types";
import { ChangelogReader, type ReaderTarget } from "./ChangelogReader";
import { date_text, source_folder, time_text } from "./format";
import { HistoryGraph } from "./HistoryGraph";
import { Inspector } from "./Inspector";
import { capturing_elsewhere, capturing_now, report_take } from "./links";
import { ProjectSwitcher } from "./ProjectSwitcher";
import { ROW_HEIGHT } from "./graphLayout";
import { useProjectReads } from "./useProjectReads";
import { VersionCaptures, type RunAction } from "./VersionCaptures";
import "./changelog.css";

export const HISTORY_ORDER_KEY = "tavrin-studio.timeline.history-order.v1";

// Per project, for the life of the page: the version last selected.
const selectedByProject = new Map<string, string>();
// Requests from other screens already acted on, and the frame's take already selected.
let handledFocusSeq = 0;
let handledTakeId: string | null = null;

interface SessionReply {
  session_id?: string | null;
}

export default function ChangelogScreen() {
  const t = useT();
  const frame = useFrame();
  const link = useChangelogLink();
  const { projects, current_project_id } = frame;
  const project = projects.find((p) => p.id === current_project_id) ?? projects[0] ?? null;
  const [switching, setSwitching] = useState(false);
  const [busy, setBusy] = useState(false);
  const current = useMemo(
    () => frame.takes.find((x) => x.id === frame.live_take_id) ?? open_take(frame.takes.filter((x) => x.project_id)),
    [frame.takes, frame.live_take_id],
  );
  const elsewhere = capturing_elsewhere(current, projects);

  // One action at a time; each is followed by a re-listing of the library. Failures never move the selection.
  const run: RunAction = async (failureTitle, action) => {
    if (busy) return false;
    setBusy(true);
    try {
      await action();
      return true;
    } catch (error) {
      frame.show_failure(failureTitle, error);
      return false;
    } finally {
      setBusy(false);
      frame.retry_library();
    }
  };
  const start_session = (open: string) =>
    run(t("Couldn't start a session for {open}", { open }), async () => {
      const reply = await invoke<SessionReply>("start_new_session");
      if (reply?.session_id) link.select_take(reply.session_id);
    });

  return (
    <div className="surface-body changelog">
      <SurfaceHeader title="Changelog" help="timeline" />
      <LibraryGate>
        {elsewhere && (
          <div className="changelog-elsewhere" role="status">
            <strong>{t("This session is capturing into {bound}.", { bound: elsewhere.bound ?? t("another project") })}</strong>
            <span>
              {t("Ableton has ")}
              <em>{elsewhere.open ?? t("another set")}</em>
              {t(" open — moves you make now are being saved under")} <em>{elsewhere.bound ?? t("another project")}</em>.
            </span>
            <button type="button" disabled={busy} onClick={() => start_session(elsewhere.open ?? t("another set"))}>
              {busy ? t("Starting…") : t("Start a session for {open}", { open: elsewhere.open ?? t("another set") })}
            </button>
          </div>
        )}
        {project ? (
          <ProjectHistory
            key={project.id}
            project={project}
            busy={busy}
            run={run}
            onSwitch={() => setSwitching(true)}
          />
        ) : (
          <EmptyState title="No projects yet." body="Start a project, then save and work in Ableton while Tavrin is listening.">
            <button type="button" className="primary" onClick={link.open_projects}>
              {t("Go to Projects")}
            </button>
          </EmptyState>
        )}
        {switching && project && (
          <ProjectSwitcher
            projects={projects.filter((p) => p.archived_at_ms === null)}
            currentId={project.id}
            onPick={(id) => {
              setSwitching(false);
              link.select_project(id);
            }}
            onOpenLibrary={() => {
              setSwitching(false);
              link.open_projects();
            }}
            onClose={() => setSwitching(false)}
          />
        )}
      </LibraryGate>
    </div>
  );
}

function ProjectHistory({
  project,
  busy,
  run,
  onSwitch,
}: {
  project: Project;
  busy: boolean;
  run: RunAction;
  onSwitch: () => void;
}) {
  const t = useT();
  const frame = useFrame();
  const link = useChangelogLink();
  const { times, saves, watched, cover } = useProjectReads(project);
  const versions = useMemo(() => versions_of(project.captures, times.ages), [project.captures, times.ages]);
  const allNodes = useMemo(() => lineage(versions, saves ?? []), [versions, saves]);
  const [capturedView, setCapturedView] = useState(false);
  const [newestFirst, setNewestFirst] = useState(read_local(HISTORY_ORDER_KEY) === "newest");
  const [historyOpen, setHistoryOpen] = useState(true);
  const [readerOpen, setReaderOpen] = useState(false);
  const [readerTarget, setReaderTarget] = useState<ReaderTarget | null>(null);
  const [refreshCount, setRefreshCount] = useState(0);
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

  const check_folder = () =>
    run(t("Couldn't check the folder for new versions"), async () => {
      setFolderStatus(null);
      const found = await invoke<number>("rescan_project_folder", { projectId: project.id });
      setFolderStatus(
        found === 0
          ? t("No new versions in the project folder.")
          : t(found === 1 ? "Found {n} new version in the project folder." : "Found {n} new versions in the project folder.", {
              n: found,
            }),
      );
    });
  const open_live_session = () =>
    run(t("Couldn't open the live session"), async () => {
      const reply = await invoke<SessionReply>("open_take_for_open_file", { projectId: project.id });
      if (reply?.session_id) link.select_take(reply.session_id);
    });
  const refresh = () => {
    frame.retry_library();
    setRefreshCount((n) => n + 1);
  };
  const holding = (takeId: string) => ranked.find((n) => n.version.sessions.some((s) => s.id === takeId)) ?? null;

  // Requests from other screens: land on the version holding the take, and in its reader when asked.
  useFocusRequests(link.focus, frame.selected_take_id, holding, (node, request) => {
    select(node.id);
    if (!request) return;
    if (request.evidence_id) {
      setReaderTarget({ take_id: request.take_id, evidence_id: request.evidence_id, open_sitting: false });
      setReaderOpen(true);
    } else if (request.scope && request.scope !== "project") {
      setReaderTarget({ take_id: request.take_id, evidence_id: null, open_sitting: request.scope === "sitting" });
      setReaderOpen(true);
    }
  });
  const reportTake = selected ? report_take(selected.version) : null;
  const open_report = (scope: "version" | "project") =>
    reportTake && link.open_report(reportTake.id, scope, scope === "project" ? "flow" : "log");

  if (readerOpen && selected) {
    const parent = selected.parentId ? (allNodes.find((n) => n.id === selected.parentId)?.version ?? null) : null;
    return (
      <div className="changelog-body">
        <div className="changelog-bar">
          <div>
            <div className="eyebrow">{t("Changelog")}</div>
            <h2 className="changelog-title">{version_display_name(selected.version)}</h2>
            <p className="surface-note">{t("Every captured edit, session by session")}</p>
          </div>
          <div className="changelog-actions">
            <button type="button" onClick={() => setReaderOpen(false)}>
              {t("Back to version history")}
            </button>
            <button type="button" onClick={refresh} disabled={busy}>
              {busy ? t("Refreshing…") : t("Refresh")}
            </button>
            <button type="button" disabled={!reportTake} onClick={() => open_report("project")}>
              {t("Open project history")}
            </button>
            <button type="button" disabled={!reportTake} onClick={() => open_report("version")}>
              {t("Open report")}
            </button>
          </div>
        </div>
        <ChangelogReader
          version={selected.version}
          parent={parent}
          target={readerTarget}
          refreshCount={refreshCount}
          saves={saves ?? []}
          watched={watched}
          fileModifiedMs={times.modified.get(selected.version.alsPath ?? "") ?? null}
        />
      </div>
    );
  }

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
          <h2 className="changelog-title">
            {project.display_name || t("Project")}{" "}
            <button type="button" className="changelog-switch" onClick={onSwitch}>
              {t("Switch project")}
            </button>
          </h2>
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
          <button type="button" title={t("Re-read captured work for this project")} onClick={refresh} disabled={busy}>
            {t("Refresh")}
          </button>
          <button type="button" disabled={!reportTake} onClick={() => open_report("project")}>
            {t("Open project history")}
          </button>
          {frame.connection.connected && (
            <button type="button" title={t("Resume the session for the version open in Ableton")} onClick={open_live_session} disabled={busy}>
              {t("Open live session")}
            </button>
          )}
          {project.ableton_path && (
            <button
              type="button"
              title={t("Look in {path} for versions Tavrin hasn't seen", { path: source_folder(project.ableton_path) })}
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
          {cover && <img className="changelog-cover" src={cover} alt="" aria-hidden="true" />}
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
            selected && (
              <p className="surface-note">
                {version_display_name(selected.version)}{" "}
                <button type="button" onClick={() => setReaderOpen(true)}>
                  {t("Explore changelog")}
                </button>
              </p>
            )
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
                              ? capturing_now(node.version, frame.live_take_id)
                                ? t("Capturing now · no edits yet")
                                : t("Tavrin didn't see any work in this file")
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
        <div className="changelog-side">
          <Inspector
            node={selected}
            latestId={latest?.id ?? null}
            single={ranked.length === 1}
            onExplore={() => {
              setReaderTarget(null);
              setReaderOpen(true);
            }}
            onOpenReport={(takeId) => link.open_report(takeId, "version", "log")}
          />
          {selected && <VersionCaptures version={selected.version} busy={busy} run={run} />}
        </div>
      </div>
    </div>
  );
}

// Acts once on each request: the frame's selected take, then numbered requests from other screens.
// A request waits until a version holds its take (the library may not have listed it yet).
function useFocusRequests(
  focus: ChangelogFocus | null,
  selectedTakeId: string | null,
  holding: (takeId: string) => LineageNode | null,
  act: (node: LineageNode, request: ChangelogFocus | null) => void,
) {
  useEffect(() => {
    if (focus && focus.seq > handledFocusSeq) {
      const node = holding(focus.take_id);
      if (!node) return;
      handledFocusSeq = focus.seq;
      handledTakeId = selectedTakeId;
      act(node, focus);
      return;
    }
    if (selectedTakeId && selectedTakeId !== handledTakeId) {
      const node = holding(selectedTakeId);
      if (!node) return;
      handledTakeId = selectedTakeId;
      act(node, null);
    }
  });
}
