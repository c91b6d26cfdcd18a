// The raw facts the core reads for the goals (`get_achievement_facts`), and how a reply is laid over
// the empty facts so a partial or odd reply never breaks the overlay.

export interface Span {
  start_ms: number;
  end_ms: number;
}

export interface WorkStretch extends Span {
  changes: number;
}

export interface CaptureWork {
  session_id: string;
  stretches: WorkStretch[];
  main_changes: number;
  other_track_changes: number;
}

export interface CapturePresence {
  session_id: string;
  spans: Span[];
}

export interface SharedDevice {
  name: string;
  projects: number;
}

export interface AchievementFacts {
  captures: CaptureWork[];
  presence: CapturePresence[];
  parameter_changes: number;
  longest_chain: number;
  most_shared_device: SharedDevice | null;
  bounce_added_ms: number[];
  most_bounces_in_release: number;
  project_count: number;
}

export const EMPTY_FACTS: AchievementFacts = {
  captures: [],
  presence: [],
  parameter_changes: 0,
  longest_chain: 0,
  most_shared_device: null,
  bounce_added_ms: [],
  most_bounces_in_release: 0,
  project_count: 0,
};

export function facts_from_reply(reply: unknown): AchievementFacts {
  if (reply === null || typeof reply !== "object" || Array.isArray(reply)) return EMPTY_FACTS;
  const facts = { ...EMPTY_FACTS, ...(reply as Partial<AchievementFacts>) };
  for (const key of ["captures", "presence", "bounce_added_ms"] as const)
    if (!Array.isArray(facts[key])) (facts as Record<string, unknown>)[key] = [];
  return facts;
}
