// Structure decisions folded into what the producer did: a recording pass, a track swapped, a clip
// edited in several steps, clips consolidated or split, tracks removed or grouped together.

import { by_time_then_subject, type Decision } from "./decisions";
import { bar_range, span_change, type Span } from "./spans";
import { finite, greatest, least, lower, named, plural } from "./text";

interface Atom extends Span {
  decision: Decision;
  type: string;
  trackKey: string;
  placements: number;
  rows: number;
  name?: string;
  atMs: number;
  endMs: number;
  used: boolean;
  summary: string;
}

// One literal per atom (no spread of shared parts): a long take folds thousands of them.
function atom_of(d: Decision): Atom | null {
  if (d.facts.of === "clip") {
    const e = d.facts.event;
    return {
      decision: d,
      placements: d.facts.placements.length,
      rows: d.evidenceIds.length,
      atMs: d.atMs,
      endMs: d.endMs,
      used: false,
      type: e.event_type,
      trackKey: named(e.track_id) ? `id:${named(e.track_id)}` : `name:${lower(named(e.track_name))}`,
      start: e.arrangement_start_beats ?? undefined,
      end: e.arrangement_end_beats ?? undefined,
      previousStart: undefined,
      previousEnd: undefined,
      name: named(e.sample_name) ?? named(e.clip_name),
      summary: d.outcome,
    };
  }
  if (d.facts.of === "structure") {
    const m = d.facts.event;
    const clip = m.clip;
    return {
      decision: d,
      placements: 1,
      rows: d.evidenceIds.length,
      atMs: d.atMs,
      endMs: d.endMs,
      used: false,
      type: m.eventType,
      trackKey: m.trackId ? `id:${m.trackId}` : `name:${lower(m.trackName)}`,
      start: clip?.startBeats,
      end: clip?.endBeats,
      previousStart: clip?.previousStartBeats,
      previousEnd: clip?.previousEndBeats,
      name: clip ? clip.name : m.trackName,
      summary: m.summary,
    };
  }
  return null;
}

function fold(members: Atom[], suffix: string, subject: string, outcome: string): Decision {
  for (const m of members) m.used = true;
  const sorted = [...members].sort((a, b) => a.atMs - b.atMs);
  const first = sorted[0].decision;
  return {
    ...first,
    id: `${first.id}:${suffix}`,
    key: `burst:${suffix}:${first.key}`,
    kind: "structure",
    atMs: least(members.map((m) => m.atMs)),
    endMs: greatest(members.map((m) => m.endMs)),
    subject,
    outcome,
    count: members.reduce((s, m) => s + m.decision.count, 0),
    evidenceIds: sorted.flatMap((m) => m.decision.evidenceIds),
  };
}

const near = (a: number | undefined, b: number | undefined) => finite(a) && finite(b) && Math.abs(a - b) <= 0.01;
const RECORDED = new Set(["midi_clip_recorded", "audio_clip_recorded"]);
const IN_PASS = new Set([
  "midi_clip_recorded",
  "audio_clip_recorded",
  "sample_added",
  "audio_clip_added",
  "midi_clip_created",
  "clip_created",
  "clip_deleted",
  "clip_renamed",
  "clip_resized",
  "clip_moved",
]);
const ADDED = new Set(["sample_added", "audio_clip_added", "midi_clip_created", "clip_created"]);
const SPAN_EDIT = new Set(["clip_moved", "clip_resized"]);
const GROUPING = new Set(["tracks_grouped", "track_routing_changed", "track_name_changed", "track_renamed", "track_created"]);

function group_by<T>(list: T[], key: (t: T) => string): Map<string, T[]> {
  const map = new Map<string, T[]>();
  for (const t of list) {
    const k = key(t);
    const group = map.get(k);
    if (group) group.push(t);
    else map.set(k, [t]);
  }
  return map;
}

function recording_passes(atoms: Atom[], out: Decision[]): void {
  for (const start of atoms) {
    if (start.type !== "recording_started" || start.used) continue;
    const stop = atoms.find((a) => a.type === "recording_stopped" && !a.used && a.atMs >= start.atMs);
    if (!stop) continue;
    const inside = atoms.filter((a) => !a.used && IN_PASS.has(a.type) && a.atMs >= start.atMs && a.atMs <= stop.atMs + 3_000);
    const groups = [...group_by(inside, (a) => a.trackKey).values()].filter((g) => g.some((a) => RECORDED.has(a.type)));
    if (groups.length === 0) {
      const seconds = Math.round((stop.atMs - start.atMs) / 1000);
      const length = seconds >= 60 ? `${Math.floor(seconds / 60)} min ${seconds % 60} s` : `${seconds} s`;
      out.push(fold([start, stop], "recording-pass", "Recording pass", `${length} · no recorded clip captured`));
      continue;
    }
    groups.forEach((g, i) => {
      const recorded = g.filter((a) => RECORDED.has(a.type));
      const named_atoms = g.filter((a) => (RECORDED.has(a.type) || a.type === "clip_renamed") && a.name);
      const name = named_atoms[named_atoms.length - 1]?.name;
      const audio = recorded.some((a) => a.type === "audio_clip_recorded");
      const outcome =
        recorded.length + g.filter((a) => a.type === "clip_renamed").length > 1
          ? `Loop-recorded ${plural(recorded.length, "pass", "passes")}${name ? ` · kept ${name}` : ""}`
          : name
            ? `Recorded ${name}`
            : "Recorded a clip";
      const members = i === 0 ? [start, stop, ...g] : g;
      out.push(fold(members, "recording", audio ? "Recorded audio" : "Recorded MIDI", outcome));
    });
  }
}

