// What the mix players need from outside: the file dialog, the core's audio reads, the measuring,
// the file manager, the clock and identities. Tests and the browser hand in their own.
import { invoke, is_desktop, shell } from "../../../lib/bridge";
import type { OrganizerBounce } from "../../../lib/organizer";
import { measureBytes, mixFieldsFromMeasurement } from "../analysis";
import type { MeasuredFields } from "../analysis/mixFields";
import { AUDIO_EXPORT_EXTENSIONS } from "./mixModel";

export interface MixEnvironment {
  desktop: boolean;
  chooseMixFile(): Promise<string | null>;
  readAudio(path: string): Promise<Uint8Array>;
  measure(bytes: Uint8Array): Promise<MeasuredFields>;
  reveal(path: string): Promise<unknown>;
  makeAddress(bytes: Uint8Array): string;
  fetchAddress(address: string): Promise<Uint8Array>;
  now(): number;
  newId(): string;
}

export const CHOOSE_MIX_TITLE = "Choose the exported mix for this track";

export function desktopEnvironment(): MixEnvironment {
  return {
    desktop: is_desktop(),
    chooseMixFile: async () => {
      const chosen = await shell.open_dialog({ title: CHOOSE_MIX_TITLE, filters: [{ name: "Audio exports", extensions: AUDIO_EXPORT_EXTENSIONS }] });
      return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
    },
    readAudio: async (path) => new Uint8Array(await invoke<ArrayBuffer>("read_organizer_audio", { path })),
    measure: async (bytes) => mixFieldsFromMeasurement(await measureBytes(bytes)),
    reveal: (path) => shell.reveal_item_in_dir(path),
    makeAddress: (bytes) => URL.createObjectURL(new Blob([bytes as BlobPart])),
    fetchAddress: async (address) => new Uint8Array(await (await fetch(address)).arrayBuffer()),
    now: () => Date.now(),
    newId: () => `bounce-${crypto.randomUUID()}`,
  };
}

// The mix's bytes for the waveform's detail view: from the core on the desktop, from its playable
// address in a browser, else nothing.
export async function readMixBytes(
  mix: Pick<OrganizerBounce, "id" | "sourcePath">,
  env: Pick<MixEnvironment, "desktop" | "readAudio" | "fetchAddress">,
  addressOf: (id: string) => string | undefined,
): Promise<Uint8Array | null> {
  if (env.desktop && mix.sourcePath) return env.readAudio(mix.sourcePath);
  const address = addressOf(mix.id);
  return !env.desktop && address ? env.fetchAddress(address) : null;
}

export const lastSegment = (path: string) => path.split(/[/\\]/).pop() ?? path;
