import { useState } from "react";
import { useT } from "../../lib/i18n";
import { chain_label, device_count, opened_rack } from "./chains";
import { Icon } from "./Icon";
import { device_category } from "./names";
import type { ChainDevice } from "./reply";

export const DRAWN_DEVICES = 16;

const devices_word = (n: number) => (n === 1 ? "device" : "devices");

export function rack_size(d: ChainDevice): string {
  const n = d.branches.reduce((sum, b) => sum + device_count(b), 0);
  const racks = d.branches.reduce((sum, b) => sum + b.filter((x) => x.branches.length > 0).length, 0);
  if (d.branches.length > 1 && racks === 0) return `${n} ${devices_word(n)} in parallel`;
  return `${n} ${devices_word(n)}${racks > 0 ? ` in ${racks + 1} racks` : ""}`;
}

export function chain_accessible_name(devices: readonly ChainDevice[], openRacks: boolean): string {
  return devices
    .map((d) =>
      openRacks && opened_rack(d) ? `${d.name} containing ${d.branches.map((b) => chain_label(b)).join("; alongside ")}` : d.name,
    )
    .join(", then ");
}

// A chain drawn left to right; racks small enough to read inline are opened, others open on click.
export function ChainView({ devices }: { devices: readonly ChainDevice[] }) {
  const openRacks = device_count(devices) <= DRAWN_DEVICES;
  return (
    <div className="su-chain" role="group" aria-label={chain_accessible_name(devices, openRacks)}>
      <Devices devices={devices} openRacks={openRacks} />
    </div>
  );
}

function Devices({ devices, openRacks }: { devices: readonly ChainDevice[]; openRacks: boolean }) {
  return (
    <>
      {devices.map((d, i) => (
        <span key={i} className="su-chain-step">
          {i > 0 && (
            <span className="su-arrow" aria-hidden="true">
              →
            </span>
          )}
          <Device device={d} openRacks={openRacks} />
        </span>
      ))}
    </>
  );
}

function Device({ device, openRacks }: { device: ChainDevice; openRacks: boolean }) {
  if (device.branches.length === 0) {
    return (
      <span className="su-chip">
        <Icon name={device_category(device.name, device.kind)} />
        {device.name}
      </span>
    );
  }
  if (openRacks && opened_rack(device)) {
    return (
      <span className="su-rack-box">
        <span className="su-rack-name">{device.name}</span>
        <Devices devices={device.branches[0]} openRacks={openRacks} />
      </span>
    );
  }
  return <ClosedRack device={device} />;
}

function ClosedRack({ device }: { device: ChainDevice }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const size = rack_size(device);
  return (
    <span className="su-rack">
      <button
        type="button"
        className="su-rack-button"
        aria-expanded={open}
        aria-label={`${device.name}, a rack of ${size}. ${open ? t("Hide") : t("Show")} ${t("what's inside")}`}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="rack" />
        {device.name} <span className="su-faint">{size}</span>
      </button>
      {open && (
        <span className="su-rack-chains">
          {device.branches.map((b, i) => (
            <span key={i} className="su-rack-chain">
              <Devices devices={b} openRacks={false} />
            </span>
          ))}
        </span>
      )}
    </span>
  );
}
