// A sitting's edit count kept up to date page by page: the same number as the Report's decisions over all of the
// sitting's records (change_count), at a cost that follows the records that arrived since the last count.
//
// Control moves are most of what a take records and fold only into bursts per control, so their decisions are
// counted once and carried as the end of each control's latest burst. Everything else (clips, notes, structure,
// moments) is few, kept, and counted again whole, because clip patterns and recording passes fold across time.
// When a page cannot be folded in exactly (an earlier time, another set layout, a renamed track that changes
// whose control a counted move was) the count starts again.

import { compare_activities, take_activities, type Activity } from "../report-model/activities";
import { BURST_MS, build_decisions } from "../report-model/decisions";
import { evidence_item, track_index, type EvidenceItem, type TrackIndex } from "../report-model/evidence";
import { fold_structure } from "../report-model/folding";
import { memory_event } from "../report-model/memoryEvents";
import type { CaptureRecord, ClipEvent, Moment, NoteEdit, ParameterChange, ProjectSchema, StoredEvent, TakeRecord } from "../report-model/records";
import { beats_per_bar } from "../report-model/spans";
import { counts, source_event_id } from "../report-model/text";

// One page of a take's records: its events after the previous page in (time, id) order, the records made from
// them, and the take's current set layout and moments.
export interface TakePage {
  take: TakeRecord;
  schema: ProjectSchema | null;
  changes: ParameterChange[];
  noteEdits: NoteEdit[];
  clipEvents: ClipEvent[];
  moments: Moment[];
}

interface Kept {
  take: TakeRecord;
  schema: ProjectSchema | null;
  events: StoredEvent[];
  noteEdits: NoteEdit[];
  clipEvents: ClipEvent[];
  moments: Moment[];
  // The newest millisecond's moves, folded in with the next page: records of one millisecond are read together.
  heldEvents: StoredEvent[];
  heldChanges: ParameterChange[];
  // Its activities that are not moves, until it brings more: the earlier takes of a sitting are not listed again.
  activities?: Activity[];
}

export class SittingCount {
  private kept = new Map<string, Kept>();
  private bursts = new Map<string, number>();
  private moves = 0;
  private last_ms = -Infinity;
  private named_moves = new Map<string, Activity>();
  private move_tracks = new Set<string>();
  private names = new Map<string, string>();
  private layout: string | null = null;
  // Every take's activities that are not moves, and each track's newest named one of them: made again only when
  // a page brings records that are not moves or the take's name or moments change, so a page of moves costs
  // what it holds.
  private others: Activity[] | null = null;
  private others_named: Map<string, Activity> | null = null;

  // take_ids: the sitting's takes in start order. named: the newest named activity of each track over the whole
  // sitting, from a scan (scan_names), so that a rename later in the sitting does not stop a count from the start.
  constructor(
    private take_ids: string[],
    private named: Activity[] = [],
    private scan = false,
  ) {}

  // A take's layout, known before its records: a later take's layout is the sitting's from the start.
  set_layout(take_id: string, schema: ProjectSchema | null, take: TakeRecord): void {
    this.take({ take, schema, changes: [], noteEdits: [], clipEvents: [], moments: this.kept.get(take_id)?.moments ?? [] });
  }

  // Folds in one page; false when it cannot be folded in exactly and the count must start again.
  add(page: TakePage): boolean {
    const id = page.take.id;
    const order = this.take_ids.indexOf(id);
    if (order < 0) return false;
    // Takes of a sitting follow each other: whatever an earlier take still held is complete.
    for (const earlier of this.take_ids.slice(0, order)) if (!this.commit_held(earlier)) return false;
    const take = this.take(page);
    if (!this.scan && this.moves > 0 && JSON.stringify(this.schema()) !== this.layout) return false;

    const sources = new Set<string>();
    for (const r of [...page.noteEdits, ...page.clipEvents]) {
      const source = source_event_id(r.id);
      if (source !== null) sources.add(source);
    }
    const move_sources = new Set(page.changes.map((c) => source_event_id(c.id)));
    let newest = -Infinity;
    const kept = take.events.length;
    for (const e of page.take.events) {
      if (e.timestamp_ms < this.last_ms) return false;
      newest = Math.max(newest, e.timestamp_ms);
      if (memory_event(e) || e.type === "bridge_started" || sources.has(String(e.id))) take.events.push(e);
      if (move_sources.has(String(e.id))) take.heldEvents.push(e);
    }
    if (take.events.length > kept || page.noteEdits.length > 0 || page.clipEvents.length > 0) this.forget_others(take);
    take.noteEdits.push(...page.noteEdits);
    take.clipEvents.push(...page.clipEvents);
    take.heldChanges.push(...page.changes);
    if (this.renamed([])) return false;

    // Everything before the page's newest millisecond is complete.
    const ready_events = take.heldEvents.filter((e) => e.timestamp_ms < newest);
    const ready_changes = take.heldChanges.filter((c) => c.changed_at_ms < newest);
    take.heldEvents = take.heldEvents.filter((e) => e.timestamp_ms >= newest);
    take.heldChanges = take.heldChanges.filter((c) => c.changed_at_ms >= newest);
    return this.fold_moves(take, ready_events, ready_changes, true) !== null;
  }

