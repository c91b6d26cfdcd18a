import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { invoke, is_desktop, shell } from "../../lib/bridge";
import { build_failure, type Failure } from "../../lib/errors";
import { error_log } from "../../lib/errorLog";
import { useT } from "../../lib/i18n";
import { FailureNotice } from "../FailureNotice";
import { Spinner } from "../Spinner";
import { useDialogFocus } from "../useDialogFocus";
import {
  backups_sentence,
  can_export,
  missing_title,
  read_preview,
  samples_line,
  several_sets,
  size_text,
  stays_out_shown,
  success_message,
  toggle_choice,
  what_goes_in,
  STAYS_OUT_SHOWN,
  type ExportPreview,
  type ExportResult,
} from "./exportPreview";
import "./songExport.css";

export const NOT_IN_DESKTOP = "Exporting a song works in the Tavrin desktop app.";
const READ_FAILED = "Couldn't read these sets";
const READ_RECOVERY = "Check the sets are still where Tavrin last saw them, then try again.";
const EXPORT_FAILED = "Couldn't export this song";
const EXPORT_RECOVERY = "Nothing was saved. Check there's room where you saved it, then try again.";

const HOW_IT_WORKS: [string, string][] = [
  [
    "No Collect All and Save needed",
    "Tavrin collects for you. Samples from anywhere on your drive are copied into the zip, and the sets in the zip point at those copies.",
  ],
  [
    "It uses the last save",
    "Tavrin reads each set as it is saved on disk. Save in Live first, or changes you haven't saved won't go in.",
  ],
  ["Your folders aren't touched", "Tavrin only reads your project and your samples. The only file it writes is the zip."],
  [
    "Every file is checked",
    "Samples go in byte for byte. After writing, Tavrin reads the zip back and compares every file with the original. If anything differs, nothing is saved.",
  ],
  [
    "Plugins can't go in a zip",
    "The other producer needs their own copy of each plugin listed. Their settings and presets are saved in the set.",
  ],
  ["Ableton's library stays out", "Samples from Ableton's Core Library aren't copied, because every Live install has them."],
  ["Opening it", "Unzip, then open a set inside the Project folder. It opens like any Live project."],
];

export interface SongExportDialogProps {
  // The set the dialog starts with: the newest take's set of the project.
  alsPath: string;
  onClose: () => void;
  // The success sentence; the opener shows it as its notice. The dialog closes itself by calling onClose after it.
  onExported: (message: string) => void;
  desktop?: boolean;
}

function saved_date(ms: number): string {
  return new Date(ms).toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" });
}