function track_swaps(atoms: Atom[], out: Decision[]): void {
  const tracks = atoms.filter((a) => a.type === "track_created" || a.type === "track_deleted");
  tracks.forEach((created, i) => {
    if (created.type !== "track_created" || created.used) return;
    const near_by: Atom[] = [];
    for (let j = i - 1; j >= 0 && created.atMs - tracks[j].atMs <= 500; j--) near_by.push(tracks[j]);
    for (let j = i + 1; j < tracks.length && tracks[j].atMs - created.atMs <= 500; j++) near_by.push(tracks[j]);
    const open = near_by.filter((a) => !a.used);
    const deleted = open.filter((a) => a.type === "track_deleted");
    if (deleted.length === 1 && !open.some((a) => a.type === "track_created")) {
      out.push(fold([created, deleted[0]], "track-swapped", created.decision.subject, created.decision.outcome));
    }
  });
}

function clip_edit_chains(atoms: Atom[], out: Decision[], bpb: number | undefined): void {
  const edits = atoms.filter((a) => SPAN_EDIT.has(a.type) && !a.used);
  for (const list of group_by(edits, (a) => `${a.trackKey}\u0000${a.decision.facts.of === "structure" ? (a.decision.facts.event.clip?.id ?? a.name) : a.name}`).values()) {
    let chain: Atom[] = [];
    const close = () => {
      if (chain.length >= 2) {
        const first = chain[0];
        const last = chain[chain.length - 1];
        const span = { start: last.start, end: last.end, previousStart: first.previousStart, previousEnd: first.previousEnd };
        const change = span_change(span, last.name, bpb);
        out.push(fold(chain, "clip-edits", change?.subject ?? "Clip resized", change?.outcome ?? ""));
      }
      chain = [];
    };
    for (const a of list) {
      const prev = chain[chain.length - 1];
      if (prev && a.atMs - prev.atMs <= 10_000 && near(a.previousStart, prev.start) && near(a.previousEnd, prev.end)) chain.push(a);
      else {
        close();
        chain = [a];
      }
    }
    close();
  }
}

function inside(a: Atom, span: Atom): boolean {
  return finite(a.start) && finite(a.end) && finite(span.start) && finite(span.end) && a.start >= span.start - 0.01 && a.end <= span.end + 0.01;
}

function clip_group_text(g: Atom[]): string {
  const added = g.filter((a) => ADDED.has(a.type));
  const removed = g.filter((a) => a.type === "clip_deleted");
  const moved = g.filter((a) => a.type === "clip_moved");
  const resized = g.filter((a) => a.type === "clip_resized");
  if (added.length === 1 && removed.length >= 2 && moved.length === 0 && resized.length === 0 && removed.every((r) => inside(r, added[0]))) {
    return `Consolidated ${plural(removed.length, "clip", "clips")} into one`;
  }
  if (added.length === 1 && removed.length === 0 && moved.length === 0 && resized.length === 1) {
    const [a, r] = [added[0], resized[0]];
    const holds = finite(r.previousStart) && finite(r.previousEnd) && finite(a.start) && finite(a.end) && r.previousStart <= a.start + 0.01 && r.previousEnd >= a.end - 0.01;
    if (holds && (near(r.end, a.start) || near(r.start, a.end))) return "Split a clip";
  }
  const parts: string[] = [];
  if (added.length) parts.push(`added ${plural(added.length, "clip", "clips")}`);
  if (removed.length) parts.push(added.length ? `removed ${removed.length}` : `removed ${plural(removed.length, "clip", "clips")}`);
  if (resized.length) parts.push(added.length || removed.length ? `resized ${resized.length}` : `resized ${plural(resized.length, "clip", "clips")}`);
  const text = parts.join(", ");
  return text ? text[0].toUpperCase() + text.slice(1) : "Clips changed";
}

const GROUP_SUFFIX: Record<string, string> = { "Split a clip": "split" };

