// What search looks in for one decision, and whether a query matches it.

import type { Decision, EvidenceItem } from "../report-model";
import { line_of, type LineContext } from "./lines";
import { shape_of, type Shape } from "./shapes";
import { full_text, type LineDecision } from "./text";

const ends = (a: string | null, b: string | null) => `${a ?? "Not captured"} → ${b ?? "Not captured"}`;
const on_off = (v: boolean | null) => (v === null ? null : v ? "On" : "Off");

function value_text(shape: Shape, outcome: string): string {
  switch (shape.type) {
    case "scalar":
      return ends(shape.before, shape.after);
    case "binary":
      return ends(on_off(shape.previous), on_off(shape.on));
    case "enum":
    case "global":
    case "endpoints":
      return ends(shape.from, shape.to);
    case "pattern":
      return `${shape.edit.previous_note_count ?? 0} notes ${shape.edit.note_count ?? 0} notes`;
    case "tree":
      return `${shape.sign} ${shape.text}`;
    default:
      return outcome;
  }
}

// `evidenceText`: what the decision's evidence items say (their track, subject, detail, position and a
// note edit's clip), each distinct text once (see evidence_text); a query word holds no blank, so it
// is found in the joined texts exactly when it is found in one of them.
export function search_text(d: LineDecision, evidenceText: string, ctx: LineContext): string {
  const shape = shape_of(d);
  const parts: (string | null | undefined)[] = [
    d.track,
    d.subject,
    d.outcome,
    value_text(shape, d.outcome),
    full_text(line_of(d, { ...ctx, underTrack: true }, shape)),
  ];
  parts.push(evidenceText);
  return normalize(parts.filter((p) => p !== null && p !== undefined && p !== "").join(" "));
}

// The distinct non-empty texts of a decision's evidence items in the order first met, joined by blanks.
export function evidence_text(d: Decision, evidence: Map<string, EvidenceItem>): string {
  const seen = new Set<string>();
  for (const id of d.evidenceIds) {
    const e = evidence.get(id);
    if (!e) continue;
    for (const text of [e.track, e.subject, e.detail, e.position, e.midi?.clip_name]) if (text) seen.add(text);
  }
  return [...seen].join(" ");
}

export function normalize(text: string): string {
  return text.normalize("NFKC").toLowerCase().replace(/[−–—]/g, "-");
}

// Every word of the query occurs in the text; a query without words matches nothing.
export function matches(query: string, text: string): boolean {
  const words = normalize(query).split(/\s+/).filter((w) => w !== "");
  return words.length > 0 && words.every((w) => text.includes(w));
}