// Picks the sets of one project, shows everything the zip will hold and writes it where the producer chose.
export function SongExportDialog({ alsPath, onClose, onExported, desktop = is_desktop() }: SongExportDialogProps) {
  const t = useT();
  const [chosen, setChosen] = useState<string[]>([alsPath]);
  const [preview, setPreview] = useState<ExportPreview | null>(null);
  const [previewFor, setPreviewFor] = useState<string[] | null>(null);
  const [reading, setReading] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const open = useRef(true);
  const request = useRef(0);

  useDialogFocus(dialogRef);
  useEffect(() => {
    cancelRef.current?.focus({ preventScroll: true });
    return () => {
      open.current = false;
    };
  }, []);

  const fail = useCallback((title: string, error: unknown, recovery: string) => {
    const next = build_failure(title, error, recovery);
    error_log.record("Song export", title, next.detail);
    setFailure(next);
  }, []);

  // Every change of the ticked list asks again; an answer counts only for the list it was asked for.
  useEffect(() => {
    const id = ++request.current;
    const asked = chosen;
    setReading(true);
    const ask = desktop
      ? invoke<unknown>("preview_song_export", { alsPaths: asked }).then(read_preview)
      : Promise.reject(NOT_IN_DESKTOP);
    ask
      .then((next) => {
        if (!open.current || id !== request.current) return;
        setPreview(next);
        setPreviewFor(asked);
        setFailure(null);
      })
      .catch((error) => {
        if (!open.current || id !== request.current) return;
        fail(READ_FAILED, error, READ_RECOVERY);
      })
      .finally(() => {
        if (open.current && id === request.current) setReading(false);
      });
  }, [chosen, desktop, fail]);

  const close = useCallback(() => {
    if (!exporting) onClose();
  }, [exporting, onClose]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);

  const enabled = can_export({ preview, previewFor, chosen, reading, exporting });
  const withMissing = (preview?.missing.length ?? 0) > 0;

  const runExport = async () => {
    if (!enabled || !preview) return;
    setFailure(null);
    let outputPath: string | null;
    try {
      outputPath = await shell.save_dialog({
        defaultPath: `${preview.projectName}.zip`,
        filters: [{ name: "Zip", extensions: ["zip"] }],
      });
    } catch (error) {
      // A picker that failed to open leaves the dialog as it was.
      console.warn("The save picker failed:", error);
      return;
    }
    if (!outputPath || !open.current) return;
    setExporting(true);
    try {
      const result = await invoke<ExportResult>("export_song", {
        alsPaths: chosen,
        outputPath,
        allowMissing: preview.missing.length > 0,
      });
      if (!open.current) return;
      onExported(success_message(preview, result));
      onClose();
    } catch (error) {
      if (!open.current) return;
      fail(EXPORT_FAILED, error, EXPORT_RECOVERY);
      setExporting(false);
    }
  };

  const title = preview ? t("Export {projectName}", { projectName: preview.projectName }) : t("Export song");

  return (
    <div className="dialog-backdrop">
      <div
        ref={dialogRef}
        tabIndex={-1}
        className="dialog song-export"
        role="dialog"
        aria-modal="true"
        aria-labelledby="song-export-title"
      >
        <h2 id="song-export-title">{title}</h2>
        <p className="song-export-lede">
          {t("A zip another producer can open in Live, with everything the sets you pick play, exactly as it is.")}
        </p>
        <div className="song-export-body">
          {!preview && !failure && (
            <p className="song-export-status" role="status">
              <Spinner /> {t("Reading the set…")}
            </p>
          )}
          {preview?.openInLive && (
            <div className="song-export-card warning">
              <strong>{t("{openInLive} is open in Live", { openInLive: preview.openInLive })}</strong>
              <p>{t("Save it in Live first. Tavrin exports the last save, so changes you haven't saved won't go in.")}</p>
            </div>
          )}
          {preview && (
            <SetsToExport preview={preview} chosen={chosen} reading={reading} locked={exporting} onToggle={(path) => setChosen((c) => toggle_choice(c, path))} />
          )}
          {preview && <WhatGoesIn preview={preview} />}
          {preview && withMissing && <MissingCard preview={preview} />}
          {preview && <Plugins preview={preview} />}
          {preview && preview.racks.length > 0 && <Racks preview={preview} />}
          {preview && stays_out_shown(preview.staysOut) && <StaysOutSection preview={preview} />}
          {preview && <HowItWorks />}
          {preview && preview.files.length > 0 && <EveryFile preview={preview} />}
        </div>
        {/* Outside the scrolling part, so a failure is seen wherever the producer had scrolled to. */}
        {failure && (
          <div className="song-export-failure">
            <FailureNotice failure={failure} onDismiss={() => setFailure(null)} />
          </div>
        )}
        <footer className="song-export-footer">
          <p className="song-export-status" role="status">
            {exporting ? (
              <>
                <Spinner /> {t("Exporting and checking every file…")}
              </>
            ) : (
              t("Exports the last save of each set. Your folders aren't changed.")
            )}
          </p>
          <div className="button-row">
            <button ref={cancelRef} type="button" onClick={close} disabled={exporting}>
              {t("Cancel")}
            </button>
            <button type="button" className="primary" onClick={runExport} disabled={!enabled}>
              {withMissing ? t("Export without them…") : t("Export zip…")}
            </button>
          </div>
        </footer>
      </div>
    </div>
  );
}

function Section({ title, aside, children }: { title: ReactNode; aside?: ReactNode; children: ReactNode }) {
  return (
    <section className="song-export-section">
      <h3>
        {title}
        {aside}
      </h3>
      {children}
    </section>
  );
}

