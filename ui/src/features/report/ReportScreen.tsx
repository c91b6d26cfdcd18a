// The Report: what the capture recorded for one session, one version or the whole project.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useFrame } from "../../components/frameContext";
import { LibraryGate } from "../../components/LibraryGate";
import { useReportLink } from "../../components/reportLink";
import { parse_failure } from "../../lib/errors";
import { useT } from "../../lib/i18n";
import type { EvidenceItem, Report } from "../../lib/report-model";
import {
  as_shown,
  capture_open,
  date_range,
  overview_scope_label,
  report_title,
  resolve_scope,
  scope_label,
  set_name_of,
  sittings_of_version,
  version_entry_take,
  SCOPES,
  TABS,
  type Scope,
  type Tab,
} from "./scope";
import { ExportDialog } from "./export/ExportDialog";
import { ProjectHistory } from "./flow/ProjectHistory";
import { LogTab } from "./log/LogTab";
import { close_report, take_figures, type LoadState, type OpenedView } from "./loading";
import { useFullReport, useReadProgress, useReportLoad } from "./useReportLoad";
import { AboutReport } from "./views/AboutReport";
import { DeviceChains } from "./views/DeviceChains";
import { Overview } from "./views/Overview";
import { ReportTabs } from "./views/ReportTabs";
import { ScopePicker, SessionList, VersionCycler } from "./views/ScopeControls";
import { SupportingRecord, type RecordRequest } from "./views/SupportingRecord";
import "./report.css";

const as_scope = (s: string): Scope => (SCOPES.some((x) => x.id === s) ? (s as Scope) : "sitting");
const as_tab = (s: string): Tab => (TABS.some((x) => x.id === s) ? (s as Tab) : "log");

function ProjectPicker({ current, onPick }: { current: string | null; onPick: (id: string) => void }) {
  const t = useT();
  const { projects } = useFrame();
  const link = useReportLink();
  if (projects.length === 0) {
    return (
      <button type="button" onClick={link.open_projects}>
        {t("Projects")}
      </button>
    );
  }
  return (
    <label className="project-picker">
      <span className="visually-hidden">{t("Project")}</span>
      <select aria-label={t("Project")} value={current ?? ""} onChange={(e) => e.target.value && onPick(e.target.value)}>
        {!current && <option value="">{t("Choose a project")}</option>}
        {projects.map((p) => (
          <option key={p.id} value={p.id}>
            {p.display_name}
          </option>
        ))}
      </select>
    </label>
  );
}

function LoadFailure({ error, kept, onRetry }: { error: unknown; kept: boolean; onRetry: () => void }) {
  const t = useT();
  const parsed = parse_failure(error);
  return (
    <div className="report-failure" role="alert">
      <strong>{t(kept ? "The last refresh failed; the previous report is still shown." : "This report could not be loaded.")}</strong>
      <p>{parsed.rest}</p>
      {parsed.step && <p className="failure-code">{t("Code: {code}", { code: parsed.cause ? `${parsed.step}/${parsed.cause}` : parsed.step })}</p>}
      <p>{t("Nothing was changed. Retry the report.")}</p>
      <button type="button" onClick={onRetry}>
        {t("Retry report")}
      </button>
    </div>
  );
}

function Shell({ eyebrow, title, children }: { eyebrow: string; title: string; children: ReactNode }) {
  return (
    <div className="surface-body report-screen">
      <header className="surface-header">
        <p className="eyebrow">{eyebrow}</p>
        <h1>{title}</h1>
      </header>
      {children}
    </div>
  );
}

const CLOCK_MS = 30_000;

// The time open takes run to; it moves on only while one is open.
function useNow(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  // The view is asked at `now`: moving it just after the first render would ask twice.
  const mounted = useRef(false);
  useEffect(() => {
    if (mounted.current) setNow(Date.now());
    mounted.current = true;
    if (!ticking) return;
    const id = window.setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => window.clearInterval(id);
  }, [ticking]);
  return now;
}

// A view that reads the whole model: a loading line while it is built, the failure if it cannot be.
function WholeModel({ load, children }: { load: LoadState<Report>; children: (report: Report) => ReactNode }) {
  const t = useT();
  if (load.value) return children(load.value);
  if (load.status === "error") {
    const parsed = parse_failure(load.error);
    return (
      <p role="alert" className="section-note">
        {`${t("This report could not be loaded.")} ${parsed.rest}`}
      </p>
    );
  }
  return (
    <p role="status" className="section-note">
      {t("Loading the record…")}
    </p>
  );
}