  // The count over everything added; null when the newest millisecond cannot be folded in and the count must
  // start again.
  count(): number | null {
    const bursts = new Map(this.bursts);
    const names = new Map(this.named_moves);
    let held = 0;
    for (const id of this.take_ids) {
      const take = this.kept.get(id);
      if (!take) continue;
      const n = this.fold_moves(take, take.heldEvents, take.heldChanges, false, bursts, names);
      if (n === null) return null;
      held += n;
    }
    return this.moves + held + this.other_decisions([...names.values()]);
  }

  // After a scan: the newest named activity of each track over everything added.
  scan_names(): Activity[] {
    const names = new Map(this.named_moves);
    for (const id of this.take_ids) {
      const take = this.kept.get(id);
      if (take) this.fold_moves(take, take.heldEvents, take.heldChanges, false, new Map(), names);
    }
    return [...newest_named(this.other_activities(), names.values()).values()];
  }

  private take(page: TakePage): Kept {
    let take = this.kept.get(page.take.id);
    if (!take) {
      take = { take: page.take, schema: page.schema, events: [], noteEdits: [], clipEvents: [], moments: [], heldEvents: [], heldChanges: [] };
      this.kept.set(page.take.id, take);
    }
    const before = take.take;
    // What the other activities read of the take: its names, its start and its moments.
    if (
      before.name !== page.take.name ||
      before.display_name !== page.take.display_name ||
      before.started_at_ms !== page.take.started_at_ms ||
      JSON.stringify(take.moments) !== JSON.stringify(page.moments)
    )
      this.forget_others(take);
    take.take = { ...page.take, events: [] };
    take.schema = page.schema;
    take.moments = page.moments;
    return take;
  }

  // The layout the Report reads: one take's own, else the latest take's that has one.
  private schema(): ProjectSchema | null {
    const takes = this.take_ids.map((id) => this.kept.get(id)).filter((t): t is Kept => !!t);
    if (this.take_ids.length === 1) return takes[0]?.schema ?? null;
    return [...takes].reverse().find((t) => t.schema)?.schema ?? null;
  }

  private get several(): boolean {
    return this.take_ids.length > 1;
  }

  private commit_held(id: string): boolean {
    const take = this.kept.get(id);
    if (!take || take.heldChanges.length === 0) return true;
    const ok = this.fold_moves(take, take.heldEvents, take.heldChanges, true) !== null;
    take.heldEvents = [];
    take.heldChanges = [];
    return ok;
  }

