import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type DragEvent } from "react";
import { SurfaceHeader } from "../../components/SurfaceHeader";
import { useFrame } from "../../components/frameContext";
import { invoke } from "../../lib/bridge";
import { useT } from "../../lib/i18n";
import type { Project } from "../../lib/types";
import { durationText, keyView, summary, tempoView } from "./display";
import { keyFit, scaleName, songOf, tempoFit, type OpenSetMusic, type Song } from "./music";
import { analyseSample } from "./reader/analysisClient";
import { decodeForAnalysis } from "./reader/decode";
import { ANALYSIS_RATE } from "./reader/reading";
import {
  addFiles, addSetSamples, attachReader, clearRows, keyBpmRows, removeRow, shiftRow, subscribeKeyBpm,
  type Row, type SetSample,
} from "./session";
import "./keybpm.css";

export const SONG_POLL_MS = 2000;
const ACCEPT = "audio/*,.wav,.aif,.aiff,.flac,.mp3,.m4a,.ogg";

async function readRow(row: Row) {
  const bytes = row.source.kind === "file"
    ? await row.source.file.arrayBuffer()
    : await invoke<ArrayBuffer>("read_organizer_audio", { path: row.source.path });
  const { samples, durationSec } = await decodeForAnalysis(bytes);
  return analyseSample(samples, ANALYSIS_RATE, durationSec, row.fileName);
}

