// The first two steps: what happens (with the Now and After diagram) and choosing songs.

import { useState } from "react";
import { Spinner } from "../../components/Spinner";
import { path_name } from "../../lib/organize/words";
import type { SetGroup } from "../../lib/organize/types";
import { DiagramView } from "./Diagram";
import { organize_diagram, split_diagram } from "./diagram";
import { backups_of, matching_songs, selection, tick_state, type Offer, type OfferedSong } from "./flow";
import { useWords } from "./useWords";

export interface Mode {
  split: boolean;
  folder: string;
  name: string;
  destination: string;
}

export function ExplainBody({ mode, offer }: { mode: Mode; offer: Offer | null }) {
  const { t } = useWords();
  const folderName = path_name(mode.folder);
  if (offer === null)
    return (
      <p className="organize-status" role="status">
        <Spinner /> {t("Reading {folder}…", { folder: folderName })}
      </p>
    );
  if (offer.songs.length === 0)
    return (
      <p>
        {mode.split
          ? t("{folder} holds just one song, so there is nothing to split out.", { folder: folderName })
          : t("There are no sets directly in {folder}, so there is nothing to organize.", { folder: folderName })}
      </p>
    );
  const diagram = mode.split
    ? split_diagram(offer.songs, offer.staying, mode.folder, mode.destination)
    : organize_diagram(offer.songs, mode.folder, mode.destination);
  return (
    <>
      {mode.split ? (
        <p>
          <strong>{t("{name} holds more than one song.", { name: mode.name })}</strong>
          {t(" Tavrin can move the others out into their own projects, beside it in {destination}.", { destination: mode.destination })}
        </p>
      ) : (
        <>
          <p>
            <strong>{t("Ableton keeps each song in its own project folder.")}</strong>
            {t(" Tavrin can file these loose sets that way, like ")}
            <em>{t("File → Collect All and Save")}</em>.
          </p>
          <p>
            {t("A project folder holds a song's sets and every sound they use, so Live always finds them, even on another computer. For a new song, use ")}
            <em>{t("File → Save Live Set As")}</em>
            {t(" once and Live makes the folder for you.")}
          </p>
        </>
      )}
      <DiagramView diagram={diagram} />
      <ul className="organize-points">
        {mode.split ? (
          <>
            <li>{t("{name} stays where it is, with its own sets and sounds.", { name: mode.name })}</li>
            <li>{t("The sets you pick move out. The sounds they use are copied, so {name} keeps its own.", { name: mode.name })}</li>
            <li>{t("Nothing is deleted, and you can undo from Projects.")}</li>
          </>
        ) : (
          <>
            <li>{t("The sets you pick move into project folders in {destination}. You can pick another folder before anything moves.", { destination: mode.destination })}</li>
            <li>{t("Their samples come along. Samples from Splice, Packs or other folders are copied, not moved.")}</li>
            <li>{t("Nothing else moves, nothing is deleted, and you can undo from Projects.")}</li>
          </>
        )}
      </ul>
      <p className="organize-warning">
        <strong>{t("Close Ableton first.")}</strong>
        {t(" Tavrin won't start while a set you pick is open in Live.")}
      </p>
    </>
  );
}

function TickBox({ state, label, onChange }: { state: "all" | "some" | "none"; label: string; onChange: (on: boolean) => void }) {
  return (
    <input
      type="checkbox"
      aria-label={label}
      checked={state === "all"}
      aria-checked={state === "some" ? "mixed" : state === "all"}
      ref={(el) => {
        if (el) el.indeterminate = state === "some";
      }}
      onChange={(e) => onChange(e.target.checked)}
    />
  );
}

function SongRow({ song, chosen, setChosen }: { song: OfferedSong; chosen: ReadonlySet<string>; setChosen: (next: Set<string>) => void }) {
  const { count, NOUNS } = useWords();
  const choose = (groups: SetGroup[], on: boolean) => {
    const next = new Set(chosen);
    for (const g of groups) {
      if (on) next.add(g.main);
      else next.delete(g.main);
    }
    setChosen(next);
  };
  const backups = backups_of(song);
  return (
    <li className="song-row">
      <label className="song-line">
        <TickBox state={tick_state(song, chosen)} label={song.name} onChange={(on) => choose(song.sets, on)} />
        <span className="song-name">{song.name}</span>
        <span className="muted">
          {count(song.sets.length, NOUNS.set)}
          {backups > 0 && ` · ${count(backups, NOUNS.backup)}`}
        </span>
      </label>
      {song.sets.length > 1 && (
        <ul className="song-sets">
          {song.sets.map((g) => (
            <li key={g.main}>
              <label>
                <TickBox state={chosen.has(g.main) ? "all" : "none"} label={path_name(g.main)} onChange={(on) => choose([g], on)} />
                <span>{path_name(g.main)}</span>
              </label>
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

export function ChooseBody({
  mode,
  offer,
  chosen,
  setChosen,
}: {
  mode: Mode;
  offer: Offer;
  chosen: ReadonlySet<string>;
  setChosen: (next: Set<string>) => void;
}) {
  const { t, count, NOUNS } = useWords();
  const [filter, setFilter] = useState("");
  const shown = matching_songs(offer.songs, filter);
  const picked = selection(offer.songs, chosen);
  const filtering = filter.trim() !== "";
  return (
    <>
      <p>{t("Each song becomes one project. Tick a song for all its sets, or tick just the sets you want.")}</p>
      {mode.split && (
        <p className="muted">
          {t("Staying in {folder}: ", { folder: path_name(mode.folder) })}
          {offer.staying.map((g) => path_name(g.main)).join(", ")}
        </p>
      )}
      <div className="choose-bar">
        <input type="search" aria-label={t("Filter")} placeholder={t("Filter")} value={filter} onChange={(e) => setFilter(e.target.value)} />
        <button type="button" onClick={() => setChosen(new Set([...chosen, ...shown.flatMap((s) => s.sets.map((g) => g.main))]))}>
          {filtering ? t("Select shown") : t("Select all")}
        </button>
        <button type="button" onClick={() => setChosen(new Set())}>
          {t("Clear")}
        </button>
      </div>
      <p className="count-line" role="status">
        {t("{c} of {songs} selected · {sets} of {total}", {
          c: picked.songs,
          songs: count(picked.offered, NOUNS.song),
          sets: count(picked.sets, NOUNS.set),
          total: picked.groups,
        })}
      </p>
      {shown.length === 0 ? (
        <p className="muted">{t("Nothing matches “{filter}”.", { filter: filter.trim() })}</p>
      ) : (
        <ul className="song-list">
          {shown.map((song) => (
            <SongRow key={song.id} song={song} chosen={chosen} setChosen={setChosen} />
          ))}
        </ul>
      )}
    </>
  );
}
