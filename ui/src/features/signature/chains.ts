// Counting and naming device chains, so that the same devices saved inside a one-chain rack count as
// the same chain as without it.
import type { ChainDevice } from "./reply";

export const SMALL_RACK_DEVICES = 8;
export const ARROW = " → ";

export function device_count(devices: readonly ChainDevice[]): number {
  let count = 0;
  for (const d of devices) count += d.branches.length > 0 ? d.branches.reduce((n, b) => n + device_count(b), 0) : 1;
  return count;
}

export function small_rack(d: ChainDevice): boolean {
  return d.branches.length > 0 && d.branches.reduce((n, b) => n + device_count(b), 0) <= SMALL_RACK_DEVICES;
}

export function opened_rack(d: ChainDevice): boolean {
  return small_rack(d) && d.branches.length === 1;
}

function device_label(d: ChainDevice): string {
  if (d.branches.length === 0 || !small_rack(d)) return d.name;
  if (d.branches.length === 1) return chain_label(d.branches[0]);
  return `${d.name} (${d.branches.map(chain_label).join(" | ")})`;
}

export function chain_label(devices: readonly ChainDevice[]): string {
  return devices
    .map(device_label)
    .filter((label) => label !== "")
    .join(ARROW);
}

// Tavrin's own Max device sits on tracks to listen; it is not part of anyone's sound.
export function without_tavrin(devices: readonly ChainDevice[]): ChainDevice[] {
  return devices.filter((d) => !(d.kind === "max" && /^tavrin\b/i.test(d.name)));
}