function useSong(desktop: boolean): { song: Song; setPath: string | null } {
  const [music, setMusic] = useState<OpenSetMusic | null>(null);
  const last = useRef("null");
  useEffect(() => {
    if (!desktop) return;
    let alive = true;
    const poll = () =>
      invoke<OpenSetMusic>("get_open_set_music")
        .catch(() => null)
        .then((reply) => {
          const text = JSON.stringify(reply);
          if (!alive || text === last.current) return;
          last.current = text;
          setMusic(reply);
        });
    void poll();
    const timer = window.setInterval(poll, SONG_POLL_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, [desktop]);
  return useMemo(() => ({ song: songOf(music), setPath: music?.set_path ?? null }), [music]);
}

function songLine(song: Song): string {
  if (song.kind === "none") {
    return song.reason === "not-connected"
      ? "No set open in Ableton. Open one to compare samples to its tempo and key."
      : "Ableton is open. Waiting for the set's tempo and key.";
  }
  const tempo = song.tempoAutomated ? "tempo automated" : song.tempo == null ? "tempo unknown" : `${song.tempo} BPM`;
  const s = song.scale;
  const scale = s.kind === "scale" ? scaleName(s) + (s.mode ? "" : " (keys not compared)")
    : s.kind === "off" ? "Scale Mode off, no key to compare"
    : s.kind === "unconfirmed" ? "no scale set (C major is Live's default)" : "scale unknown";
  return [song.name, tempo, scale].join(" · ");
}

const normalPath = (p: string) => {
  let out = p.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();
  if (out.endsWith(".als")) out = out.slice(0, out.lastIndexOf("/"));
  return out;
};

/** The project whose folder holds the open set; the longest matching folder wins. */
export function projectOfOpenSet(projects: Project[], setPath: string | null | undefined): Project | null {
  if (!setPath) return null;
  const set = setPath.replace(/\\/g, "/").toLowerCase();
  let best: Project | null = null;
  let bestLength = -1;
  for (const p of projects) {
    const folder = normalPath(p.ableton_path ?? "");
    if (folder && set.startsWith(folder + "/") && folder.length > bestLength) {
      best = p;
      bestLength = folder.length;
    }
  }
  return best;
}

type SetFile = { name: string; path: string };

function SetChooser({ openSetPath }: { openSetPath: string | null }) {
  const t = useT();
  const { projects } = useFrame();
  const withFolder = useMemo(
    () => projects.filter((p) => p.ableton_path && p.archived_at_ms == null).sort((a, b) => b.updated_at_ms - a.updated_at_ms),
    [projects],
  );
  const [chosenProject, setChosenProject] = useState<string | null>(null);
  const [chosenSet, setChosenSet] = useState<string | null>(null);
  const [sets, setSets] = useState<SetFile[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const project = withFolder.find((p) => p.id === chosenProject) ?? projectOfOpenSet(withFolder, openSetPath) ?? withFolder[0] ?? null;

  useEffect(() => {
    if (!project) return;
    let alive = true;
    setSets(null);
    invoke<SetFile[]>("list_project_als_files", { projectId: project.id })
      .then((list) => alive && setSets(list))
      .catch((error: unknown) => alive && (setSets([]), setNote(error instanceof Error ? error.message : String(error))));
    return () => {
      alive = false;
    };
  }, [project?.id]);

  if (withFolder.length === 0) {
    return <p className="keybpm-note">{t("Connect a project folder in Projects to read the samples its sets use.")}</p>;
  }
  const set = sets?.find((s) => s.path === chosenSet) ?? sets?.find((s) => s.path === openSetPath) ?? sets?.[0] ?? null;
  const readSamples = async () => {
    if (!project || !set) return;
    setBusy(true);
    setNote(null);
    try {
      const samples = await invoke<SetSample[]>("list_set_samples", { projectId: project.id, alsPath: set.path });
      if (samples.length === 0) setNote(t("{name} uses no audio files.", { name: set.name }));
      else addSetSamples(set.name, samples);
    } catch (error) {
      setNote(t("Couldn't read {name}.", { name: set.name }) + " " + (error instanceof Error ? error.message : String(error)));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="keybpm-sets" aria-label={t("Samples in a set")}>
      <label>
        <span>{t("Project")}</span>
        <select value={project?.id ?? ""} onChange={(e) => (setChosenProject(e.target.value), setChosenSet(null))}>
          {withFolder.map((p) => <option key={p.id} value={p.id}>{p.display_name}</option>)}
        </select>
      </label>
      {sets && sets.length === 0 && !note && <span className="keybpm-note">{t("No sets in this folder")}</span>}
      {sets && sets.length > 1 && (
        <label>
          <span>{t("Set")}</span>
          <select value={set?.path ?? ""} onChange={(e) => setChosenSet(e.target.value)}>
            {sets.map((s) => <option key={s.path} value={s.path}>{s.name}</option>)}
          </select>
        </label>
      )}
      {sets && sets.length > 0 && (
        <button type="button" onClick={readSamples} disabled={busy || !set}>
          {busy ? t("Reading set…") : t("Read samples")}
        </button>
      )}
      {note && <p className="keybpm-note" role="status">{note}</p>}
    </section>
  );
}

function RowView({ row, song }: { row: Row; song: Song }) {
  const t = useT();
  const reading = row.reading;
  const tempo = reading && tempoView(reading.tempo, row.shift);
  const key = reading && keyView(reading.key);
  const lines = reading && song.kind === "set" ? [tempoFit(reading, row.shift, song), keyFit(reading, song)].filter((l): l is string => !!l) : [];
  const path = row.source.kind === "path" ? row.source.path : undefined;
  return (
    <li className={`keybpm-row keybpm-${row.status}`}>
      <div className="keybpm-file">
        <span className="keybpm-name" title={path ?? row.fileName}>{row.fileName}</span>
        {reading && <span className="keybpm-duration">{durationText(reading.durationSec)}</span>}
      </div>
      {row.status === "waiting" && <span className="keybpm-state">{t("Waiting")}</span>}
      {row.status === "reading" && <span className="keybpm-state">{t("Reading…")}</span>}
      {row.status === "failed" && <span className="keybpm-problem">{t("Couldn't read this file.")} {row.problem}</span>}
      {tempo && (
        <div className="keybpm-cell">
          {"none" in tempo ? <span className="keybpm-none">{t(tempo.none)}</span> : (
            <>
              <span className="keybpm-value">{tempo.value} <small>BPM</small></span>
              <span className="keybpm-detail">{t(tempo.detail)}</span>
              <span className="keybpm-shift">
                <button type="button" aria-label={t("Half time")} title={t("Half time")} disabled={row.shift <= -1} onClick={() => shiftRow(row.id, -1)}>÷2</button>
                <button type="button" aria-label={t("Double time")} title={t("Double time")} disabled={row.shift >= 1} onClick={() => shiftRow(row.id, 1)}>×2</button>
              </span>
            </>
          )}
        </div>
      )}
      {key && (
        <div className="keybpm-cell">
          {"none" in key ? <span className="keybpm-none">{t(key.none)}</span> : (
            <>
              <span className="keybpm-value" title={key.title}>{key.value}</span>
              <span className="keybpm-detail">{t(key.detail)}</span>
              {key.also && <span className="keybpm-detail">{key.also}</span>}
            </>
          )}
        </div>
      )}
      {lines.length > 0 && (
        <div className="keybpm-compare">{lines.map((l) => <span key={l}>{l}</span>)}</div>
      )}
      <button type="button" className="keybpm-remove" aria-label={t("Remove {name}", { name: row.fileName })} title={t("Remove {name}", { name: row.fileName })} onClick={() => removeRow(row.id)}>×</button>
    </li>
  );
}

export default function KeyBpmScreen() {
  const t = useT();
  const { desktop } = useFrame();
  const rows = useSyncExternalStore(subscribeKeyBpm, keyBpmRows);
  const { song, setPath } = useSong(desktop);
  const [announcement, setAnnouncement] = useState("");
  const [dragging, setDragging] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  useEffect(() => attachReader(readRow, setAnnouncement, summary), []);

  const drop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    addFiles([...e.dataTransfer.files]);
  };
  const groups = useMemo(() => {
    const out: { group: string | null; rows: Row[] }[] = [];
    for (const row of rows) {
      const last = out[out.length - 1];
      if (last && last.group === row.group) last.rows.push(row);
      else out.push({ group: row.group, rows: [row] });
    }
    return out;
  }, [rows]);
  const count = rows.length;

  return (
    <div
      className={`surface-body keybpm${dragging ? " keybpm-dragging" : ""}`}
      onDragOver={(e) => {
        if (![...e.dataTransfer.types].includes("Files")) return;
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={(e) => e.currentTarget === e.target && setDragging(false)}
      onDrop={drop}
    >
      <SurfaceHeader
        eyebrow="TAVRIN / STUDIO INSTRUMENT 08"
        title="Key & BPM"
        context={<p>{t("Read a sample's tempo and key. With a set open in Ableton, each one is compared to it.")}</p>}
        actions={<button type="button" onClick={() => picker.current?.click()}>{t("Add files")}</button>}
      />
      <p className="keybpm-local">{t("LOCAL AUDIO · NEVER UPLOADED")}</p>
      <input
        ref={picker}
        type="file"
        multiple
        accept={ACCEPT}
        hidden
        data-testid="keybpm-picker"
        onChange={(e) => {
          addFiles([...(e.target.files ?? [])]);
          e.target.value = "";
        }}
      />
      <section className="keybpm-song" aria-label={t("Your set")}>
        <span className="keybpm-label">{t("Your set")}</span>
        <span>{songLine(song)}</span>
      </section>
      {desktop && <SetChooser openSetPath={setPath} />}
      {count === 0 ? (
        <section className="keybpm-drop">
          <p className="eyebrow">{t("AUDIO INPUT / 01")}</p>
          <h2>{t("Drop a sample to read its key and tempo")}</h2>
          <p>{t("Loops, one-shots or whole songs. A tempo or key written in the file name is used first.")}</p>
          <button type="button" onClick={() => picker.current?.click()}>{t("Choose files")}</button>
        </section>
      ) : (
        <section className="keybpm-list">
          <div className="keybpm-bar">
            <span>{count} {count === 1 ? t("file") : t("files")}</span>
            <button type="button" onClick={() => (clearRows(), setAnnouncement(t("List cleared")))}>{t("Clear list")}</button>
          </div>
          {groups.map((g, i) => (
            <div key={`${g.group ?? ""}-${i}`} className="keybpm-group">
              {g.group && (
                <div className="keybpm-group-head">
                  <strong>{t("Samples in {name}", { name: g.group })}</strong> <span>{g.rows.length}</span>
                  <p className="keybpm-note">{t("Read from the files. Clip transpose and warp in the set are not applied.")}</p>
                </div>
              )}
              <ul>{g.rows.map((row) => <RowView key={row.id} row={row} song={song} />)}</ul>
            </div>
          ))}
        </section>
      )}
      <p className="keybpm-announce" role="status" aria-live="polite">{announcement}</p>
    </div>
  );
}
