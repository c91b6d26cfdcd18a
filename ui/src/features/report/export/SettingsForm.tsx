// The export's settings: scope, dates, sections, kinds, focus, order and format, and saved settings.

import { useId, useState, type ReactNode } from "react";
import { useT } from "../../../lib/i18n";
import type { Sitting } from "../../../lib/takes";
import { date_time, day_ms, day_text } from "../dates";
import type { Version } from "../scope";
import { day_choices, focus_choices, with_scope_mode } from "./choices";
import { preset_summary, same_settings } from "./presets";
import { PROCESSING_TYPES, type ExportRecord } from "./records";
import { KINDS, SECTIONS, type ExportSettings, type Preset } from "./settings";

const FORMAT_LABEL = { pdf: "PDF", text: "Plain text log", csv: "CSV" } as const;

export type ReflectionsState = "loading" | "failed" | "ready";

export interface SettingsFormProps {
  projectName: string;
  settings: ExportSettings;
  change: (next: Partial<ExportSettings>) => void;
  sittings: Sitting[];
  versions: Version[];
  records: ExportRecord[];
  producer: string;
  reflections: ReflectionsState;
  retryReflections: () => void;
  presets: Preset[];
  savePreset: (name: string) => void;
  removePreset: (name: string) => void;
}

function Checks<T extends string>({ items, chosen, onChange, label }: { items: { id: T; label: string }[]; chosen: T[]; onChange: (next: T[]) => void; label: (s: string) => string }) {
  return (
    <>
      {items.map((i) => (
        <label key={i.id}>
          <input
            type="checkbox"
            checked={chosen.includes(i.id)}
            onChange={(e) => onChange(e.target.checked ? [...chosen, i.id] : chosen.filter((x) => x !== i.id))}
          />{" "}
          {label(i.label)}
        </label>
      ))}
    </>
  );
}

function Choice({ label, value, onChange, children }: { label: string; value: string; onChange: (v: string) => void; children: ReactNode }) {
  const id = useId();
  return (
    <div className="export-choice">
      <label htmlFor={id}>{label}</label>
      <select id={id} value={value} onChange={(e) => onChange(e.target.value)}>
        {children}
      </select>
    </div>
  );
}

// One value or "All …"; a chosen value stays listed even when the records no longer hold it.
function ValueChoice(p: { label: string; all: string; value: string; values: string[]; show?: (v: string) => string; onChange: (v: string) => void }) {
  const values = [...new Set([...p.values, p.value].filter(Boolean))];
  return (
    <Choice label={p.label} value={p.value} onChange={p.onChange}>
      <option value="">{p.all}</option>
      {values.map((x) => (
        <option key={x} value={x}>
          {p.show ? p.show(x) : x}
        </option>
      ))}
    </Choice>
  );
}

const day_label = (key: string) => {
  const ms = day_ms(key);
  return ms === null ? key : day_text(ms);
};

