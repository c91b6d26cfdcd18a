// The export dialog: choose what to export, preview it, then save a CSV or text log or print.

import { useCallback, useEffect, useMemo, useState } from "react";
import { createPortal } from "react-dom";
import { ModalDialog } from "../../../components/ModalDialog";
import { invoke, is_desktop, shell } from "../../../lib/bridge";
import { parse_failure } from "../../../lib/errors";
import { useT } from "../../../lib/i18n";
import { sittings } from "../../../lib/takes";
import type { Take } from "../../../lib/types";
import { date_time, day_text } from "../dates";
import { load_report } from "../loading";
import type { Report } from "../../../lib/report-model";
import { versions_of } from "../scope";
import { csv, export_file_name, report_id, text_log } from "./formats";
import { export_records, select_records, totals, type ExportRecord } from "./records";
import {
  add_history,
  default_settings,
  KINDS,
  producer_name,
  read_history,
  read_saved,
  SECTIONS,
  write_history,
  write_saved,
  type ExportSettings,
  type HistoryEntry,
  type Preset,
} from "./settings";

const FORMAT_LABEL = { pdf: "PDF", text: "Plain text log", csv: "CSV" } as const;
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function PrintableDocument({
  projectName,
  id,
  producer,
  records,
  settings,
  report,
}: {
  projectName: string;
  id: string;
  producer: string;
  records: ExportRecord[];
  settings: ExportSettings;
  report: Report;
}) {
  const sum = totals(records, report);
  const range = records.length ? `${date_time(records[0].atMs)} – ${date_time(records[records.length - 1].atMs)}` : "No matching captured evidence";
  return (
    <article className="export-document">
      <p className="doc-top">TAVRIN / REPORT</p>
      <h1>{projectName}</h1>
      <p>{`${producer ? `Prepared by ${producer} · ` : ""}Report ${id}`}</p>
      <p>{range}</p>
      <p>{`${plural(sum.changeCount, "captured edit", "captured edits")} · ${plural(sum.versionCount, "version", "versions")}`}</p>
      {settings.sections.includes("overview") && (
        <section>
          <h2>Overview</h2>
          <p>{`This selection contains ${plural(sum.changeCount, "captured edit", "captured edits")} across ${plural(sum.versionCount, "version", "versions")} and ${plural(sum.deviceCount, "device", "devices")}.`}</p>
          <p className="section-note">This describes Tavrin's record, not every hour of work on the project.</p>
        </section>
      )}
      {settings.sections.includes("evidence") && (
        <section>
          <h2>Captured evidence</h2>
          {records.length === 0 ? (
            <p>No captured changes match the selected filters.</p>
          ) : (
            <table>
              <thead>
                <tr>
                  <th>When / version</th>
                  <th>Track / device</th>
                  <th>Recorded change</th>
                </tr>
              </thead>
              <tbody>
                {records.map((r) => (
                  <tr key={r.id}>
                    <td>
                      {date_time(r.atMs)}
                      <br />
                      {r.version}
                    </td>
                    <td>
                      {r.track}
                      {r.device && (
                        <>
                          <br />
                          {r.device}
                        </>
                      )}
                    </td>
                    <td>
                      {r.subject}
                      {r.detail && (
                        <>
                          <br />
                          {r.detail}
                        </>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      )}
      <footer>
        {`Tavrin Studio · Report ${id} · Generated ${date_time(Date.now())}${settings.asOfMs !== undefined ? ` · Record as of ${date_time(settings.asOfMs)}` : ""} · Captured evidence, not a measure of total work time`}
      </footer>
    </article>
  );
}

export function ExportDialog({ projectId, projectName, takes, onClose }: { projectId: string; projectName: string; takes: Take[]; onClose: () => void }) {
  const t = useT();
  const captureIds = useMemo(() => sittings(takes).flatMap((s) => s.takes.map((x) => x.id)), [takes]);
  const versions = useMemo(() => versions_of(takes), [takes]);
  const versionOf = useCallback((id: string) => versions.find((v) => v.takes.some((x) => x.id === id))?.name ?? "Unassigned version", [versions]);
  const saved = useMemo(() => read_saved(projectId, captureIds), [projectId, captureIds]);
  const [settings, setSettings] = useState<ExportSettings>(() => saved?.last ?? default_settings(captureIds));
  const [presets] = useState<Preset[]>(() => saved?.presets ?? []);
  const [history, setHistory] = useState<HistoryEntry[]>(() => read_history(projectId, captureIds));
  const [report, setReport] = useState<Report | null>(null);
  const [loadError, setLoadError] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const [preview, setPreview] = useState<{ id: string; reopened?: number } | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [printing, setPrinting] = useState(false);
  const producer = producer_name();

  useEffect(() => {
    let live = true;
    setLoadError(false);
    load_report(captureIds).then(
      (r) => live && setReport(r),
      () => live && setLoadError(true),
    );
    return () => {
      live = false;
    };
  }, [captureIds, attempt]);

  const change = (next: Partial<ExportSettings>) => {
    const merged = { ...settings, ...next };
    if (next.format === "text" || next.format === "csv") merged.sections = ["evidence"];
    setSettings(merged);
    if (!write_saved(projectId, merged, presets)) setNotice(t("Export choices could not be remembered on this computer."));
  };

  const records = useMemo(
    () => (report ? select_records(export_records(report, versionOf, settings.deviceTags), { ...settings, captureIds }) : []),
    [report, versionOf, settings, captureIds],
  );
  const sum = report ? totals(records, report) : { changeCount: 0, versionCount: 0, deviceCount: 0 };

  const remember = (id: string, format: string) => {
    const entry: HistoryEntry = {
      id,
      exportedAtMs: settings.asOfMs ?? Date.now(),
      format,
      producerName: producer,
      projectName,
      changeCount: sum.changeCount,
      versionCount: sum.versionCount,
      settings,
    };
    const next = add_history(history, entry);
    setHistory(next);
    if (!write_history(projectId, next)) setNotice(t("Exported, but this export could not be added to the history on this computer."));
  };

  const save = async () => {
    if (!preview || settings.format === "pdf") return;
    const format = settings.format;
    const text = format === "csv" ? csv(records, preview.id, producer) : text_log(projectName, preview.id, producer, records);
    const name = export_file_name(projectName, format);
    try {
      if (is_desktop()) {
        const path = await shell.save_dialog({
          title: "Export Tavrin report",
          defaultPath: name,
          filters: [format === "csv" ? { name: "CSV", extensions: ["csv"] } : { name: "Text", extensions: ["txt"] }],
        });
        if (!path) return;
        await invoke("write_text_file", { path, contents: text });
      } else {
        const url = URL.createObjectURL(new Blob([text], { type: `${format === "csv" ? "text/csv" : "text/plain"};charset=utf-8` }));
        const a = document.createElement("a");
        a.href = url;
        a.download = name;
        a.click();
        URL.revokeObjectURL(url);
      }
    } catch (error) {
      setNotice(t("Could not save the {kind} file: {error}", { kind: format === "csv" ? "CSV" : "text", error: parse_failure(error).rest }));
      return;
    }
    remember(preview.id, format);
  };

  const print = () => {
    if (!preview) return;
    remember(preview.id, "pdf");
    setPrinting(true);
    const done = () => {
      setPrinting(false);
      window.removeEventListener("afterprint", done);
    };
    window.addEventListener("afterprint", done);
    window.setTimeout(() => window.print(), 0);
  };

  const reopen = (e: HistoryEntry) => {
    setSettings({ ...e.settings, captureIds, asOfMs: e.exportedAtMs });
    setPreview({ id: e.id, reopened: e.exportedAtMs });
  };

  const document_view = report && preview && (
    <PrintableDocument projectName={projectName} id={preview.id} producer={producer} records={records} settings={settings} report={report} />
  );

  return (
    <ModalDialog
      labelledBy="export-title"
      className="export-dialog"
      onClose={onClose}
      after={printing && document_view && createPortal(<div className="print-only">{document_view}</div>, document.body)}
    >
      <header className="record-head">
        <div>
          <p className="eyebrow">{t("Report / Export")}</p>
          <h2 id="export-title">{preview ? t("Preview your export") : t("Choose what to export")}</h2>
          <p className="section-note">
            {projectName}
            {preview?.reopened !== undefined && ` · Reopened ${preview.id}, the record as it stood on ${date_time(preview.reopened)}`}
          </p>
        </div>
        <button type="button" onClick={onClose}>
          {t("Close")}
        </button>
      </header>
      {notice && (
        <p className="report-failure" role="alert">
          {notice}
        </p>
      )}
      {loadError ? (
        <div className="report-failure" role="alert">
          <p>{t("Could not load the project record. Nothing was exported. ")}</p>
          <button type="button" onClick={() => setAttempt((n) => n + 1)}>
            {t("Retry")}
          </button>
        </div>
      ) : !report ? (
        <p role="status">{t("Preparing the project record…")}</p>
      ) : preview ? (
        <div className="export-preview">
          {settings.format === "pdf" ? (
            document_view
          ) : (
            <pre className="export-text">{settings.format === "csv" ? csv(records, preview.id, producer) : text_log(projectName, preview.id, producer, records)}</pre>
          )}
        </div>
      ) : (
        <div className="export-settings">
          <fieldset>
            <legend>{t("Format")}</legend>
            {(["pdf", "text", "csv"] as const).map((f) => (
              <label key={f}>
                <input type="radio" name="export-format" checked={settings.format === f} onChange={() => change({ format: f })} /> {t(FORMAT_LABEL[f])}
              </label>
            ))}
          </fieldset>
          <fieldset disabled={settings.format !== "pdf"}>
            <legend>{t("What to include")}</legend>
            {SECTIONS.filter((s) => s.id === "overview" || s.id === "evidence").map((s) => (
              <label key={s.id}>
                <input
                  type="checkbox"
                  checked={settings.sections.includes(s.id)}
                  onChange={(e) => change({ sections: e.target.checked ? [...settings.sections, s.id] : settings.sections.filter((x) => x !== s.id) })}
                />{" "}
                {t(s.label)}
              </label>
            ))}
          </fieldset>
          <fieldset>
            <legend>{t("Captured evidence kinds")}</legend>
            {KINDS.map((k) => (
              <label key={k.id}>
                <input
                  type="checkbox"
                  checked={settings.kinds.includes(k.id)}
                  onChange={(e) => change({ kinds: e.target.checked ? [...settings.kinds, k.id] : settings.kinds.filter((x) => x !== k.id) })}
                />{" "}
                {t(k.label)}
              </label>
            ))}
          </fieldset>
          <fieldset>
            <legend>{t("Order and format")}</legend>
            <label>
              {t("Control reading")}{" "}
              <select value={settings.reading} onChange={(e) => change({ reading: e.target.value as ExportSettings["reading"] })}>
                <option value="every">{t("Every move")}</option>
                <option value="net">{t("Net result")}</option>
              </select>
            </label>
            <label>
              {t("Group by")}{" "}
              <select value={settings.order} onChange={(e) => change({ order: e.target.value as ExportSettings["order"] })}>
                <option value="chronological">{t("Chronological")}</option>
                <option value="version">{t("Version")}</option>
                <option value="track">{t("Ableton track")}</option>
                <option value="device">{t("Device")}</option>
              </select>
            </label>
            <label>
              {t("Within each group")}{" "}
              <select value={settings.direction} onChange={(e) => change({ direction: e.target.value as ExportSettings["direction"] })}>
                <option value="oldest">{t("Oldest first")}</option>
                <option value="newest">{t("Newest first")}</option>
              </select>
            </label>
          </fieldset>
          {!producer && <p className="section-note">{t("Exports print who prepared them. Add your producer name under Your studio profile on the start screen.")}</p>}
          <section className="export-history">
            <h3>{t("Past exports")}</h3>
            <p className="section-note">{t("Every export gets an id printed on it. Open one again to rebuild it as it was exported, with the same id.")}</p>
            <ul>
              {history.map((e) => (
                <li key={e.id}>
                  {`${e.id} · ${FORMAT_LABEL[e.format as keyof typeof FORMAT_LABEL] ?? e.format} · ${day_text(e.exportedAtMs)} · ${plural(e.changeCount, "edit", "edits")}${e.producerName ? ` · ${e.producerName}` : ""}`}{" "}
                  <button type="button" onClick={() => reopen(e)}>
                    {t("Open again")}
                  </button>
                </li>
              ))}
            </ul>
          </section>
        </div>
      )}
      <footer className="export-footer">
        <span className="section-note">
          {`${plural(sum.changeCount, "captured edit", "captured edits")} on ${plural(sum.deviceCount, "device", "devices")} across ${plural(sum.versionCount, "version", "versions")}`}
          {report && records.length === 0 && " · Nothing matches these choices"}
        </span>
        <div className="button-row">
          {preview ? (
            <>
              <button type="button" onClick={() => setPreview(null)}>
                {t("Back to settings")}
              </button>
              {settings.format === "pdf" ? (
                <button type="button" className="primary" disabled={records.length === 0} onClick={print}>
                  {t("Print or save PDF")}
                </button>
              ) : (
                <button type="button" className="primary" disabled={records.length === 0} onClick={() => void save()}>
                  {settings.format === "csv" ? t("Save CSV") : t("Save text log")}
                </button>
              )}
            </>
          ) : (
            <button
              type="button"
              className="primary"
              disabled={!report}
              onClick={() => {
                const next = { ...settings };
                delete next.asOfMs;
                setSettings(next);
                setPreview({ id: report_id() });
              }}
            >
              {t("Preview export")}
            </button>
          )}
        </div>
      </footer>
    </ModalDialog>
  );
}
