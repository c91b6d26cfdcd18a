// What the reader remembers of each version for the life of the page (the 50 most recent).

export type ReadMode = "time" | "track" | "type" | "final";

export interface ReaderState {
  query: string;
  matchesOnly: boolean;
  order: "newest" | "oldest";
  expanded: string | null; // the row whose card is open
  sittingOpen: Record<string, boolean>; // the producer's own choices
  groupOpen: Record<string, boolean>;
  mode: ReadMode;
  anchor: { id: string; offset: number } | null;
  fullSet: boolean;
}

export const READER_STATES_KEPT = 50;

export const default_state = (): ReaderState => ({
  query: "",
  matchesOnly: false,
  order: "newest",
  expanded: null,
  sittingOpen: {},
  groupOpen: {},
  mode: "track",
  anchor: null,
  fullSet: false,
});

const states = new Map<string, ReaderState>();

export function reader_state(versionId: string): ReaderState {
  const state = states.get(versionId) ?? default_state();
  states.delete(versionId);
  states.set(versionId, state);
  while (states.size > READER_STATES_KEPT) states.delete(states.keys().next().value!);
  return state;
}

export function keep_reader_state(versionId: string, state: ReaderState): void {
  states.delete(versionId);
  states.set(versionId, state);
  while (states.size > READER_STATES_KEPT) states.delete(states.keys().next().value!);
}

export const group_key = (sittingId: string, mode: ReadMode, key: string) => JSON.stringify([sittingId, mode, key]);

export const row_id = (sittingId: string, decisionId: string | null) =>
  `vt-log-${encodeURIComponent(sittingId)}--${decisionId === null ? "start" : encodeURIComponent(decisionId)}`;
