// Small release builders shared by the organizer and release tests.
import type { MoveBounceRequest, OrganizerBounce, OrganizerProject, OrganizerTrack } from "./types";

export function mix(id: string, extra: Partial<OrganizerBounce> = {}): OrganizerBounce {
  return {
    id,
    fileName: `${id}.wav`,
    fileSizeBytes: 0,
    durationSec: 0,
    sampleRate: 0,
    channelCount: 0,
    peaks: [],
    peakDb: 0,
    volume: 1,
    added_at_ms: 1,
    timedComments: [],
    ...extra,
  };
}

export function track(id: string, bounces: OrganizerBounce[] = [], extra: Partial<OrganizerTrack> = {}): OrganizerTrack {
  return {
    id,
    title: "",
    comment: "",
    includeInExport: true,
    alsFile: null,
    bounces,
    finalBounceId: bounces[0]?.id ?? null,
    ...extra,
  };
}

export function release(id: string, tracks: OrganizerTrack[] = [], extra: Partial<OrganizerProject> = {}): OrganizerProject {
  return {
    id,
    name: "",
    artist: "",
    releaseDate: "",
    notes: "",
    releaseType: "album",
    tracks,
    created_at_ms: 100,
    updated_at_ms: 100,
    ...extra,
  };
}

// "src" has a track of two mixes and one of one mix, "dst" a track with a mix and an empty one.
export function moveFixture(): OrganizerProject[] {
  return [
    release("src", [track("s1", [mix("m1"), mix("m2")]), track("s2", [mix("m3")])], { updated_at_ms: 500 }),
    release("dst", [track("d1", [mix("x1")]), track("d2", [])], { updated_at_ms: 900 }),
    release("other", [track("o1", [])]),
  ];
}

export const request = (extra: Partial<MoveBounceRequest>): MoveBounceRequest => ({
  sourceProjectId: "src",
  sourceTrackId: "s1",
  bounceId: "m1",
  targetProjectId: "dst",
  targetTrackId: null,
  newTrackId: "new-track",
  newTrackTitle: "Moved",
  updatedAtMs: 700,
  ...extra,
});

