import { useState, type FormEvent } from "react";
import { capture_reading } from "../../lib/captureReadout";
import { useT, type T } from "../../lib/i18n";
import { read_local, write_local } from "../../lib/storage";
import { SESSIONS_HINT } from "../../lib/takes";
import type { ConnectionStatus, Take } from "../../lib/types";
import "./start.css";

const NAME_KEY = "tavrin-studio.producer-name";

export function greeting(t: T, name: string, first_time: boolean): string {
  const trimmed = name.trim();
  let text: string;
  if (first_time) text = trimmed ? t("Welcome, {name}.", { name: trimmed }) : t("Welcome to Tavrin.");
  else text = trimmed ? t("Welcome back, {name}.", { name: trimmed }) : t("Welcome back.");
  // A name that already ends a sentence needs no second full stop.
  if (trimmed && /[.!?…]$/.test(trimmed) && text.endsWith(".")) text = text.slice(0, -1);
  return text;
}

export default function StartScreen({
  connection,
  openTake,
  loading,
  read,
  projectCount,
  sittingCount,
  edits,
  capturing,
  onEnter,
}: {
  connection: ConnectionStatus;
  openTake: Take | null;
  loading: boolean;
  read: boolean;
  projectCount: number;
  sittingCount: number;
  // The stored change counts of every sitting added up; null while any is still being counted.
  edits: number | null;
  capturing: number;
  onEnter: () => void;
}) {
  const t = useT();
  const [name, setName] = useState(() => read_local(NAME_KEY) ?? "");
  // The compact reading never shows a confirmation.
  const reading = capture_reading(connection, openTake, null, Date.now(), true);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onEnter();
  };
  const heading = loading
    ? t("Opening your library")
    : !read
      ? t("Project library unavailable")
      : projectCount === 0
        ? t("No projects yet.")
        : t("Library ready");
  return (
    <main className="start-screen" aria-label={t("Tavrin Studio welcome")}>
      <section className="start-hero">
        <p className="eyebrow">{t("Your studio")}</p>
        <h1>Tavrin Studio</h1>
        <p className="start-tagline">{t("Studio memory for Ableton")}</p>
        <p className="start-greeting">{greeting(t, name, !loading && read && projectCount === 0)}</p>
        <p>{t("Log your sessions. Track your stats. See captured time, estimated activity, and edits by project.")}</p>
      </section>
      <form className="start-profile" onSubmit={submit}>
        <p className="eyebrow">{t("On this machine")}</p>
        <h2>{t("Your studio profile")}</h2>
        <p>{t("Your name is saved on this computer. It does not change your Ableton files.")}</p>
        <label className="field">
          <span>{t("Producer name")}</span>
          <input
            value={name}
            placeholder={t("Your name or alias")}
            onChange={(e) => {
              setName(e.target.value);
              write_local(NAME_KEY, e.target.value);
            }}
          />
        </label>
        <button type="submit" className="primary">
          {t("Open projects")}
        </button>
        <p
          className={`start-readout stage-${reading.stage}`}
          title={reading.stage === "bridge" && openTake ? t("Save the set so Tavrin can track versions of it.") : undefined}
        >
          {t(reading.title)}
          {reading.set_name ? ` · ${reading.set_name}` : ""}
        </p>
      </form>
      <section className="start-library" aria-label={t("Your library")}>
        <p className="eyebrow">{t("Your library")}</p>
        <h2>{heading}</h2>
        {!loading && !read && <p>{t("Tavrin could not read your projects. Open projects to retry.")}</p>}
        {!loading && read && projectCount === 0 && (
          <p>{t("Start a project, then save and work in Ableton while Tavrin is listening.")}</p>
        )}
        {!loading && read && projectCount > 0 && (
          <>
          <dl className="figures start-figures">
            <div>
              <dt>{t("Projects")}</dt>
              <dd>{projectCount.toLocaleString()}</dd>
            </div>
            <div title={t(SESSIONS_HINT)}>
              <dt>{t("sessions")}</dt>
              <dd>{sittingCount.toLocaleString()}</dd>
            </div>
            <div>
              <dt>{t("edits captured")}</dt>
              <dd>{edits === null ? "…" : edits.toLocaleString()}</dd>
            </div>
            <div>
              <dt>{t("capturing")}</dt>
              <dd>{capturing}</dd>
            </div>
          </dl>
          <ol className="start-flow">
            <li>{t("Projects")}</li>
            <li>{t("Changelog")}</li>
            <li>{t("Report")}</li>
          </ol>
          </>
        )}
      </section>
    </main>
  );
}
