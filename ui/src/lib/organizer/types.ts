// The release records as they cross the bridge (camelCase keys, three snake-case times).

export type ReleaseType = "album" | "ep" | "single";

export interface OrganizerComment {
  id: string;
  timeSec: number;
  text: string;
  created_at_ms: number;
}

export interface OrganizerBounce {
  id: string;
  fileName: string;
  sourcePath?: string;
  fileSizeBytes: number;
  durationSec: number;
  sampleRate: number;
  channelCount: number;
  peaks: number[];
  // Interface only: listed without its waveform (peaks and channels), which its release loads.
  waveformPending?: boolean;
  waveformChannels?: string[];
  waveformPoints?: number;
  integratedLufs?: number | null;
  dynamicRangeLu?: number | null;
  maxMomentaryLufs?: number | null;
  maxMomentaryTimeSec?: number | null;
  maxShortTermLufs?: number | null;
  maxShortTermTimeSec?: number | null;
  peakDb: number;
  samplePeakDb?: number | null;
  clippedSampleCount?: number | null;
  dcOffsetDb?: number | null;
  stereoCorrelation?: number | null;
  stereoBalanceDb?: number | null;
  bitDepth?: number | null;
  leadingSilenceSec?: number | null;
  trailingSilenceSec?: number | null;
  peakKind?: "true" | "sample";
  analysisVersion?: number;
  volume: number;
  added_at_ms: number;
  timedComments: OrganizerComment[];
  sourceBounceId?: string;
  ownsAudioFile?: boolean;
}

export interface OrganizerAls {
  id: string;
  path: string;
  name: string;
}

export interface OrganizerTrack {
  id: string;
  title: string;
  comment: string;
  includeInExport: boolean;
  alsFile: OrganizerAls | null;
  bounces: OrganizerBounce[];
  finalBounceId: string | null;
  sourceTrackId?: string;
  shareAlternateBounceId?: string;
}

export interface OrganizerProject {
  id: string;
  name: string;
  artist: string;
  releaseDate: string;
  notes: string;
  releaseType: string;
  coverImageDataUrl?: string;
  tracks: OrganizerTrack[];
  created_at_ms: number;
  updated_at_ms: number;
  origin?: string;
  sourceProducer?: string;
  shareId?: string;
  originManifest?: unknown;
  shareShowTime?: boolean;
}

export interface MoveBounceRequest {
  sourceProjectId: string;
  sourceTrackId: string;
  bounceId: string;
  targetProjectId: string;
  targetTrackId: string | null;
  newTrackId: string;
  newTrackTitle: string;
  updatedAtMs: number;
}

export interface OrganizerRepository {
  load(): Promise<OrganizerProject[]>;
  save(project: OrganizerProject): Promise<void>;
  remove(projectId: string): Promise<void>;
  moveBounce(request: MoveBounceRequest): Promise<void>;
}