function SetsToExport({
  preview,
  chosen,
  reading,
  locked,
  onToggle,
}: {
  preview: ExportPreview;
  chosen: string[];
  reading: boolean;
  locked: boolean;
  onToggle: (path: string) => void;
}) {
  const t = useT();
  const updating = reading && (
    <span className="song-export-updating" role="status">
      <Spinner /> {t("Updating…")}
    </span>
  );
  return (
    <Section title={t("Sets to export")} aside={updating}>
      <ul className="song-export-choices">
        {preview.choices.map((choice) => (
          <li key={choice.path}>
            <label>
              <input
                type="checkbox"
                checked={chosen.includes(choice.path)}
                disabled={locked}
                onChange={() => onToggle(choice.path)}
              />
              <span className="song-export-name">{choice.name}</span>
              {choice.newest && <span className="badge">{t("Newest")}</span>}
              {choice.savedAtMs !== null && (
                <span className="song-export-faint">{t("Saved {date}", { date: saved_date(choice.savedAtMs) })}</span>
              )}
            </label>
          </li>
        ))}
      </ul>
      <p className="section-note">
        {t("A sample two sets share goes in once.")}
        {backups_sentence(preview.staysOut.backups)}
      </p>
    </Section>
  );
}

function WhatGoesIn({ preview }: { preview: ExportPreview }) {
  const t = useT();
  const several = several_sets(preview);
  const w = what_goes_in(preview.files);
  const elsewhere = preview.files.filter((f) => !f.inProject);
  return (
    <Section title={t("What goes in")}>
      <dl className="song-export-figures">
        <div>
          <dt>{several ? t("Sets") : t("The set")}</dt>
          <dd>
            <strong>{preview.sets.length}</strong>
            <span title={preview.sets.join("\n")}>{preview.sets.join(", ")}</span>
          </dd>
        </div>
        <div>
          <dt>{several ? t("Samples they play") : t("Samples it plays")}</dt>
          <dd>
            <strong>{w.samples}</strong>
            <span>{samples_line(w)}</span>
          </dd>
        </div>
        <div>
          <dt>{t("Size")}</dt>
          <dd>
            <strong>{size_text(preview.totalBytes)}</strong>
            <span>{t("before zipping")}</span>
          </dd>
        </div>
      </dl>
      {elsewhere.length > 0 && (
        <div className="song-export-elsewhere">
          <p>
            <strong>{t("Copied from elsewhere on your drive ({count})", { count: elsewhere.length })}</strong>
          </p>
          <p className="section-note">{t("These files live outside the project folder. Check you mean to share them.")}</p>
          <ul>
            {elsewhere.map((f) => (
              <li key={f.source}>
                <code>{f.source}</code>
              </li>
            ))}
          </ul>
        </div>
      )}
    </Section>
  );
}

function MissingCard({ preview }: { preview: ExportPreview }) {
  const t = useT();
  const several = several_sets(preview);
  return (
    <div className="song-export-card warning">
      <strong>{missing_title(preview)}</strong>
      <ul>
        {preview.missing.map((m) => (
          <li key={m.writtenPath} title={m.writtenPath}>
            {m.name}
            {several && ` in ${m.sets.join(", ")}`}
          </li>
        ))}
      </ul>
      <p>
        {t(
          "They'll be missing for the other producer too. Find them in Live (File, Manage Files) and save, or export without them.",
        )}
      </p>
    </div>
  );
}

function Field({ label, values }: { label: string; values: string[] }) {
  return (
    <div className="song-export-field">
      <span className="song-export-faint">{label}</span> {values.join(", ")}
    </div>
  );
}

// Where a plug-in or rack is used: its sets (only when several are exported) and its tracks.
function UsedIn({ several, sets, tracks }: { several: boolean; sets: string[]; tracks: string[] }) {
  const t = useT();
  return (
    <>
      {several && <Field label={sets.length === 1 ? t("Set") : t("Sets")} values={sets} />}
      {tracks.length > 0 && <Field label={t("Tracks")} values={tracks} />}
    </>
  );
}

function Plugins({ preview }: { preview: ExportPreview }) {
  const t = useT();
  const several = several_sets(preview);
  return (
    <Section title={t("Plugins they'll need")} aside={<span className="song-export-count">{preview.plugins.length}</span>}>
      {preview.plugins.length === 0 ? (
        <p className="section-note">{t("None. Only Ableton's own devices are used.")}</p>
      ) : (
        <>
          <ul className="song-export-cards">
            {preview.plugins.map((p) => (
              <li key={`${p.name}\u0000${p.format}`}>
                <strong>{p.name}</strong> <span className="badge">{p.format}</span>
                <UsedIn several={several} sets={p.sets} tracks={p.tracks} />
                {p.presets.length > 0 && <Field label={p.presets.length === 1 ? t("Preset") : t("Presets")} values={p.presets} />}
              </li>
            ))}
          </ul>
          <p className="section-note">
            {t("This list goes in the zip as Plugins.txt, so they can check what they own before opening the set.")}
          </p>
        </>
      )}
    </Section>
  );
}