export function SettingsForm(p: SettingsFormProps) {
  const t = useT();
  const s = p.settings;
  const [presetName, setPresetName] = useState("");
  const days = day_choices(p.records, s);
  const focus = focus_choices(p.records, s);
  const tagKey = s.device.trim().toLowerCase();
  return (
    <div className="export-settings">
      <fieldset>
        <legend>{t("Scope")}</legend>
        {(
          [
            ["project", "Whole project"],
            ["versions", "Chosen versions"],
            ["sessions", "Chosen sessions"],
          ] as const
        ).map(([mode, label]) => (
          <label key={mode}>
            <input type="radio" name="export-scope" checked={s.scopeMode === mode} onChange={() => p.change(with_scope_mode(s, mode, p.sittings, p.versions))} />{" "}
            {t(label)}
          </label>
        ))}
        {s.scopeMode === "versions" && (
          <div className="export-checklist">
            <Checks items={p.versions.map((v) => ({ id: v.id, label: v.name }))} chosen={s.versionIds} onChange={(versionIds) => p.change({ versionIds })} label={(x) => x} />
          </div>
        )}
        {s.scopeMode === "sessions" && (
          <div className="export-checklist">
            <Checks
              items={p.sittings.map((x) => ({ id: x.id, label: `${x.set_name ?? "Untitled set"} · ${date_time(x.start_ms)}` }))}
              chosen={s.sessionIds}
              onChange={(sessionIds) => p.change({ sessionIds })}
              label={(x) => x}
            />
          </div>
        )}
        <Choice label={t("From date")} value={s.fromDate} onChange={(fromDate) => p.change({ fromDate })}>
          <option value="">{t("First day worked")}</option>
          {days.from.map((d) => (
            <option key={d} value={d}>
              {day_label(d)}
            </option>
          ))}
        </Choice>
        <Choice label={t("To date")} value={s.toDate} onChange={(toDate) => p.change({ toDate })}>
          <option value="">{t("Last day worked")}</option>
          {days.to.map((d) => (
            <option key={d} value={d}>
              {day_label(d)}
            </option>
          ))}
        </Choice>
      </fieldset>
      <fieldset>
        <legend>{t("What to include")}</legend>
        <div className="export-checklist" aria-disabled={s.format !== "pdf"}>
          {SECTIONS.map((x) => (
            <label key={x.id}>
              <input
                type="checkbox"
                disabled={s.format !== "pdf"}
                checked={s.sections.includes(x.id)}
                onChange={(e) => p.change({ sections: e.target.checked ? [...s.sections, x.id] : s.sections.filter((y) => y !== x.id) })}
              />{" "}
              {t(x.label)}
            </label>
          ))}
        </div>
        {s.format !== "pdf" && <p className="section-note">{t("Text and CSV are evidence logs. Choose PDF to include summary sections.")}</p>}
        {!p.producer && <p className="section-note">{t("Exports print who prepared them. Add your producer name under Your studio profile on the start screen.")}</p>}
        {s.format === "pdf" && s.sections.includes("reflections") && p.reflections !== "ready" && (
          <p className="section-note" role={p.reflections === "failed" ? "alert" : "status"}>
            {p.reflections === "failed" ? t("Saved reflections could not be loaded.") : t("Loading saved reflections…")}{" "}
            <button type="button" onClick={p.retryReflections}>
              {t("Retry")}
            </button>
          </p>
        )}
      </fieldset>
      <fieldset>
        <legend>{t("Captured evidence kinds")}</legend>
        <Checks items={[...KINDS]} chosen={s.kinds} onChange={(kinds) => p.change({ kinds })} label={t} />
      </fieldset>
      <fieldset>
        <legend>{t("Focus the evidence")}</legend>
        <ValueChoice label={t("Processing")} all={t("All processing")} value={s.processing} values={[...PROCESSING_TYPES]} show={t} onChange={(processing) => p.change({ processing })} />
        <ValueChoice label={t("Ableton track")} all={t("All tracks")} value={s.track} values={focus.tracks} onChange={(track) => p.change({ track })} />
        <ValueChoice label={t("Device")} all={t("All devices")} value={s.device} values={focus.devices} onChange={(device) => p.change({ device, parameter: "" })} />
        <ValueChoice label={t("Parameter")} all={t("All parameters")} value={s.parameter} values={focus.parameters} onChange={(parameter) => p.change({ parameter })} />
        <label className="export-choice">
          {t("Minimum absolute change")}
          <input type="text" inputMode="decimal" placeholder={t("Any amount")} value={s.minAmount} onChange={(e) => p.change({ minAmount: e.target.value })} />
        </label>
        <Choice label={t("Control reading")} value={s.reading} onChange={(v) => p.change({ reading: v as ExportSettings["reading"] })}>
          <option value="every">{t("Every move")}</option>
          <option value="net">{t("Net result")}</option>
        </Choice>
        {s.device && (
          <ValueChoice
            label={t("Classify {device} as", { device: s.device })}
            all={t("Automatic / Other if unknown")}
            value={s.deviceTags[tagKey] ?? ""}
            values={[...PROCESSING_TYPES]}
            show={t}
            onChange={(v) => {
              const deviceTags = { ...s.deviceTags };
              if (v) deviceTags[tagKey] = v;
              else delete deviceTags[tagKey];
              p.change({ deviceTags });
            }}
          />
        )}
        <p className="section-note">{t("Amount uses each parameter’s recorded unit. Moves without comparable numeric values are omitted when this filter is set.")}</p>
      </fieldset>
      <fieldset>
        <legend>{t("Order and format")}</legend>
        <Choice label={t("Group by")} value={s.order} onChange={(v) => p.change({ order: v as ExportSettings["order"] })}>
          <option value="chronological">{t("Chronological")}</option>
          <option value="version">{t("Version")}</option>
          <option value="track">{t("Ableton track")}</option>
          <option value="device">{t("Device")}</option>
        </Choice>
        <Choice label={t("Within each group")} value={s.direction} onChange={(v) => p.change({ direction: v as ExportSettings["direction"] })}>
          <option value="oldest">{t("Oldest first")}</option>
          <option value="newest">{t("Newest first")}</option>
        </Choice>
        <span className="export-choice-label">{t("Format")}</span>
        {(["pdf", "text", "csv"] as const).map((f) => (
          <label key={f}>
            <input type="radio" name="export-format" checked={s.format === f} onChange={() => p.change({ format: f })} /> {t(FORMAT_LABEL[f])}
          </label>
        ))}
      </fieldset>
      <section className="export-presets">
        <h3>{t("Saved settings")}</h3>
        <p className="section-note">{t("Kept for {project} on this computer. Pick one to fill in every choice at once.", { project: p.projectName })}</p>
        <form
          className="export-preset-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (!presetName.trim()) return;
            p.savePreset(presetName);
            setPresetName("");
          }}
        >
          <input type="text" aria-label={t("Name these settings")} placeholder={t("Mix notes for engineer")} value={presetName} onChange={(e) => setPresetName(e.target.value)} />
          <button type="submit" disabled={!presetName.trim()}>
            {t("Save")}
          </button>
        </form>
        {p.presets.length === 0 ? (
          <p className="section-note">{t("Nothing saved yet. Set things up the way you like, name it, and it will be here next time you export {project}.", { project: p.projectName })}</p>
        ) : (
          <ul>
            {p.presets.map((preset) => {
              const active = same_settings(preset.settings, s);
              return (
                <li key={preset.name} className={active ? "active" : undefined}>
                  <button type="button" aria-pressed={active} onClick={() => p.change({ ...preset.settings, captureIds: s.captureIds })}>
                    <strong>{preset.name}</strong> <span className="section-note">{preset_summary(preset.settings)}</span>
                  </button>
                  <button type="button" onClick={() => p.removePreset(preset.name)} aria-label={`${t("Remove")} ${preset.name}`}>
                    {t("Remove")}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </div>
  );
}