function clip_groups(atoms: Atom[], out: Decision[], bpb: number | undefined): void {
  const candidates = atoms.filter((a) => !a.used && (ADDED.has(a.type) || a.type === "clip_deleted" || SPAN_EDIT.has(a.type)));
  for (const list of group_by(candidates, (a) => a.trackKey).values()) {
    const groups: Atom[][] = [];
    let latest_end = -Infinity;
    for (const a of list) {
      const g = groups[groups.length - 1];
      if (g && a.atMs - latest_end <= 2_000) {
        g.push(a);
        latest_end = Math.max(latest_end, a.endMs);
      } else {
        groups.push([a]);
        latest_end = a.endMs;
      }
    }
    for (const g of groups) {
      if (g.length < 2) continue;
      const subject = clip_group_text(g);
      const suffix = subject.startsWith("Consolidated") ? "consolidated" : (GROUP_SUFFIX[subject] ?? "clips");
      const starts = g.map((a) => a.start).filter(finite);
      const ends = g.map((a) => a.end).filter(finite);
      const range = bpb !== undefined && starts.length && ends.length ? bar_range(least(starts), greatest(ends), bpb) : undefined;
      out.push(fold(g, suffix, subject, range ?? g.find((a) => a.name)?.name ?? ""));
    }
  }
}

function names_text(names: string[]): string {
  return names.length <= 3 ? names.join(", ") : `${names.slice(0, 3).join(", ")} and ${names.length - 3} more`;
}

function group_names(run: Atom[]): string[] {
  const names: string[] = [];
  for (const a of run) {
    if (a.type !== "tracks_grouped") continue;
    const m = / into (.+)$/.exec(a.summary);
    if (m && m[1] !== "a group" && !names.includes(m[1])) names.push(m[1]);
  }
  // A group renamed in the same run goes by its new name.
  for (const a of run) {
    if (a.type !== "track_name_changed" && a.type !== "track_renamed") continue;
    const [old, now] = a.summary.split(" → ");
    const i = names.indexOf(old);
    if (i >= 0 && now) names[i] = now;
  }
  return names;
}

function track_runs(atoms: Atom[], out: Decision[]): void {
  const runs = (pick: (a: Atom) => boolean): Atom[][] => {
    const result: Atom[][] = [];
    for (const a of atoms.filter((x) => !x.used && pick(x))) {
      const run = result[result.length - 1];
      if (run && a.atMs - run[run.length - 1].atMs <= 3_000) run.push(a);
      else result.push([a]);
    }
    return result.filter((r) => r.length >= 2);
  };
  for (const run of runs((a) => a.type === "track_deleted")) {
    const names = run.map((a) => a.name ?? "Untitled track");
    out.push(fold(run, "tracks-removed", `Removed ${plural(run.length, "track", "tracks")}`, names_text(names)));
  }
  for (const run of runs((a) => GROUPING.has(a.type))) {
    const grouped = run.filter((a) => a.type === "tracks_grouped");
    if (grouped.length === 0) continue;
    const groups = group_names(run);
    const subject = `Grouped ${plural(grouped.length, "track", "tracks")}${groups.length ? ` into ${groups.join(" and ")}` : ""}`;
    out.push(fold(run, "tracks-grouped", subject, names_text(grouped.map((a) => a.name ?? "Untitled track"))));
  }
}

// `decisions` in the order decisions_of gives them (by time, then subject).
export function fold_structure(decisions: Decision[], bpb: number | undefined): Decision[] {
  // Atoms in the order of their decisions, each with its decision's place.
  const by_place: Atom[] = [];
  const places: number[] = [];
  for (let i = 0; i < decisions.length; i++) {
    const a = atom_of(decisions[i]);
    if (!a) continue;
    by_place.push(a);
    places.push(i);
  }
  const atoms = by_place.slice().sort((a, b) => a.atMs - b.atMs);
  const folded: Decision[] = [];
  recording_passes(atoms, folded);
  track_swaps(atoms, folded);
  clip_edit_chains(atoms, folded, bpb);
  clip_groups(atoms, folded, bpb);
  track_runs(atoms, folded);
  // Nothing folded nor reworded: the decisions stand as they came, in their order.
  if (folded.length === 0 && !by_place.some((a) => a.used || SPAN_EDIT.has(a.type))) return decisions;
  // The decisions in one walk beside their atoms: a folded one goes, a clip edit left on its own is
  // worded from its spans, and the folded decisions are merged in (after those they tie with), which
  // is what a stable sort of the rest and then the folded gives while the rest stays in order.
  folded.sort(by_time_then_subject);
  const out: Decision[] = [];
  let next = 0;
  let last: Decision | undefined;
  let ordered = true;
  for (let i = 0, j = 0; i < decisions.length; i++) {
    let d = decisions[i];
    const a = places[j] === i ? by_place[j++] : undefined;
    if (a !== undefined) {
      if (a.used) continue;
      const change = SPAN_EDIT.has(a.type) ? span_change(a, a.name, bpb) : undefined;
      if (change) d = { ...d, ...change };
    }
    if (last !== undefined && by_time_then_subject(last, d) > 0) ordered = false;
    last = d;
    while (next < folded.length && by_time_then_subject(folded[next], d) < 0) out.push(folded[next++]);
    out.push(d);
  }
  while (next < folded.length) out.push(folded[next++]);
  if (ordered) return out;
  const merged = new Set(folded);
  return out.filter((d) => !merged.has(d)).concat(folded).sort(by_time_then_subject);
}