function Racks({ preview }: { preview: ExportPreview }) {
  const t = useT();
  const several = several_sets(preview);
  return (
    <Section title={t("Racks")} aside={<span className="song-export-count">{preview.racks.length}</span>}>
      <p className="section-note">
        {t(
          "Saved in full inside the set, so they open as they are. The rack preset files they were loaded from aren't needed. The plugins inside are in the list above.",
        )}
      </p>
      <ul className="song-export-cards">
        {preview.racks.map((r, i) => (
          <li key={`${r.name}-${i}`}>
            <strong>{r.name}</strong>
            <UsedIn several={several} sets={r.sets} tracks={r.tracks} />
            <div className="song-export-field">
              <span className="song-export-faint">{t("Inside")}</span>{" "}
              {r.devices.map((d, j) => (
                <span key={d.name}>
                  {j > 0 && ", "}
                  {d.name}
                  {d.kind === "plugin" && (
                    <>
                      <span className="badge" aria-hidden="true">
                        {t("plugin")}
                      </span>
                      <span className="visually-hidden">{` (${t("plugin")})`}</span>
                    </>
                  )}
                </span>
              ))}
            </div>
          </li>
        ))}
      </ul>
    </Section>
  );
}

function FoldedList({ items }: { items: string[] }) {
  const t = useT();
  const shown = items.slice(0, STAYS_OUT_SHOWN);
  const rest = items.slice(STAYS_OUT_SHOWN);
  return (
    <>
      <ul className="song-export-names">
        {shown.map((name, i) => (
          <li key={`${name}-${i}`}>{name}</li>
        ))}
      </ul>
      {rest.length > 0 && (
        <details>
          <summary>{t("{count} more", { count: rest.length })}</summary>
          <ul className="song-export-names">
            {rest.map((name, i) => (
              <li key={`${name}-${i}`}>{name}</li>
            ))}
          </ul>
        </details>
      )}
    </>
  );
}

function StaysOutSection({ preview }: { preview: ExportPreview }) {
  const t = useT();
  const s = preview.staysOut;
  const outside = s.outsideFiles ?? [];
  return (
    <Section title={t("Stays out")}>
      {s.otherSets.length > 0 && (
        <div className="song-export-out">
          <strong>{t("Sets you didn't tick ({count})", { count: s.otherSets.length })}</strong>
          <p className="section-note">{t("Tick them above to add them.")}</p>
          <FoldedList items={s.otherSets} />
        </div>
      )}
      {s.unusedAudio.length > 0 && (
        <div className="song-export-out">
          <strong>{t("Audio no chosen set plays ({count})", { count: s.unusedAudio.length })}</strong>
          <p className="section-note">{t("Mixdowns, bounces and unused recordings.")}</p>
          <FoldedList items={s.unusedAudio} />
        </div>
      )}
      {s.backups > 0 && (
        <div className="song-export-out">
          <strong>{t("Backups")}</strong>
          <p className="section-note">{t("{backups} in the Backup folder", { backups: s.backups })}</p>
        </div>
      )}
      {outside.length > 0 && (
        <div className="song-export-out">
          <strong>{t("Files from elsewhere left out ({count})", { count: outside.length })}</strong>
          <ul className="song-export-names">
            {outside.map((f) => (
              <li key={f.path}>
                <code>{f.path}</code>
                <span className="song-export-faint"> {f.reason}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
      {s.truncated && <p className="section-note">{t("This folder is large, so Tavrin stopped listing early.")}</p>}
    </Section>
  );
}

function HowItWorks() {
  const t = useT();
  return (
    <Section title={t("How this export works")}>
      <dl className="song-export-how">
        {HOW_IT_WORKS.map(([term, text]) => (
          <div key={term}>
            <dt>{t(term)}</dt>
            <dd>{t(text)}</dd>
          </div>
        ))}
      </dl>
    </Section>
  );
}

function EveryFile({ preview }: { preview: ExportPreview }) {
  const t = useT();
  return (
    <details className="song-export-section song-export-files">
      <summary>{t("Every file going in ({count})", { count: preview.files.length })}</summary>
      <ul>
        {preview.files.map((f) => (
          <li key={f.zipPath} title={f.source}>
            <span className="song-export-name">{f.zipPath}</span>
            <span className="song-export-faint">{size_text(f.size)}</span>
          </li>
        ))}
      </ul>
    </details>
  );
}
