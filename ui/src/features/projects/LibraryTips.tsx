// One tip at a time toward the next useful step, and the card that proposes the music folder.

import { useEffect, useRef, useState } from "react";
import { useFrame } from "../../components/frameContext";
import { useT } from "../../lib/i18n";
import { choose_tip, folder_connected, put_tip_away, read_dismissed_tips, tips_done_this_run, type FolderSuggestion, type Tip } from "./guides";

const TIP_TEXT: Record<Tip["id"], { text: string; button: string }> = {
  "connect-folder": {
    // Connecting reads the folder and the folders directly inside it: the tip promises no more.
    text: "Connect the folder your Ableton projects live in, and Tavrin adds the songs in it and in the folders directly inside it, with their saved versions.",
    button: "Connect Folder",
  },
  "first-session": { text: "Tavrin caught your session on {name}.", button: "See it in the Changelog" },
  versions: { text: "{name} has {n} versions.", button: "Step through them in the Changelog" },
  sessions: { text: "{n} sessions on {name} so far.", button: "See the time in the Log" },
};

// `folderCardShown`: the music-folder card already asks to connect a folder, so that tip waits.
export function LibraryTip({ onConnectFolder, folderCardShown = false }: { onConnectFolder: () => void; folderCardShown?: boolean }) {
  const t = useT();
  const frame = useFrame();
  const [hidden, setHidden] = useState(tips_done_this_run);
  const dismissed = read_dismissed_tips();
  // The tour points at the same buttons itself and its sample song would only give sample tips.
  const touring = frame.tour_project_id !== undefined;
  const tip = hidden || touring ? null : choose_tip(frame.projects, frame.takes, dismissed, folder_connected());
  if (!tip || (tip.id === "connect-folder" && folderCardShown)) return null;

  const putAway = () => {
    put_tip_away(tip.id, dismissed ?? new Set());
    setHidden(true);
  };
  const follow = () => {
    putAway();
    if (tip.id === "connect-folder") onConnectFolder();
    else if (tip.id === "first-session") frame.open_changelog(tip.take_id);
    else if (tip.id === "versions") frame.open_project(tip.project_id);
    else frame.open_report(tip.take_id, tip.project_id);
  };
  const words = TIP_TEXT[tip.id];
  const values = tip.id === "versions" ? { name: tip.name, n: tip.versions } : tip.id === "sessions" ? { name: tip.name, n: tip.sessions } : tip.id === "first-session" ? { name: tip.name } : undefined;
  return (
    <aside className="library-tip" aria-label={t("Tip")}>
      <p>{t(words.text, values)}</p>
      <div className="button-row">
        <button type="button" className="primary" onClick={follow}>
          {t(words.button)}
        </button>
        <button type="button" onClick={putAway}>
          {t("Dismiss this tip")}
        </button>
      </div>
    </aside>
  );
}

export function FolderCard({
  suggestion,
  focus,
  busy,
  onConnect,
  onChooseAnother,
  onNotNow,
}: {
  suggestion: FolderSuggestion;
  // The title takes focus when Connect Folder asked for the card.
  focus: boolean;
  busy: boolean;
  onConnect: () => void;
  onChooseAnother: () => void;
  onNotNow: () => void;
}) {
  const t = useT();
  const title = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (focus) title.current?.focus();
  }, [focus]);
  return (
    <section className="folder-card" aria-labelledby="folder-card-title">
      <p className="eyebrow">{t("Your music folder")}</p>
      <h2 id="folder-card-title" ref={title} tabIndex={-1}>
        {t(suggestion.newSongs === 1 ? "Tavrin found {n} song in {name}" : "Tavrin found {n} songs in {name}", { n: suggestion.newSongs, name: suggestion.name })}
      </h2>
      <p className="folder-path">{suggestion.path}</p>
      <p>
        {suggestion.source === "captured" ? t("You've worked on sets from this folder. ") : t("Ableton projects often live here. ")}
        {/* Connecting reads the folder's direct children only: the text promises no more than that. */}
        {t(
          "Connecting it adds the songs in this folder and in the folders directly inside it, with every saved version already there, even ones from before Tavrin. Songs in folders further down aren't added: connect those folders on their own. Nothing is moved, renamed or uploaded.",
        )}
      </p>
      <div className="button-row">
        <button type="button" className="primary" disabled={busy} onClick={onConnect}>
          {t("Connect this folder")}
        </button>
        <button type="button" disabled={busy} onClick={onChooseAnother}>
          {t("Choose another folder")}
        </button>
        <button type="button" disabled={busy} onClick={onNotNow}>
          {t("Not now")}
        </button>
      </div>
    </section>
  );
}