  // The decisions that moves add after the ones already counted; null when they cannot be added exactly.
  private fold_moves(
    take: Kept,
    events: StoredEvent[],
    changes: ParameterChange[],
    commit: boolean,
    bursts = this.bursts,
    names = this.named_moves,
  ): number | null {
    if (changes.length === 0) return 0;
    const record: CaptureRecord = {
      session: { ...take.take, events },
      schema: take.schema,
      changes,
      noteEdits: [],
      clipEvents: [],
      moments: [],
    };
    const moves = take_activities(record, this.several).activities.filter((a) => a.kind === "move");
    if (moves.length === 0) return 0;
    if (moves[0].atMs < this.last_ms) return null;
    if (this.scan) {
      for (const a of moves) if (a.trackId && counts(a.trackName)) names.set(a.trackId, a);
      if (commit) this.last_ms = Math.max(this.last_ms, moves[moves.length - 1].atMs);
      return 0;
    }
    if (this.renamed(moves, names)) return null;
    const schema = this.schema();
    const tracks = track_index([...newest_named(this.other_named().values(), this.named, names.values(), moves).values()], schema);

    const evidence = evidence_of(moves, tracks, take.take.id);
    const decisions = build_decisions(moves, evidence, tracks);
    const first_of_key = new Map<string, number>();
    const end_of_key = new Map<string, number>();
    for (const d of decisions) {
      if (!first_of_key.has(d.key) || d.atMs < first_of_key.get(d.key)!) first_of_key.set(d.key, d.atMs);
      end_of_key.set(d.key, Math.max(end_of_key.get(d.key) ?? -Infinity, d.endMs));
    }
    let added = decisions.length;
    for (const [key, first] of first_of_key) {
      const end = bursts.get(key);
      if (end !== undefined && first - end <= BURST_MS) added--;
      bursts.set(key, end_of_key.get(key)!);
    }
    for (const a of moves) if (a.trackId && counts(a.trackName)) names.set(a.trackId, a);
    if (commit) {
      this.moves += added;
      this.last_ms = Math.max(this.last_ms, moves[moves.length - 1].atMs);
      for (const a of moves) if (a.trackId) this.move_tracks.add(a.trackId);
      this.layout = JSON.stringify(schema);
      this.names = names_of(newest_named(this.other_named().values(), this.named, names.values()));
    }
    return added;
  }

  // True when a track's newest name, with these moves added, changes whose control a counted move was.
  private renamed(moves: Activity[], names = this.named_moves): boolean {
    if (this.scan || this.move_tracks.size === 0) return false;
    const schema = this.schema();
    const now = names_of(newest_named(this.other_named().values(), this.named, names.values(), moves));
    for (const track of this.move_tracks) {
      const before = this.names.get(track);
      const after = now.get(track);
      if (before !== after && renaming_moves_identity(track, schema)) return true;
    }
    return false;
  }

  // Every take's activities that are not moves, as the Report lists them.
  private other_activities(): Activity[] {
    if (this.others) return this.others;
    const list: Activity[] = [];
    for (const id of this.take_ids) {
      const take = this.kept.get(id);
      if (!take) continue;
      const record: CaptureRecord = {
        session: { ...take.take, events: take.events },
        schema: take.schema,
        changes: [],
        noteEdits: take.noteEdits,
        clipEvents: take.clipEvents,
        moments: take.moments,
      };
      take.activities ??= take_activities(record, this.several).activities;
      list.push(...take.activities);
    }
    this.others = this.several ? list.sort(compare_activities) : list;
    return this.others;
  }

  private other_named(): Map<string, Activity> {
    this.others_named ??= newest_named(this.other_activities());
    return this.others_named;
  }

  private forget_others(take: Kept): void {
    take.activities = undefined;
    this.others = null;
    this.others_named = null;
  }

  // The decisions of everything but moves, folded as the Report folds them; the moves named here stand in for
  // the counted ones when tracks are named.
  private other_decisions(named_moves: Activity[]): number {
    const others = this.other_activities();
    if (others.length === 0) return 0;
    const schema = this.schema();
    const tracks = track_index([...newest_named(this.other_named().values(), this.named, named_moves).values()], schema);
    const evidence = evidence_of(others, tracks, this.take_ids[this.take_ids.length - 1]);
    return fold_structure(build_decisions(others, evidence, tracks), beats_per_bar(schema)).length;
  }
}

// Each track's newest named activity of the lists: the last in the Report's order, a tie going to the one given
// later, as a stable sort of them all leaves it. The track index reads nothing else of the activities it is given.
function newest_named(...lists: Iterable<Activity>[]): Map<string, Activity> {
  const newest = new Map<string, Activity>();
  for (const list of lists)
    for (const a of list) {
      if (!a.trackId || !counts(a.trackName)) continue;
      const held = newest.get(a.trackId);
      if (!held || compare_activities(a, held) >= 0) newest.set(a.trackId, a);
    }
  return newest;
}

function names_of(newest: Map<string, Activity>): Map<string, string> {
  return new Map([...newest].map(([track, a]) => [track, a.trackName!.trim()]));
}

function evidence_of(list: Activity[], tracks: TrackIndex, take_id: string): Map<string, EvidenceItem> {
  const evidence = new Map<string, EvidenceItem>();
  for (const a of list) {
    const item = evidence_item(a, tracks, take_id);
    evidence.set(item.id, item);
  }
  return evidence;
}

