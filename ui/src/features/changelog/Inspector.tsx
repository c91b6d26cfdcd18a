// The inspector of the selected version: how Tavrin knows about it, when it was worked on, where
// it lives, and the ways out (reader, report, Live, file manager). Names and paths are outside text.

import { useState } from "react";
import { is_desktop, shell } from "../../lib/bridge";
import { sittings, version_display_name, type LineageNode, type Version } from "../../lib/history";
import { useFrame } from "../../components/frameContext";
import { useT, type T } from "../../lib/i18n";
import { requestOpenInLive } from "../../lib/open_in_live";
import { date_text, time_text } from "./format";
import { capturing_now, newest_path, report_take } from "./links";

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

export function Inspector({
  node,
  latestId,
  single,
  onExplore,
  onOpenReport,
}: {
  node: LineageNode | null;
  latestId: string | null;
  single: boolean;
  onExplore: () => void;
  onOpenReport: (takeId: string) => void;
}) {
  const t = useT();
  const { live_take_id } = useFrame();
  const [message, setMessage] = useState<{ for: string; text: string } | null>(null);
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
  const reportTake = report_take(version);
  const hasWork = seated.length > 0;
  const say = (text: string) => setMessage({ for: version.id, text });
  const open_in_live = async () => say((await requestOpenInLive(file, { latest: latestId === version.id })).message);
  const show_in_folder = async () => {
    if (!is_desktop()) return say("Showing the file in its folder is available in the Tavrin desktop app.");
    try {
      await shell.reveal_item_in_dir(file!);
      say("Opened the folder.");
    } catch {
      say("Couldn't open that folder. The file may have been moved or renamed.");
    }
  };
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
        {!hasWork ? (
          <>
            <dt>{t("Captured work")}</dt>
            <dd>
              {capturing_now(version, live_take_id)
                ? t("Tavrin is capturing this file now. No edits have arrived yet.")
                : t("Tavrin didn’t see any work in this file.")}
            </dd>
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
      <div className="changelog-inspector-actions">
        <button type="button" className="primary" onClick={onExplore}>
          {t("Explore this version's changelog")}
        </button>
        <button type="button" disabled={!reportTake || !hasWork} onClick={() => reportTake && onOpenReport(reportTake.id)}>
          {t("Open report")}
        </button>
        <button type="button" disabled={!file} onClick={open_in_live}>
          {t("Open in Live")}
        </button>
        <button type="button" disabled={!file} onClick={show_in_folder}>
          {t("Show in folder")}
        </button>
      </div>
      {message?.for === version.id && (
        <p className="surface-note" role="status">
          {t(message.text)}
        </p>
      )}
      {!hasWork ? (
        <p className="surface-note">
          {capturing_now(version, live_take_id)
            ? t("There is no report for this version yet — no edits have arrived in the live capture.")
            : t("There is no report for this version — Tavrin captured no session inside it.")}
        </p>
      ) : (
        !file && <p className="surface-note">{t("Tavrin has no file path for this version, so it can’t be opened or shown in a folder.")}</p>
      )}
    </aside>
  );
}
