// The export dialog: choose what to export, preview it, then save a CSV or text log or print.

import { useCallback, useEffect, useMemo, useState } from "react";
import { createPortal } from "react-dom";
import { ModalDialog } from "../../../components/ModalDialog";
import { invoke, is_desktop, shell } from "../../../lib/bridge";
import { parse_failure } from "../../../lib/errors";
import { useT } from "../../../lib/i18n";
import { sittings } from "../../../lib/takes";
import type { Take } from "../../../lib/types";
import { load_reflections, type Reflection } from "../../../lib/reflections/loader";
import { date_time, day_text } from "../dates";
import { load_report } from "../loading";
import type { Report } from "../../../lib/report-model";
import { take_set_name, versions_of } from "../scope";
import { scope_capture_ids } from "./choices";
import { time_section } from "./document";
import { csv, export_file_name, report_id, text_log } from "./formats";
import { remove_preset, save_preset } from "./presets";
import { PrintableDocument } from "./PrintableDocument";
import { export_records, select_records, totals } from "./records";
import { SettingsForm, type ReflectionsState } from "./SettingsForm";
import {
  add_history,
  default_settings,
  producer_name,
  read_history,
  read_saved,
  write_history,
  write_saved,
  type ExportSettings,
  type HistoryEntry,
  type Preset,
} from "./settings";

const FORMAT_LABEL = { pdf: "PDF", text: "Plain text log", csv: "CSV" } as const;
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function ExportDialog({ projectId, projectName, takes, onClose }: { projectId: string; projectName: string; takes: Take[]; onClose: () => void }) {
  const t = useT();
  const sittingList = useMemo(() => sittings(takes), [takes]);
  const captureIds = useMemo(() => sittingList.flatMap((s) => s.takes.map((x) => x.id)), [sittingList]);
  const versions = useMemo(() => versions_of(takes), [takes]);
  const versionOf = useCallback((id: string) => versions.find((v) => v.takes.some((x) => x.id === id))?.name ?? "Unassigned version", [versions]);
  const saved = useMemo(() => read_saved(projectId, captureIds), [projectId, captureIds]);
  const [settings, setSettings] = useState<ExportSettings>(() => saved?.last ?? default_settings(captureIds));
  const [presets, setPresets] = useState<Preset[]>(() => saved?.presets ?? []);
  const [history, setHistory] = useState<HistoryEntry[]>(() => read_history(projectId, captureIds));
  const [report, setReport] = useState<Report | null>(null);
  const [loadError, setLoadError] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const [preview, setPreview] = useState<{ id: string; reopened?: number } | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [printing, setPrinting] = useState(false);
  const [reflections, setReflections] = useState<Reflection[]>([]);
  const [reflectionsState, setReflectionsState] = useState<ReflectionsState>("loading");
  const [reflectionsAttempt, setReflectionsAttempt] = useState(0);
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

  useEffect(() => {
    let live = true;
    setReflectionsState("loading");
    load_reflections().then(
      (list) => {
        if (!live) return;
        setReflections(list);
        setReflectionsState("ready");
      },
      () => live && setReflectionsState("failed"),
    );
    return () => {
      live = false;
    };
  }, [attempt, reflectionsAttempt]);

  const change = (next: Partial<ExportSettings>) => {
    const merged = { ...settings, ...next };
    if (next.format === "text" || next.format === "csv") merged.sections = ["evidence"];
    setSettings(merged);
    if (!write_saved(projectId, merged, presets)) setNotice(t("Export choices could not be remembered on this computer."));
  };

  const changePresets = (next: Preset[]) => {
    setPresets(next);
    if (!write_saved(projectId, settings, next)) setNotice(t("Export choices could not be remembered on this computer."));
  };

  // The takes of the chosen scope, recomputed rather than taken from storage.
  const scoped = useMemo(() => ({ ...settings, captureIds: scope_capture_ids(settings, sittingList, versions) }), [settings, sittingList, versions]);
  const allRecords = useMemo(() => (report ? export_records(report, versionOf, settings.deviceTags) : []), [report, versionOf, settings.deviceTags]);

  const records = useMemo(
    () => select_records(allRecords, scoped),
    [allRecords, scoped],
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

  const time = useMemo(
    () => (report ? time_section(takes, report, records, scoped, Date.now(), (x) => take_set_name(x) ?? "Untitled set") : null),
    [takes, report, records, scoped],
  );
  const document_view = report && preview && time && (
    <PrintableDocument
      projectName={projectName}
      id={preview.id}
      producer={producer}
      records={records}
      settings={scoped}
      report={report}
      reflections={reflections}
      time={time}
    />
  );
  const waitingForReflections = settings.format === "pdf" && settings.sections.includes("reflections") && reflectionsState !== "ready";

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
        <div className="export-settings-wrap">
          <SettingsForm
            projectName={projectName}
            settings={scoped}
            change={change}
            sittings={sittingList}
            versions={versions}
            records={allRecords}
            producer={producer}
            reflections={reflectionsState}
            retryReflections={() => setReflectionsAttempt((n) => n + 1)}
            presets={presets}
            savePreset={(name) => changePresets(save_preset(presets, name, settings))}
            removePreset={(name) => changePresets(remove_preset(presets, name))}
          />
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
          {settings.processing && `${settings.processing}: `}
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
                <button type="button" className="primary" disabled={records.length === 0 || waitingForReflections} onClick={print}>
                  {t("Print or save PDF")}
                </button>
              ) : (
                <button type="button" className="primary" disabled={records.length === 0 || waitingForReflections} onClick={() => void save()}>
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