// A track known by an id the layout does not hold goes by its newest name, which may match a track of the layout:
// renaming it may change whose control its counted moves were.
function renaming_moves_identity(track: string, schema: ProjectSchema | null): boolean {
  return !(schema?.tracks ?? []).some((t) => t.id === track || t.ableton_id === track);
}

// Where the next page starts: after this event in (time, id) order.
export interface Cursor {
  timestamp_ms: number;
  id: number;
}

// A page as the core answers it: its records, the last event it holds, whether more follow, and how many events
// the take held when it was read.
export interface PageReply extends TakePage {
  last: Cursor | null;
  more: boolean;
  total: number;
}

export type PageSource = (take_id: string, after: Cursor | null) => Promise<PageReply>;

// Pages that bring records other than moves are folded in together up to this many events: those records are
// counted again with each fold, so a long take costs fewer of those the fewer folds it takes, while the records
// held at once stay bounded. A page of moves alone is folded in at once (larger folds of moves cost more).
const FOLD_EVENTS = 25_000;

// A sitting's count between refreshes: each refresh reads only the pages after the last one read.
export class PagedSittingCount {
  private count: SittingCount;
  private cursors = new Map<string, Cursor>();
  private seen = new Map<string, number>();

  constructor(
    private take_ids: string[],
    private fold_events = FOLD_EVENTS,
  ) {
    this.count = new SittingCount(take_ids);
  }

  // Null when the sitting cannot be counted in time order at all (takes that overlap): the caller counts it whole.
  async refresh(source: PageSource): Promise<number | null> {
    const counted = await this.fold(source);
    if (counted !== null) return counted;
    // From the start: once to learn each track's newest name, then to count.
    this.restart(new SittingCount(this.take_ids, [], true));
    if ((await this.fold(source)) === null) return null;
    this.restart(new SittingCount(this.take_ids, this.count.scan_names()));
    return this.fold(source);
  }

  private restart(count: SittingCount): void {
    this.count = count;
    this.cursors.clear();
    this.seen.clear();
  }

  private async fold(source: PageSource): Promise<number | null> {
    // Every take's next page first: the latest layout is the sitting's for all of its moves.
    const first = new Map<string, PageReply>();
    for (const id of this.take_ids) {
      const reply = await source(id, this.cursors.get(id) ?? null);
      first.set(id, reply);
      this.count.set_layout(id, reply.schema, reply.take);
    }
    for (const id of this.take_ids) {
      // A refresh reads what the take held when it began: a take that grows faster than it is read (a fast
      // stream of moves) is never chased, and what arrived meanwhile is read by the next refresh.
      const held = first.get(id)!.total;
      let reply: PageReply;
      let joined: TakePage | null = null;
      let reading: boolean;
      do {
        reply = first.get(id) ?? (await source(id, this.cursors.get(id) ?? null));
        first.delete(id);
        joined = joined ? join(joined, reply) : reply;
        this.seen.set(id, (this.seen.get(id) ?? 0) + reply.take.events.length);
        if (reply.last) this.cursors.set(id, reply.last);
        reading = reply.more && this.seen.get(id)! < held;
        if (!reading || only_moves(reply) || joined.take.events.length >= this.fold_events) {
          if (!this.count.add(joined)) return null;
          joined = null;
        }
      } while (reading);
      // An event stored behind the cursor (a late time stamp) was never read: the count starts again.
      if (!reply.more && this.seen.get(id) !== reply.total) return null;
    }
    return this.count.count();
  }
}

function only_moves(page: TakePage): boolean {
  return page.noteEdits.length === 0 && page.clipEvents.length === 0 && page.take.events.length === page.changes.length;
}

// Two pages read one after the other as one page read at the time of the later: its records after the earlier's,
// the take's row, layout and moments as the later found them.
function join(earlier: TakePage, later: TakePage): TakePage {
  const append = <T,>(to: T[], from: T[]) => {
    for (const item of from) to.push(item);
    return to;
  };
  return {
    take: { ...later.take, events: append(earlier.take.events, later.take.events) },
    schema: later.schema,
    changes: append(earlier.changes, later.changes),
    noteEdits: append(earlier.noteEdits, later.noteEdits),
    clipEvents: append(earlier.clipEvents, later.clipEvents),
    moments: later.moments,
  };
}
