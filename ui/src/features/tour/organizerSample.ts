// The tour's release for the Organizer: a three-song EP of the sample songs, with short generated
// mixes so it plays. It lives in memory only; nothing the producer does to it reaches the core.

import { applyBounceMove, type OrganizerBounce, type OrganizerProject, type OrganizerRepository } from "../../lib/organizer";

export const TOUR_RELEASE_ID = "tour-sample-release";

const RATE = 22050;
const SECONDS = 12;
const SONGS = [
  { title: "Nightdrive", note: 110, lufs: -9.8 },
  { title: "Low Orbit", note: 98, lufs: -10.4 },
  { title: "Glass Room", note: 131, lufs: -9.1 },
];

// A soft pulse on a low note: enough to hear that each song plays, and small (about half a MB each).
const level = (t: number) => 0.35 * Math.exp(-4 * (t % 0.5));

function pulse_wav(note: number): Uint8Array {
  const count = RATE * SECONDS;
  const bytes = new DataView(new ArrayBuffer(44 + count * 2));
  const text = (at: number, s: string) => [...s].forEach((c, i) => bytes.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  bytes.setUint32(4, 36 + count * 2, true);
  text(8, "WAVEfmt ");
  bytes.setUint32(16, 16, true);
  bytes.setUint16(20, 1, true);
  bytes.setUint16(22, 1, true);
  bytes.setUint32(24, RATE, true);
  bytes.setUint32(28, RATE * 2, true);
  bytes.setUint16(32, 2, true);
  bytes.setUint16(34, 16, true);
  text(36, "data");
  bytes.setUint32(40, count * 2, true);
  for (let i = 0; i < count; i++) {
    const t = i / RATE;
    bytes.setInt16(44 + i * 2, Math.round(32000 * level(t) * Math.sin(2 * Math.PI * note * t)), true);
  }
  return new Uint8Array(bytes.buffer);
}

function sample_mix(n: number, song: (typeof SONGS)[number]): OrganizerBounce {
  return {
    id: `tour-sample-mix-${n + 1}`,
    fileName: `${song.title} master.wav`,
    fileSizeBytes: 44 + RATE * SECONDS * 2,
    durationSec: SECONDS,
    sampleRate: RATE,
    channelCount: 1,
    peaks: Array.from({ length: 120 }, (_, i) => level((i / 120) * SECONDS) / 0.35),
    peakDb: -9.1,
    integratedLufs: song.lufs,
    volume: 1,
    added_at_ms: Date.UTC(2026, 2, 10 + n),
    timedComments: [],
  };
}

function sample_release(): OrganizerProject {
  return {
    id: TOUR_RELEASE_ID,
    name: "Nightdrive EP (sample)",
    artist: "",
    releaseDate: "",
    notes: "",
    releaseType: "ep",
    created_at_ms: Date.UTC(2026, 2, 10),
    updated_at_ms: Date.UTC(2026, 2, 14),
    tracks: SONGS.map((song, n) => {
      const mix = sample_mix(n, song);
      return {
        id: `tour-sample-track-${n + 1}`,
        title: song.title,
        comment: "",
        includeInExport: true,
        alsFile: null,
        bounces: [mix],
        finalBounceId: mix.id,
      };
    }),
  };
}

// A ready repository holding the sample release, and each mix's audio.
export function tour_organizer_sample(): { repository: OrganizerRepository; audio: Record<string, Uint8Array> } {
  let releases = [sample_release()];
  const repository: OrganizerRepository = {
    load: async () => structuredClone(releases),
    save: async (project) => {
      releases = [...releases.filter((r) => r.id !== project.id), structuredClone(project)];
    },
    remove: async (id) => {
      releases = releases.filter((r) => r.id !== id);
    },
    moveBounce: async (request) => {
      const moved = applyBounceMove(releases, request);
      if (!moved.ok) throw new Error(moved.error);
      releases = moved.projects;
    },
  };
  const audio = Object.fromEntries(releases[0].tracks.map((track, n) => [track.bounces[0].id, pulse_wav(SONGS[n].note)]));
  return { repository, audio };
}
