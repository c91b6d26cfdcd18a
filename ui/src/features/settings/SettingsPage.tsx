import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { useFrame } from "../../components/frameContext";
import { AchievementsSettings } from "../achievements";
import { useDialogFocus } from "../../components/useDialogFocus";
import { invoke, shell } from "../../lib/bridge";
import { bridge_state, installed_out_of_date, repair_failed_here, running_newer, running_verdict, shown_path } from "../../lib/bridgeState";
import { useT } from "../../lib/i18n";
import {
  LANGUAGES,
  MODES,
  MODE_LABELS,
  THEMES,
  THEME_INFO,
  parse_language,
  resolve_mode,
  type Presentation,
} from "../../lib/presentation";
import { PhoneSettingsSection } from "./PhoneSettingsSection";
import { ScriptInstallRow } from "./ScriptInstallRow";
import { UpdatesRow } from "./UpdatesRow";
import { RemindersSection } from "./RemindersSection";
import type { BridgeMetrics, ConnectionStatus, InstallDetection } from "../../lib/types";

export interface ShortcutRow {
  digit: number;
  label: string;
}

const SECTIONS = [
  "Appearance",
  "Language",
  "Achievements",
  "Opening and closing",
  "Reminders",
  "Phone",
  "What's running",
  "Shortcuts",
  "Tour of Tavrin",
] as const;
type Section = (typeof SECTIONS)[number];

