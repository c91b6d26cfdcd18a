// The reader: every captured edit of one version, sitting by sitting, in time order, by track, by
// type or as the final state of each track, with search and keyboard reading. Track, clip, device and
// preset names are outside text: rendered as text.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { matches, search_text, type LineContext } from "../../lib/changelog-lines";
import { sitting_save_state, type ObservedSave, type Version } from "../../lib/history";
import { useT } from "../../lib/i18n";
import { date_text, time_text } from "./format";
import { track_groups, type_groups, type Group } from "./reader/body";
import { final_view } from "./reader/final";
import type { ReadSitting, ReaderDecision } from "./reader/reading";
import { FinalView, SittingBody } from "./reader/ReaderRows";
import { SoundAtSave } from "./reader/SoundAtSave";
import { group_key, keep_reader_anchor, keep_reader_state, reader_anchor, reader_state, row_id, type ReadMode, type ReaderState } from "./reader/state";
import { useReading } from "./reader/useReading";
import "./reader/reader.css";

export interface ReaderTarget {
  take_id: string;
  evidence_id: string | null;
  open_sitting: boolean;
}

// How long reopening the reader keeps bringing the scroll position back while the page grows.
const RESTORE_PATIENCE_MS = 5000;

const MODES: [ReadMode, string][] = [
  ["time", "In order"],
  ["track", "By track"],
  ["type", "By type"],
  ["final", "Final"],
];

function length_text(ms: number): { text: string; values: Record<string, number> } | null {
  const s = Math.round(ms / 1000);
  if (s < 1) return null;
  if (s < 60) return { text: s === 1 ? "{n} second" : "{n} seconds", values: { n: s } };
  const m = Math.round(s / 60);
  if (m < 60) return { text: m === 1 ? "{n} minute" : "{n} minutes", values: { n: m } };
  const h = Math.round(m / 60);
  if (h < 24) return { text: h === 1 ? "{n} hour" : "{n} hours", values: { n: h } };
  const d = Math.round(h / 24);
  return { text: d === 1 ? "{n} day" : "{n} days", values: { n: d } };
}

