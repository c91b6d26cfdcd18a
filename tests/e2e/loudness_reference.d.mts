export const real: string;
export const MIX_FILES: string[];
export const hasFfmpeg: boolean;
export interface LoudnessReference {
  integrated: number;
  maxMomentary: number;
  maxShortTerm: number | null;
  truePeakDb: number;
}
export function ffmpegLoudness(path: string, rate?: number): Promise<LoudnessReference>;
