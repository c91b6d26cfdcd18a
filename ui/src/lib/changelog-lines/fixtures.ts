// Small decisions for the tests of changelog lines and the reader.
import type { Decision } from "../report-model";
import type { ParameterChange } from "../report-model/records";

export function decision(over: Partial<Decision> = {}): Decision {
  return {
    id: "d1",
    key: "k1",
    kind: "structure",
    workKind: "arrangement",
    atMs: 0,
    endMs: 0,
    subject: "",
    outcome: "",
    count: 1,
    evidenceIds: [],
    facts: { of: "moment" },
    ...over,
  };
}

export function change(over: Partial<ParameterChange> = {}): ParameterChange {
  return { id: "c1", event_type: "parameter_changed", changed_at_ms: 0, ...over };
}

export function control(first: Partial<ParameterChange>, last: Partial<ParameterChange> = first, over: Partial<Decision> = {}): Decision {
  return decision({ kind: "control", workKind: "sound", facts: { of: "control", first: change(first), last: change(last) }, ...over });
}

export function structure(eventType: string, outcome: string, subject = "", over: Partial<Decision> = {}, title = "", summary = outcome): Decision {
  const event = { id: "m1", eventType, atMs: 0, title, summary, category: "structure", evidence: [] } as unknown as Extract<
    Decision["facts"],
    { of: "structure" }
  >["event"];
  return decision({ kind: "structure", subject, outcome, facts: { of: "structure", eventType, event }, ...over });
}
