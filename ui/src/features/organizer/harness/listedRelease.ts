// A stored release as the Organizer gets it: from the list (without waveforms), with the
// waveforms loaded for it as for the release on screen.
import { invoke, is_desktop } from "../../../lib/bridge";
import type { OrganizerProject, OrganizerRepository } from "../../../lib/organizer";
import { normalizeProject, waitsForWaveforms, withWaveforms, type LoadedWaveform } from "../screen/model";

export async function listedRelease(repository: OrganizerRepository, id: string): Promise<OrganizerProject | null> {
  const listed = normalizeProject((await repository.load()).find((r) => r.id === id));
  if (!listed || !is_desktop() || !waitsForWaveforms(listed)) return listed;
  return withWaveforms(listed, await invoke<Record<string, LoadedWaveform>>("get_organizer_waveforms", { projectId: id }));
}