// Arrow keys move through a group with wrap-around; Home and End jump to its ends.
export function roving_index(key: string, index: number, count: number, vertical: boolean): number | null {
  const prev = vertical ? "ArrowUp" : "ArrowLeft";
  const next = vertical ? "ArrowDown" : "ArrowRight";
  if (key === prev || (!vertical && key === "ArrowUp")) return (index - 1 + count) % count;
  if (key === next || (!vertical && key === "ArrowDown")) return (index + 1) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

function RadioGroup<V extends string>({
  label,
  values,
  value,
  onChange,
  render,
  className,
}: {
  label: string;
  values: readonly V[];
  value: V;
  onChange: (v: V) => void;
  render: (v: V, checked: boolean) => ReactNode;
  className?: string;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const onKey = (e: ReactKeyboardEvent, i: number) => {
    const next = roving_index(e.key, i, values.length, false);
    if (next === null) return;
    e.preventDefault();
    onChange(values[next]);
    refs.current[next]?.focus();
  };
  return (
    <div role="radiogroup" aria-label={label} className={className}>
      {values.map((v, i) => (
        <button
          key={v}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="radio"
          aria-checked={v === value}
          tabIndex={v === value ? 0 : -1}
          onClick={() => onChange(v)}
          onKeyDown={(e) => onKey(e, i)}
        >
          {render(v, v === value)}
        </button>
      ))}
    </div>
  );
}

function Switch({
  label,
  hint,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (v: boolean) => void;
}) {
  return (
    <label className="switch-row">
      <span>
        <span className="switch-label">{label}</span>
        {hint && <span className="switch-hint">{hint}</span>}
      </span>
      <input type="checkbox" role="switch" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
    </label>
  );
}

export default function SettingsPage({
  presentation,
  onPresentation,
  prefersLight,
  connection,
  desktop,
  shortcuts,
  onClose,
  onReplayTour,
}: {
  presentation: Presentation;
  onPresentation: (p: Presentation) => void;
  prefersLight: boolean;
  connection: ConnectionStatus;
  desktop: boolean;
  shortcuts: ShortcutRow[];
  onClose: () => void;
  onReplayTour?: () => void;
}) {
  const t = useT();
  const [section, setSection] = useState<Section>("Appearance");
  const [version, setVersion] = useState<string | null>(null);
  const [install, setInstall] = useState<InstallDetection | null>(null);
  const [metrics, setMetrics] = useState<BridgeMetrics | null>(null);
  const [openWithAbleton, setOpenWithAbleton] = useState<boolean | null>(null);
  const [keepInTray, setKeepInTray] = useState<boolean | null>(null);
  // Until both answers are in, the opening section is counted as present, so the tab list is laid out once.
  const [openingAnswered, setOpeningAnswered] = useState(false);
  const tabRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const dialogRef = useRef<HTMLDivElement>(null);
  useDialogFocus(dialogRef);
  const { show_failure } = useFrame();

  useEffect(() => {
    if (!desktop) return;
    let live = true;
    const keep = <V,>(p: Promise<V>, set: (v: V) => void, accept: (v: unknown) => boolean = () => true) =>
      p.then((v) => live && accept(v) && set(v)).catch(() => undefined);
    const isBool = (v: unknown) => typeof v === "boolean";
    keep(shell.app_version(), (v) => setVersion(typeof v === "string" ? v : null));
    keep(invoke<InstallDetection>("detect_bridge_install_targets"), setInstall, (v) => !!v && typeof v === "object");
    keep(invoke<BridgeMetrics>("get_bridge_metrics"), setMetrics, (v) => !!v && typeof v === "object");
    void Promise.allSettled([
      keep(invoke<boolean>("get_open_with_ableton"), setOpenWithAbleton, isBool),
      keep(invoke<boolean>("get_keep_in_tray"), setKeepInTray, isBool),
    ]).then(() => live && setOpeningAnswered(true));
    return () => {
      live = false;
    };
  }, [desktop]);

  const visible = SECTIONS.filter((s) => {
    if (s === "Opening and closing") return desktop && (!openingAnswered || openWithAbleton !== null || keepInTray !== null);
    if (s === "Phone") return desktop;
    if (s === "Tour of Tavrin") return !!onReplayTour;
    return true;
  });

  const onTabKey = (e: ReactKeyboardEvent, i: number) => {
    const next = roving_index(e.key, i, visible.length, true);
    if (next === null) return;
    e.preventDefault();
    setSection(visible[next]);
    tabRefs.current[next]?.focus();
  };

  const flip = (
    command: "set_open_with_ableton" | "set_keep_in_tray",
    value: boolean,
    set: (v: boolean | null) => void,
    old: boolean | null,
  ) => {
    set(value);
    invoke(command, { enabled: value }).catch((error) => {
      console.error(`Failed to save ${command === "set_keep_in_tray" ? "keep-in-tray" : "open-with-Ableton"} setting:`, error);
      set(old);
      // The open-with-Ableton switch just goes back; only the tray switch explains itself.
      if (command === "set_keep_in_tray") show_failure("Tavrin couldn't save this setting", error);
    });
  };

  const state = bridge_state(connection, install);
  const verdict = running_verdict(state, connection, install, metrics?.capture_port_conflict === true);
  const mode = resolve_mode(presentation.mode, prefersLight);
  const contrast = presentation.high_contrast ? "high" : "normal";
  const unknown = t("unknown");
  const shipped = install?.script_version ?? null;
  const running = connection.connected ? connection.bridge_version : null;
  // A newer script in Live is not out of date: only an older or unreadable one is marked.
  const mismatch = !!running && !!shipped && running !== shipped && !running_newer(running, shipped);
  const redetect = () =>
    void invoke<InstallDetection>("detect_bridge_install_targets")
      .then((v) => v && typeof v === "object" && setInstall(v))
      .catch(() => undefined);
  // Installing is offered where nothing is installed, where Live loads a copy Tavrin cannot find, and
  // over a copy that is out of date (the verdict's restart rewrites it too, unless the start-up was refused; this does it now).
  const offerInstall =
    desktop &&
    !!install &&
    (state === "first-run" ||
      (state === "restart-required" && !install.installed_dir && !running_newer(running, shipped)) ||
      installed_out_of_date(install));

  let body: ReactNode = null;
  switch (section) {
    case "Appearance":
      body = (
        <>
          <h3>{t("Mode")}</h3>
          <RadioGroup
            label={t("Mode")}
            values={MODES}
            value={presentation.mode}
            onChange={(m) => onPresentation({ ...presentation, mode: m })}
            render={(m) => t(MODE_LABELS[m])}
            className="mode-choice"
          />
          <h3>{t("Color theme")}</h3>
          <RadioGroup
            label={t("Color theme")}
            values={THEMES}
            value={presentation.theme}
            onChange={(theme) => onPresentation({ ...presentation, theme })}
            className="theme-choice"
            render={(theme, checked) => (
              <span className="palette" data-tavrin-theme={theme} data-tavrin-mode={mode} data-tavrin-contrast={contrast}>
                <span className="swatches" aria-hidden="true">
                  <span className="swatch sw-ink" />
                  <span className="swatch sw-panel" />
                  <span className="swatch sw-signal" />
                  <span className="swatch sw-paper" />
                </span>
                <span className="palette-name">{t(THEME_INFO[theme].name)}</span>
                <span className="palette-description">{t(THEME_INFO[theme].description)}</span>
                {checked && <span className="palette-selected">{"✓ " + t("Selected")}</span>}
              </span>
            )}
          />
          <Switch
            label={t("Higher contrast")}
            hint={t("Bolder text and borders.")}
            checked={presentation.high_contrast}
            onChange={(v) => onPresentation({ ...presentation, high_contrast: v })}
          />
        </>
      );
      break;
    case "Language":
      body = (
        <>
          <p className="section-note">{t("Some screens are still English only.")}</p>
          <label className="field">
            <span>{t("Interface language")}</span>
            <select
              value={presentation.language}
              onChange={(e) => onPresentation({ ...presentation, language: parse_language(e.target.value) })}
            >
              {LANGUAGES.map((l) => (
                <option key={l.code} value={l.code}>
                  {l.name}
                </option>
              ))}
            </select>
          </label>
        </>
      );
      break;
    case "Achievements":
      body = <AchievementsSettings onClose={onClose} />;
      break;
    case "Opening and closing":
      body = (
        <>
          {openWithAbleton !== null && (
            <Switch
              label={t("Open Tavrin when Ableton starts")}
              hint={t("Opens in the tray and starts capturing.")}
              checked={openWithAbleton}
              onChange={(v) => flip("set_open_with_ableton", v, setOpenWithAbleton, openWithAbleton)}
            />
          )}
          {keepInTray !== null && (
            <Switch
              label={t("Keep running in the tray when closed")}
              hint={t("Off means closing the window quits Tavrin.")}
              checked={keepInTray}
              onChange={(v) => flip("set_keep_in_tray", v, setKeepInTray, keepInTray)}
            />
          )}
        </>
      );
      break;
    case "Reminders":
      body = (
        <RemindersSection
          renderSwitch={(props) => <Switch {...props} />}
          trayNote={keepInTray !== false}
        />
      );
      break;
    case "Phone":
      body = (
        <>
          <h3>{t("Tavrin on your phone")}</h3>
          <PhoneSettingsSection />
        </>
      );
      break;
    case "What's running":
      body = (
        <>
          <p className="section-note">{t("Tavrin and its Ableton script need to match.")}</p>
          <dl className="facts">
            <dt>{t("Tavrin app")}</dt>
            <dd>{version ?? unknown}</dd>
            <dt>{t("Script shipped")}</dt>
            <dd>{shipped ?? unknown}</dd>
            <dt>{t("Script running")}</dt>
            <dd className={mismatch ? "mismatch" : undefined}>{running ?? unknown}</dd>
            <dt>{t("Installed at")}</dt>
            <dd>{install?.installed_dir ? shown_path(install.installed_dir) : unknown}</dd>
          </dl>
          <div className={`verdict tone-${verdict.tone}`} role="status">
            <strong>{t(verdict.title, verdict.values)}</strong>
            <p>{t(verdict.body, verdict.values)}</p>
            {repair_failed_here(install) && (
              <p className="verdict-reason">{t("What stopped it: {reason}", { reason: install!.repair_failed_at_startup!.reason })}</p>
            )}
          </div>
          {install?.replaced_at_startup && (
            <p className="section-note">
              {t("Tavrin replaced v{replaced} in {path} with v{shipped}, the version this build ships. Update Tavrin to use the newer script.", {
                replaced: install.replaced_at_startup.replaced,
                path: shown_path(install.replaced_at_startup.installed_dir),
                shipped: install.replaced_at_startup.shipped,
              })}
            </p>
          )}
          {offerInstall && <ScriptInstallRow detection={install} onInstalled={redetect} />}
          <UpdatesRow desktop={desktop} />
        </>
      );
      break;
    case "Shortcuts":
      body = (
        <table className="shortcuts">
          <tbody>
            {shortcuts.map((s) => (
              <tr key={s.digit}>
                <td>
                  <kbd>Alt</kbd> <kbd>{s.digit}</kbd>
                </td>
                <td>{t(s.label)}</td>
              </tr>
            ))}
            <tr>
              <td>
                <kbd>Ctrl</kbd> <kbd>,</kbd>
              </td>
              <td>{t("Settings")}</td>
            </tr>
          </tbody>
        </table>
      );
      break;
    case "Tour of Tavrin":
      body = (
        <>
          <h3>{t("Replay the tour")}</h3>
          <p className="section-note">{t("Uses a sample song. Your library is not touched.")}</p>
          <button type="button" onClick={onReplayTour}>
            {t("Replay tour")}
          </button>
        </>
      );
      break;
  }

  return (
    <div ref={dialogRef} tabIndex={-1} className="settings-page" role="dialog" aria-modal="true" aria-labelledby="settings-heading">
      <header className="settings-header">
        <button type="button" className="settings-close" title={`${t("Close settings")} · Esc`} aria-label={t("Close settings")} onClick={onClose}>
          {t("Close")}
        </button>
        <div>
          <h1 id="settings-heading">{t("Settings")}</h1>
          <p>{t("Saved on this computer only. Your projects are never changed.")}</p>
        </div>
      </header>
      <div className="settings-layout">
        <div role="tablist" aria-label={t("Settings sections")} aria-orientation="vertical" className="settings-tabs">
          {visible.map((s, i) => (
            <button
              key={s}
              ref={(el) => {
                tabRefs.current[i] = el;
              }}
              type="button"
              role="tab"
              id={`settings-tab-${i}`}
              aria-selected={s === section}
              aria-controls="settings-panel"
              tabIndex={s === section ? 0 : -1}
              onClick={() => setSection(s)}
              onKeyDown={(e) => onTabKey(e, i)}
            >
              {t(s)}
            </button>
          ))}
        </div>
        <section role="tabpanel" id="settings-panel" className="settings-panel" aria-label={t(section)}>
          <h2>{t(section)}</h2>
          {body}
        </section>
      </div>
    </div>
  );
}
