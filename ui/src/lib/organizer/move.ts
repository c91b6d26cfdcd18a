// A mix move applied to the working copy; the core's move follows the same rules.
import type { MoveBounceRequest, OrganizerProject, OrganizerTrack } from "./types";

export const MOVE_REFUSALS = {
  unavailable: "The source version or destination project is no longer available.",
  targetTrack: "The destination track is no longer available.",
  newTrackId: "The new track identity is unavailable.",
  duplicate: "This version already exists in the destination project.",
} as const;

export type MoveResult = { ok: true; projects: OrganizerProject[] } | { ok: false; error: string };

export function applyBounceMove(projects: readonly OrganizerProject[], request: MoveBounceRequest): MoveResult {
  const source = projects.find((p) => p.id === request.sourceProjectId);
  const target = projects.find((p) => p.id === request.targetProjectId);
  const sourceTrack = source?.tracks.find((t) => t.id === request.sourceTrackId);
  const bounce = sourceTrack?.bounces.find((b) => b.id === request.bounceId);
  if (!source || !target || !sourceTrack || !bounce || source.id === target.id) {
    return { ok: false, error: MOVE_REFUSALS.unavailable };
  }
  const targetTrackId = request.targetTrackId;
  if (targetTrackId != null && !target.tracks.some((t) => t.id === targetTrackId)) {
    return { ok: false, error: MOVE_REFUSALS.targetTrack };
  }
  if (targetTrackId == null) {
    const id = request.newTrackId;
    if (id.trim() === "" || projects.some((p) => p.tracks.some((t) => t.id === id))) {
      return { ok: false, error: MOVE_REFUSALS.newTrackId };
    }
  }
  if (target.tracks.some((t) => t.bounces.some((b) => b.id === bounce.id))) {
    return { ok: false, error: MOVE_REFUSALS.duplicate };
  }

  const stamp = (p: OrganizerProject) => Math.max(request.updatedAtMs, p.updated_at_ms + 1);

  const tracksWithout = source.tracks.map((t): OrganizerTrack => {
    if (t.id !== sourceTrack.id) return t;
    const bounces = t.bounces.filter((b) => b.id !== bounce.id);
    const finalBounceId = t.finalBounceId === bounce.id ? (bounces[0]?.id ?? null) : t.finalBounceId;
    return { ...t, bounces, finalBounceId };
  });
  const nextSource: OrganizerProject = { ...source, tracks: tracksWithout, updated_at_ms: stamp(source) };

  const tracksWith: OrganizerTrack[] =
    targetTrackId != null
      ? target.tracks.map((t) =>
          t.id === targetTrackId
            ? { ...t, bounces: [...t.bounces, bounce], finalBounceId: t.finalBounceId ?? bounce.id }
            : t,
        )
      : [
          ...target.tracks,
          {
            id: request.newTrackId,
            title: request.newTrackTitle,
            comment: "",
            includeInExport: true,
            alsFile: null,
            bounces: [bounce],
            finalBounceId: bounce.id,
          },
        ];
  const nextTarget: OrganizerProject = { ...target, tracks: tracksWith, updated_at_ms: stamp(target) };

  return {
    ok: true,
    projects: projects.map((p) => (p.id === source.id ? nextSource : p.id === target.id ? nextTarget : p)),
  };
}
