// The overlay's loader: reads the facts when shown and when the refresh key changes, keeps "today"
// moving at local midnight, works out the goals and queues the ones reached for the first time.
// The key is null until the takes list has been read: a key made from the empty list before it would
// only ask for a long read whose reply the loaded list's key throws away.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import { invoke, is_desktop } from "../../lib/bridge";
import type { Take } from "../../lib/types";
import { newly_earned, read_earned, read_enabled, write_earned, write_enabled, type EarnedMap } from "./earned";
import { EMPTY_FACTS, facts_from_reply, type AchievementFacts } from "./facts";
import { achievements_of, type Achievement } from "./goals";
import { work_model } from "./workModel";

export interface Achievements {
  enabled: boolean; // the stored setting, as the producer chose it
  shown: boolean; // enabled and no tour running
  set_enabled: (on: boolean) => void;
  list: Achievement[];
  logged_ms: number;
  read: boolean;
  queue: Achievement[];
  earned_at: EarnedMap | null;
  clear_queue: () => void;
  preview: (kind: "small" | "big") => void;
  dialog_open: boolean;
  open_dialog: () => void;
  close_dialog: () => void;
}

export const AchievementsContext = createContext<Achievements | null>(null);
export const useAchievementsContext = () => useContext(AchievementsContext);

export function refresh_key(takes: Take[], projectCount: number): string {
  return `${takes.filter((t) => t.ended_at_ms !== null).length}:${projectCount}`;
}

function next_midnight_delay(now: number): number {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() - now + 100;
}

export function useAchievements({
  takes,
  refreshKey,
  tourRunning,
}: {
  takes: Take[];
  refreshKey: string | null;
  tourRunning: boolean;
}): Achievements {
  const [enabled, setEnabled] = useState(read_enabled);
  const shown = enabled && !tourRunning;
  const [facts, setFacts] = useState<AchievementFacts | null>(null);
  const [today, setToday] = useState(() => Date.now());
  const [queue, setQueue] = useState<Achievement[]>([]);
  const [earnedAt, setEarnedAt] = useState<EarnedMap | null>(read_earned);
  const [dialogOpen, setDialogOpen] = useState(false);

  useEffect(() => {
    if (!shown || refreshKey === null) return;
    if (!is_desktop()) {
      setFacts(EMPTY_FACTS);
      return;
    }
    let live = true;
    invoke<unknown>("get_achievement_facts")
      .then((reply) => live && setFacts(facts_from_reply(reply)))
      .catch((error) => console.error("Could not read achievements", error));
    return () => {
      live = false;
    };
  }, [shown, refreshKey]);

  useEffect(() => {
    const id = window.setTimeout(() => setToday(Date.now()), next_midnight_delay(today));
    return () => window.clearTimeout(id);
  }, [today]);

  const model = useMemo(() => work_model(takes, facts ?? EMPTY_FACTS, today), [takes, facts, today]);
  const list = useMemo(() => achievements_of(model, facts ?? EMPTY_FACTS), [model, facts]);

  // The earned flags only, so a list recomputed with the same outcome does not read storage again.
  const earnedIds = list.filter((a) => a.earned).map((a) => a.id).join(",");
  const listRef = useRef(list);
  listRef.current = list;
  useEffect(() => {
    if (!shown || facts === null) return;
    const map = read_earned();
    setEarnedAt(map);
    const found = newly_earned(listRef.current, map, Date.now());
    if (!found) return;
    write_earned(found.map);
    setEarnedAt(found.map);
    setQueue((q) => [...q, ...found.fresh]);
  }, [shown, facts, earnedIds]);

  const set_enabled = useCallback((on: boolean) => {
    setEnabled(on);
    write_enabled(on);
    if (!on) {
      setDialogOpen(false);
      setQueue([]);
    }
  }, []);

  const preview = useCallback((kind: "small" | "big") => {
    const goal = listRef.current.find((a) => a.id === (kind === "small" ? "bounced" : "hours-100"));
    if (goal) setQueue([{ ...goal, earned: true }]);
  }, []);

  return {
    enabled,
    shown,
    set_enabled,
    list,
    logged_ms: model.logged_ms,
    read: facts !== null,
    queue: shown ? queue : [],
    earned_at: earnedAt,
    clear_queue: useCallback(() => setQueue([]), []),
    preview,
    dialog_open: dialogOpen && shown,
    open_dialog: useCallback(() => setDialogOpen(true), []),
    close_dialog: useCallback(() => setDialogOpen(false), []),
  };
}