function History({ report, onOpenChangelog }: { report: Report; onOpenChangelog: (item: EvidenceItem) => void }) {
  const items = useMemo(() => [...report.evidence.values()], [report]);
  const saves = useMemo(() => report.session.events.filter((e) => e.type === "project_saved").map((e) => e.timestamp_ms), [report]);
  return <ProjectHistory items={items} saves={saves} onOpenChangelog={onOpenChangelog} />;
}

export default function ReportScreen() {
  useEffect(() => close_report, []);
  return (
    <LibraryGate>
      <ReportBody />
    </LibraryGate>
  );
}

function ReportBody() {
  const t = useT();
  const frame = useFrame();
  const link = useReportLink();
  const { request } = link;
  const selectedId = frame.selected_take_id ?? request.take_id;
  const [scope, setScope] = useState<Scope>(as_scope(request.scope));
  const [tab, setTab] = useState<Tab>(as_tab(request.tab));
  const [refresh, setRefresh] = useState(0);
  const [record, setRecord] = useState<{ request: RecordRequest; from: OpenedView } | null>(null);
  const [failureHidden, setFailureHidden] = useState(false);
  const [exporting, setExporting] = useState(false);

  // A new take or a new request from the frame starts from the view it asks for.
  useEffect(() => {
    setScope(as_scope(request.scope));
    setTab(as_tab(request.tab));
  }, [selectedId, request]);

  const resolved = useMemo(() => (selectedId ? resolve_scope(frame.takes, selectedId, scope) : null), [frame.takes, selectedId, scope]);
  const projectId = resolved?.selected.project_id ?? frame.current_project_id ?? request.project_id;
  const project = frame.projects.find((p) => p.id === projectId);
  const takeIds = resolved?.takes.map((x) => x.id) ?? [];
  const events = resolved?.takes.reduce((n, x) => n + x.event_count, 0) ?? 0;
  const figures = resolved?.takes.map(take_figures) ?? [];
  const open = resolved ? capture_open(resolved.takes, frame.live_take_id) : false;
  // The takes as the Report shows them: only the one Live is capturing runs to "now".
  const shownTakes = useMemo(() => (resolved?.takes ?? []).map((x) => as_shown(x, frame.live_take_id)), [resolved, frame.live_take_id]);
  const shownProjectTakes = useMemo(
    () => (resolved?.projectTakes ?? []).map((x) => as_shown(x, frame.live_take_id)),
    [resolved, frame.live_take_id],
  );
  const now = useNow(open);
  const load = useReportLoad({ takeIds, figures, scope, events, refresh, now });
  const opened = load.value;
  const progress = useReadProgress(load.status === "loading");
  const view = opened?.view ?? null;
  // Project history and Device chains read the whole model, built only once one of them is chosen.
  const full = useFullReport({ takeIds, figures, scope, events, refresh }, view !== null && (tab === "flow" || tab === "devices"));
  const logSessions = useMemo(
    () => shownTakes.map((x) => ({ id: x.id, startedAtMs: x.started_at_ms, endedAtMs: x.ended_at_ms })),
    [shownTakes],
  );

  useEffect(() => setRecord(null), [load.generation, scope, projectId]);
  useEffect(() => setFailureHidden(false), [load.error]);

  const chooseTab = useCallback((next: Tab) => {
    setTab(next);
    if (next === "flow") setScope("project");
  }, []);

  const openChangelog = useCallback((item: EvidenceItem) => link.open_changelog(item.captureId, item.id), [link]);
  const openRecord = useCallback((request: RecordRequest, from?: OpenedView) => {
    const view = from ?? opened;
    if (view) setRecord({ request, from: view });
  }, [opened]);

  if (!resolved) {
    if (frame.projects.length === 0) {
      return (
        <Shell eyebrow={t("Report")} title={t("No projects yet.")}>
          <p className="section-note">{t("Start a project, then save and work in Ableton while Tavrin is listening.")}</p>
          <button type="button" className="primary" onClick={link.open_projects}>
            {t("Go to Projects")}
          </button>
        </Shell>
      );
    }
    return (
      <Shell eyebrow={t("Report")} title={project?.display_name ?? t("Choose a project to review.")}>
        <p className="section-note">
          {project
            ? t("No captured work in this project yet. Its report will be ready after you make edits in Ableton.")
            : t("No session is being captured right now. Open a project to review its captured work.")}
        </p>
        <ProjectPicker current={project?.id ?? null} onPick={link.select_project} />
      </Shell>
    );
  }

  const narrow = scope !== "project";
  const setName = narrow ? set_name_of(resolved.version?.takes ?? [resolved.selected]) : undefined;
  const loading =
    progress && progress.read < progress.takes
      ? t("Loading the record: {n} of {total} captures read…", { n: progress.read, total: progress.takes })
      : t("Loading the record…");
  const dates =
    load.status === "loading"
      ? loading
      : !view && load.status === "error"
        ? t("Record not loaded")
        : view?.activityStartMs !== undefined
          ? t(date_range(view.activityStartMs, view.activityEndMs))
          : // Sessions without a captured edit yet still have their own dates.
            t(date_range(shownTakes[0] && Math.min(...shownTakes.map((x) => x.started_at_ms)), shownTakes[0] && Math.max(...shownTakes.map((x) => x.ended_at_ms ?? now))));
  const fresh = view ? events - load.loadedEvents : 0;
  const pickTake = (id: string) => link.select_take(id, scope, tab);

  return (
    <div className="surface-body report-screen">
      <header className="surface-header report-header">
        <div className="report-heading">
          <p className="eyebrow">{`${t("Report")} · ${t(scope_label(scope))}`}</p>
          <h1>{report_title(project, resolved.selected)}</h1>
          <p className="report-subline">
            {setName && <span className="report-set">{setName === "Unnamed set" ? t(setName) : setName}</span>}
            <span className="report-dates">{dates}</span>
            {open && <span className="badge live-badge">{t("Capture open")}</span>}
          </p>
        </div>
        <div className="surface-actions report-actions">
          <button type="button" onClick={() => setRefresh((n) => n + 1)}>
            {t("Refresh report")}
          </button>
          <button type="button" disabled={load.status !== "ready" && !view} onClick={() => setExporting(true)}>
            {t("Export…")}
          </button>
          <button type="button" onClick={() => link.open_changelog(resolved.selected.id)}>
            {t("Open Changelog")}
          </button>
          <ProjectPicker current={project?.id ?? null} onPick={link.select_project} />
        </div>
      </header>

      <div className="report-controls">
        <ScopePicker scope={scope} onScope={setScope} />
        {narrow && (
          <div className="report-pickers">
            <VersionCycler versions={resolved.versions} current={resolved.version} onPick={(v) => pickTake(version_entry_take(v).id)} />
            {scope === "sitting" && (
              <SessionList sittings={sittings_of_version(resolved)} current={resolved.sitting} onPick={(s) => pickTake(s.id)} />
            )}
          </div>
        )}
      </div>

      {fresh > 0 && (
        <p className="report-fresh" role="status">
          {t("{n} new capture records available. ", { n: fresh })}
          <button type="button" className="link-button" onClick={() => setRefresh((n) => n + 1)}>
            {t("Update report")}
          </button>
        </p>
      )}
      {load.error !== null && !failureHidden && (load.status === "error" || view) && (
        <LoadFailure error={load.error} kept={view !== null} onRetry={() => (setFailureHidden(true), setRefresh((n) => n + 1))} />
      )}
      {load.status === "loading" && <p role="status" className="section-note">{loading}</p>}

      {opened && view && (
        <>
          <ReportTabs tab={tab} onTab={chooseTab} />
          {tab !== "overview" && (
            <div className="report-panel" role="tabpanel" id={`report-panel-${tab}`} aria-labelledby={`report-tab-${tab}`}>
              {tab === "log" && (
                <LogTab opened={opened} sessions={logSessions} wholeProject={scope === "project"} newSinceMs={link.new_since_ms} now={now} onRecord={openRecord} />
              )}
              {tab === "flow" && <WholeModel load={full}>{(report) => <History report={report} onOpenChangelog={openChangelog} />}</WholeModel>}
              {tab === "devices" && (
                <WholeModel load={full}>{(report) => <DeviceChains schema={report.schema} activities={report.analysis.activities} />}</WholeModel>
              )}
            </div>
          )}
          <div className="report-panel" role="tabpanel" id="report-panel-overview" aria-labelledby="report-tab-overview" hidden={tab !== "overview"}>
            <Overview view={view} scopeLabel={overview_scope_label(resolved)} onRecord={openRecord} />
          </div>
          <AboutReport coverage={view.coverage} />
          {exporting && (
            <ExportDialog
              projectId={projectId ?? resolved.selected.id}
              projectName={report_title(project, resolved.selected)}
              takes={shownProjectTakes}
              onClose={() => setExporting(false)}
            />
          )}
          {record && <SupportingRecord from={record.from} request={record.request} onClose={() => setRecord(null)} onOpenChangelog={openChangelog} />}
        </>
      )}
    </div>
  );
}
