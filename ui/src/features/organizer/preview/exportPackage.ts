// "Export preview": the release package built from the final mixes and written by the core where
// the producer chose. Returns the status line to show.
import { build_failure, DEFAULT_RECOVERY, failure_sentence } from "../../../lib/errors";
import { fill } from "../../../lib/i18n";
import type { DialogFilter } from "../../../lib/bridge";
import type { OrganizerProject } from "../../../lib/organizer";
import { releaseManifest } from "../release/manifest";
import { coverAssetFromDataUrl, packageAudioFiles, portableTracks, releaseCommentsText, releasePackageName, type SharedTrack } from "../release/packageTexts";
import { releasePageHtml } from "../release/releasePage";
import type { Translate } from "../share/shareRules";

export interface ExportEnvironment {
  desktop: boolean;
  tour: boolean;
  saveDialog(options: { title: string; defaultPath: string; filters: DialogFilter[] }): Promise<string | null>;
  invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;
  now(): number;
  newId(): string;
}

export const TOUR_EXPORT =
  "This is the tour's sample, so nothing is saved. On your own release, Export preview saves one file you can send for feedback: the songs in order, playable, with your notes.";

const english: Translate = (text, values) => fill(text, values);

// null: nothing to say (the dialog was cancelled).
export async function exportReleasePackage(
  release: OrganizerProject,
  entries: readonly SharedTrack[],
  senderLabel: string,
  env: ExportEnvironment,
  onBusy: () => void = () => {},
  t: Translate = english,
): Promise<string | null> {
  if (env.tour) return t(TOUR_EXPORT);
  if (!env.desktop) return t("Portable export is available in the Tavrin desktop app.");
  const unlocated = entries.filter((e) => !e.bounce.sourcePath).length;
  if (unlocated > 0) return t(unlocated === 1 ? "{n} final mix must be located before export." : "{n} final mixes must be located before export.", { n: unlocated });

  const outputPath = await env.saveDialog({
    title: t("Save release package"),
    defaultPath: `${releasePackageName(release.name)}.zip`,
    filters: [{ name: t("ZIP archive"), extensions: ["zip"] }],
  });
  if (!outputPath) return null;

  onBusy();
  const portable = portableTracks(entries);
  const cover = coverAssetFromDataUrl(release.coverImageDataUrl);
  const manifest = releaseManifest(release.id, release, entries, {
    portableTracks: portable,
    coverAsset: cover?.fileName ?? null,
    sourceProducer: senderLabel,
    shareId: env.newId(),
    exportedAtMs: env.now(),
  });
  try {
    const written = await env.invoke<string>("export_organizer_preview", {
      outputPath,
      html: releasePageHtml(release, portable, { coverUrl: cover?.fileName ?? null }),
      comments: releaseCommentsText(release, entries),
      manifest: JSON.stringify(manifest),
      cover,
      files: packageAudioFiles(entries, portable),
    });
    return t("Exported to {path}", { path: written });
  } catch (error) {
    console.error("Release preview export failed", error);
    const recovery = build_failure("", error).recovery ?? DEFAULT_RECOVERY;
    return [t("Export failed."), failure_sentence(error), t(recovery)].filter(Boolean).join(" ");
  }
}