export function ChangelogReader({
  version,
  parent,
  target,
  refreshCount,
  watched,
  fileModifiedMs,
}: {
  version: Version;
  parent: Version | null;
  target: ReaderTarget | null;
  refreshCount: number;
  saves: ObservedSave[];
  watched: Set<string>;
  fileModifiedMs: number | null;
}) {
  const t = useT();
  const captured = useMemo(() => version.sessions.filter((s) => s.take_origin !== "scanned"), [version.sessions]);
  const [st, setSt] = useState<ReaderState>(() => reader_state(version.id));
  // A search and the grouped and final readings need every edit.
  const needsAll = st.query.trim() !== "" || st.mode !== "time";
  const { reading, failed, retry, more, complete } = useReading(captured, version.eventCount, refreshCount, st.order === "newest", needsAll);
  const update = (change: Partial<ReaderState>) =>
    setSt((cur) => {
      const next = { ...cur, ...change };
      keep_reader_state(version.id, next);
      return next;
    });
  const [searchOpen, setSearchOpen] = useState(st.query !== "");
  const [focusedMatch, setFocusedMatch] = useState(-1);
  const searchField = useRef<HTMLInputElement>(null);
  const pendingScroll = useRef<string | null>(null);
  const restored = useRef(false);

  const newestFirst = st.order === "newest";
  const ctx: LineContext = { underTrack: st.mode === "track", meter: reading?.meter ?? null };
  const shownSittings = useMemo(() => {
    const list = reading?.sittings ?? [];
    return newestFirst ? list : [...list].reverse();
  }, [reading, newestFirst]);

  // Search texts once per reading.
  const texts = useMemo(() => {
    const map = new Map<string, string>();
    for (const s of reading?.sittings ?? [])
      for (const d of s.report.decisions) map.set(`${s.sessionId}|${d.id}`, search_text(d, d.evidenceText, { underTrack: false, meter: reading!.meter }));
    return map;
  }, [reading]);
  const query = st.query.trim();
  const matchList = useMemo(() => {
    if (query === "") return [];
    const out: { sittingId: string; decision: ReaderDecision }[] = [];
    for (const s of shownSittings) {
      const ordered = [...s.report.decisions].sort((a, b) => (newestFirst ? b.atMs - a.atMs : a.atMs - b.atMs));
      for (const d of ordered) if (matches(query, texts.get(`${s.sessionId}|${d.id}`) ?? "")) out.push({ sittingId: s.sessionId, decision: d });
    }
    return out;
  }, [query, shownSittings, texts, newestFirst]);
  const matchIds = useMemo(() => new Set(matchList.map((m) => `${m.sittingId}|${m.decision.id}`)), [matchList]);
  const totalEdits = (reading?.sittings ?? []).reduce((n, s) => n + s.report.total, 0);
  // Read in part before they were needed (another mode, a reading under way): the rest of each sitting.
  const allRead = (reading?.sittings ?? []).every((s) => s.report.complete);
  useEffect(() => {
    if (reading && needsAll && !allRead) complete();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reading, needsAll, allRead]);

  // Keep the scroll position while reading; bring it back when the reader opens again. Nothing is
  // kept before the reading is on screen, when the page is still short, nor once the reader leaves
  // the page (a layout effect lets go before the browser reports the shorter page's scroll).
  useLayoutEffect(() => {
    const onScroll = () => restored.current && keep_reader_anchor(version.id, window.scrollY);
    window.addEventListener("scroll", onScroll, { passive: true });
    return () => window.removeEventListener("scroll", onScroll);
  }, [version.id]);
  useEffect(() => {
    if (!reading || restored.current) return;
    const offset = reader_anchor(version.id);
    if (target || offset === null) {
      restored.current = true;
      return;
    }
    // Once now, then after each layout until the page holds the offset: on a busy machine the
    // reading can still grow the page for a while, and a page too short clamps the scroll.
    window.scrollTo?.(0, offset);
    const giveUpAt = performance.now() + RESTORE_PATIENCE_MS;
    let frame = 0;
    const settle = () => {
      window.scrollTo?.(0, offset);
      if (Math.abs(window.scrollY - offset) < 1 || performance.now() > giveUpAt) {
        restored.current = true;
        return;
      }
      frame = window.requestAnimationFrame(settle);
    };
    frame = window.requestAnimationFrame(settle);
    return () => window.cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reading]);

  // Ctrl+F (⌘F) opens search unless a dialog is open or another field has the focus.
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== "f") return;
      if (document.querySelector('[aria-modal="true"]')) return;
      const active = document.activeElement;
      if (active && active !== searchField.current && /^(INPUT|TEXTAREA|SELECT)$/.test(active.tagName)) return;
      e.preventDefault();
      setSearchOpen(true);
      window.setTimeout(() => searchField.current?.focus(), 0);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const groups_of = (s: ReadSitting): Group<ReaderDecision>[] =>
    st.mode === "track" ? track_groups(s.report.decisions, s.report.schema, newestFirst) : st.mode === "type" ? type_groups(s.report.decisions, ctx, newestFirst) : [];

  // Moving to an edit: open its sitting, its group and its card, then bring it to the top.
  const reveal = (sittingId: string, decision: ReaderDecision | null) => {
    const s = reading?.sittings.find((x) => x.sessionId === sittingId);
    if (!s) return;
    const groupOpen = { ...st.groupOpen };
    if (decision) {
      const g = groups_of(s).find((x) => x.decisions.some((d) => d.id === decision.id));
      if (g) groupOpen[group_key(sittingId, st.mode, g.key)] = true;
    }
    update({ sittingOpen: { ...st.sittingOpen, [sittingId]: true }, groupOpen, expanded: decision ? row_id(sittingId, decision.id) : st.expanded });
    pendingScroll.current = row_id(sittingId, decision?.id ?? null);
  };
  useEffect(() => {
    const id = pendingScroll.current;
    if (!id) return;
    const el = document.getElementById(id);
    if (!el) return;
    pendingScroll.current = null;
    el.scrollIntoView?.({ block: "start" });
    el.focus({ preventScroll: true });
  });

  // A focus target from another screen, once per reading.
  const targeted = useRef<ReaderTarget | null>(null);
  useEffect(() => {
    if (!reading || !target || targeted.current === target) return;
    targeted.current = target;
    const s = reading.sittings.find((x) => x.sessionId === target.take_id || x.captureIds.includes(target.take_id));
    if (!s) return;
    const show = (d: ReaderDecision | null) => {
      if (d && st.mode === "final") update({ mode: "track" });
      reveal(s.sessionId, d);
    };
    if (!target.evidence_id) return show(null);
    // The decision is looked for among every edit of the sitting: read it whole first.
    if (!s.report.complete) {
      targeted.current = null;
      complete();
      return;
    }
    // The core knows which decision holds the item; the sitting opens whatever it answers.
    s.report
      .decision_of(target.evidence_id)
      .catch(() => null)
      .then((id) => targeted.current === target && show(s.report.decisions.find((x) => x.id === id) ?? null));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reading, target]);

  const go_to_match = (step: 1 | -1) => {
    if (matchList.length === 0) return;
    const next = focusedMatch < 0 ? (step === 1 ? 0 : matchList.length - 1) : (focusedMatch + step + matchList.length) % matchList.length;
    setFocusedMatch(next);
    if (st.mode === "final") update({ mode: "time" });
    reveal(matchList[next].sittingId, matchList[next].decision);
  };
  const clear_search = () => {
    update({ query: "", matchesOnly: false });
    setFocusedMatch(-1);
    setSearchOpen(false);
  };
  const on_search_key = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      go_to_match(e.shiftKey ? -1 : 1);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      clear_search();
    }
  };

  // Down, Up, Home and End move between the rows that are shown.
  const on_rows_key = (e: KeyboardEvent<HTMLDivElement>) => {
    const rows = [...e.currentTarget.querySelectorAll<HTMLElement>(".reader-row")];
    const at = rows.indexOf(document.activeElement as HTMLElement);
    const to: Record<string, number> = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: rows.length - 1 };
    if (!(e.key in to) || at < 0) return;
    const next = rows[Math.max(0, Math.min(rows.length - 1, to[e.key]))];
    if (!next) return;
    e.preventDefault();
    next.focus();
  };

  if (captured.length === 0)
    return (
      <section className="reader-empty">
        <h3>{t("Captured evidence")}</h3>
        <p>{t("This version was found on disk. Tavrin has never had it open, so there is nothing inside it yet.")}</p>
      </section>
    );
  if (!reading)
    return failed === "first" ? (
      <section className="reader-empty" role="alert">
        <p>{t("Tavrin could not read the captured work for this version.")}</p>
        <button type="button" onClick={retry}>
          {t("Retry")}
        </button>
      </section>
    ) : (
      <p className="surface-note" role="status">
        {t("Reading the work inside this version")}
      </p>
    );

  const anyGroupClosed = Object.values(st.groupOpen).some((v) => v === false);
  const collapse_all = (open: boolean) => {
    const groupOpen: Record<string, boolean> = {};
    for (const s of shownSittings) for (const g of groups_of(s)) groupOpen[group_key(s.sessionId, st.mode, g.key)] = open;
    update({ groupOpen });
  };
  const visibleSittings = st.matchesOnly && query !== "" ? shownSittings.filter((s) => s.report.decisions.some((d) => matchIds.has(`${s.sessionId}|${d.id}`))) : shownSittings;
  const oldestFirst = [...reading.sittings].reverse();
  const finalTracks = st.mode === "final" ? final_view(reading.sittings.flatMap((s) => s.report.decisions), reading.sittings[0]?.report.schema ?? null, ctx, st.fullSet) : [];

  return (
    <div className="reader">
      {failed === "later" && (
        <div className="reader-refresh-failed" role="alert">
          <strong>{t("Couldn't refresh this version.")}</strong> {t("The last reading is still shown below. Retry to read it again.")}{" "}
          <button type="button" onClick={retry}>
            {t("Retry")}
          </button>
        </div>
      )}
      <div className="reader-toolbar">
        {searchOpen ? (
          <input
            ref={searchField}
            type="search"
            className="reader-search"
            aria-label={t("Search captured edits")}
            placeholder={t("Search edits…")}
            value={st.query}
            onChange={(e) => {
              update({ query: e.target.value });
              setFocusedMatch(-1);
            }}
            onKeyDown={on_search_key}
            onBlur={() => st.query.trim() === "" && setSearchOpen(false)}
          />
        ) : (
          <button
            type="button"
            title={t("Search edits ({keys})", { keys: navigator.platform.startsWith("Mac") ? "⌘F" : "Ctrl+F" })}
            onClick={() => {
              setSearchOpen(true);
              window.setTimeout(() => searchField.current?.focus(), 0);
            }}
          >
            {t("Search edits")}
          </button>
        )}
        <div className="segmented" role="group" aria-label={t("Read mode")}>
          {MODES.map(([mode, label]) => (
            <button key={mode} type="button" aria-pressed={st.mode === mode} onClick={() => update({ mode })}>
              {t(label)}
            </button>
          ))}
        </div>
        {st.mode !== "final" && (
          <div className="segmented" role="group" aria-label={t("Order")}>
            <button type="button" aria-pressed={!newestFirst} onClick={() => update({ order: "oldest" })}>
              {t("Oldest first")}
            </button>
            <button type="button" aria-pressed={newestFirst} onClick={() => update({ order: "newest" })}>
              {t("Newest first")}
            </button>
          </div>
        )}
        {(st.mode === "track" || st.mode === "type") && (
          <button type="button" onClick={() => collapse_all(anyGroupClosed)}>
            {anyGroupClosed ? t("Expand all") : t("Collapse all")}
          </button>
        )}
      </div>
      {query !== "" && allRead && (
        <div className="reader-status" role="status">
          <span>
            {matchList.length} {t(" of ")} {totalEdits} {totalEdits === 1 ? t("edit") : t("edits")}
            {t(" shown · ")}
            {matchList.length === 0
              ? t("No matches")
              : focusedMatch >= 0
                ? t("Match {i} of {n}", { i: focusedMatch + 1, n: matchList.length })
                : `${matchList.length} ${matchList.length === 1 ? t("match") : t("matches")}`}
          </span>
          <button type="button" aria-label={t("Previous match")} onClick={() => go_to_match(-1)} disabled={matchList.length === 0}>
            ↑
          </button>
          <button type="button" aria-label={t("Next match")} onClick={() => go_to_match(1)} disabled={matchList.length === 0}>
            ↓
          </button>
          <button type="button" onClick={() => update({ matchesOnly: !st.matchesOnly })}>
            {st.matchesOnly ? t("Show full record") : t("Show matches only")}
          </button>
          <button type="button" onClick={clear_search}>
            {t("Clear search")}
          </button>
        </div>
      )}
      {needsAll && !allRead ? (
        <p className="surface-note" role="status">
          {t("Reading the work inside this version")}
        </p>
      ) : st.mode === "final" ? (
        <FinalView tracks={finalTracks} fullSet={st.fullSet} onFullSet={(fullSet) => update({ fullSet })} onOpen={(d) => {
          const s = reading.sittings.find((x) => x.report.decisions.includes(d));
          update({ mode: "track" });
          if (s) reveal(s.sessionId, d);
        }} />
      ) : visibleSittings.length === 0 ? (
        <p className="surface-note">
          {query !== "" && st.matchesOnly
            ? t("No edits match this search. Clear search or show full history to return to the record.")
            : t("Tavrin captured no work to retrace in this version.")}
        </p>
      ) : (
        <div className="reader-sittings" onKeyDown={on_rows_key}>
          {visibleSittings.map((s) => {
            const newest = s === reading.sittings[0];
            const saveState = sitting_save_state(
              s.sitting,
              s.report.times,
              s.saves.map((at) => ({ session_id: s.sessionId, saved_at_ms: at, als_path: "" })),
              watched,
              fileModifiedMs,
            );
            const own = st.sittingOpen[s.sessionId];
            const open = query !== "" && st.matchesOnly ? true : (own ?? (newest && saveState.state !== "unsaved"));
            const sameTime = time_text(s.startedAtMs) === time_text(s.endedAtMs);
            const length = length_text(s.endedAtMs - s.startedAtMs);
            const shownCount = s.report.decisions.filter((d) => matchIds.has(`${s.sessionId}|${d.id}`)).length;
            const headId = row_id(s.sessionId, null);
            return (
              <section key={s.sessionId} className="reader-sitting" aria-labelledby={headId}>
                <button
                  type="button"
                  id={headId}
                  className="reader-sitting-head"
                  aria-expanded={open}
                  onClick={() => update({ sittingOpen: { ...st.sittingOpen, [s.sessionId]: !open } })}
                >
                  <strong>{newest ? t("Latest session") : t("Session {n}", { n: oldestFirst.indexOf(s) + 1 })}</strong>
                  <span>
                    {date_text(s.startedAtMs)} {sameTime ? `${t("at")} ${time_text(s.startedAtMs)}` : `${time_text(s.startedAtMs)}–${time_text(s.endedAtMs)}`}
                  </span>
                  {s.merged && (
                    <span className="badge" title={t("Tavrin had split this session across several captures")}>
                      {t("merged")}
                    </span>
                  )}
                  {saveState.state === "unsaved" && (
                    <span className="badge warn" title={t("Tavrin saw no save after this work. It is not in the file.")}>
                      {t("Work not saved")}
                    </span>
                  )}
                  {saveState.state === "partly-unsaved" && (
                    <span
                      className="badge warn"
                      title={`${saveState.edits} ${saveState.edits === 1 ? t("edit") : t("edits")}${t(" after the last save never reached the file.")}`}
                    >
                      {t("Work not saved")}
                    </span>
                  )}
                  {length && <span>{t(length.text, length.values)}</span>}
                  <span>
                    {t(s.report.total === 1 ? "{n} edit" : "{n} edits", { n: s.report.total })}
                    {query !== "" && st.matchesOnly && t(" · {k} shown", { k: shownCount })}
                  </span>
                </button>
                {open && (
                  <SittingBody
                    sitting={s}
                    mode={st.mode}
                    ctx={ctx}
                    newestFirst={newestFirst}
                    groups={groups_of(s)}
                    saveState={saveState}
                    state={st}
                    searching={query !== ""}
                    matchesOnly={st.matchesOnly && query !== ""}
                    isMatch={(d) => matchIds.has(`${s.sessionId}|${d.id}`)}
                    onState={update}
                    onMore={(end) => more(s.sessionId, end)}
                  />
                )}
              </section>
            );
          })}
        </div>
      )}
      <SoundAtSave version={version} parent={parent} />
    </div>
  );
}
