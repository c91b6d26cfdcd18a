// A preview record for tests, with nothing in it unless asked.
import type { ExportPreview } from "./exportPreview";

export function preview(over: Partial<ExportPreview> = {}): ExportPreview {
  return {
    projectName: "Demo Project",
    sets: ["Demo.als"],
    choices: [],
    files: [],
    missing: [],
    plugins: [],
    racks: [],
    staysOut: { otherSets: [], unusedAudio: [], outsideFiles: [], backups: 0, truncated: false },
    totalBytes: 0,
    openInLive: null,
    ...over,
  };
}
