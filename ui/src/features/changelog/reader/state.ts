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
  fullSet: false,
});

const states = new Map<string, ReaderState>();
// Where the reader was scrolled to, kept apart: it changes on every scroll.
const anchors = new Map<string, number>();

function keep<T>(map: Map<string, T>, versionId: string, value: T): void {
  map.delete(versionId);
  map.set(versionId, value);
  while (map.size > READER_STATES_KEPT) map.delete(map.keys().next().value!);
}

export function reader_state(versionId: string): ReaderState {
  const state = states.get(versionId) ?? default_state();
  keep(states, versionId, state);
  return state;
}

export const keep_reader_state = (versionId: string, state: ReaderState) => keep(states, versionId, state);

export const reader_anchor = (versionId: string): number | null => anchors.get(versionId) ?? null;

export const keep_reader_anchor = (versionId: string, offset: number) => keep(anchors, versionId, offset);

export const group_key = (sittingId: string, mode: ReadMode, key: string) => JSON.stringify([sittingId, mode, key]);

export const row_id = (sittingId: string, decisionId: string | null) =>
  `vt-log-${encodeURIComponent(sittingId)}--${decisionId === null ? "start" : encodeURIComponent(decisionId)}`;
