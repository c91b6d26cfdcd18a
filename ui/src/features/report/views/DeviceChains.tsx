// Device chains: each captured track's devices from left to right, with what sits inside racks.

import { Fragment, useMemo, useState } from "react";
import { useT } from "../../../lib/i18n";
import type { Activity } from "../../../lib/report-model";
import type { ProjectSchema } from "../../../lib/report-model/records";
import { device_name, devices_in_order, find_tracks, kind_label, layout_tracks, rack_chains, track_name, type DeviceView } from "../devices";

function Device({ device }: { device: DeviceView }) {
  const t = useT();
  const chains = rack_chains(device);
  return (
    <span className={`chain-device${device.role === "instrument" ? " instrument" : ""}${device.enabled === false ? " off" : ""}`}>
      {device.role === "instrument" && <span className="chain-mark" aria-label={t("Instrument")} title={t("Instrument")}>♪</span>}
      <span className="chain-device-name">{device_name(device)}</span>
      {device.enabled === false && <span className="badge muted-badge">{t("Off")}</span>}
      {chains.length > 0 && (
        <details className="rack">
          <summary>{t("Inside {device} · {n} chains", { device: device_name(device), n: chains.length })}</summary>
          <ul>
            {chains.map((c, k) => (
              <li key={k}>
                <strong>{c.name?.trim() || t("Chain {k}", { k: (c.index ?? k) + 1 })}</strong>
                {": "}
                {(c.devices ?? []).length === 0 ? t("No devices captured.") : (c.devices ?? []).map(device_name).join(" → ")}
              </li>
            ))}
          </ul>
        </details>
      )}
    </span>
  );
}

export function DeviceChains({ schema, activities }: { schema: ProjectSchema | null; activities: Activity[] }) {
  const t = useT();
  const [query, setQuery] = useState("");
  const tracks = useMemo(() => layout_tracks(schema, activities), [schema, activities]);
  const found = useMemo(() => find_tracks(tracks, query), [tracks, query]);
  const captured = !!schema && ((schema as { has_snapshot?: boolean }).has_snapshot !== false || tracks.length > 0);

  if (!captured) {
    return (
      <p className="section-note">
        {t("Device chains haven’t been captured for this report yet. Open this version in Ableton so Tavrin can capture its tracks and devices.")}
      </p>
    );
  }
  return (
    <section className="device-chains" aria-labelledby="chains-title">
      <h2 id="chains-title">{t("Device chains")}</h2>
      <p className="section-note">
        {t("Each track’s captured devices, in order from left to right.")} {t("Latest captured track layout for this report.")}
      </p>
      <div className="chain-search">
        <label>
          <span className="visually-hidden">{t("Find a track or device")}</span>
          <input
            type="search"
            aria-label={t("Find a track or device")}
            placeholder={t("Track name, Serum, EQ…")}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </label>
        <span className="section-note">{t("{n} of {total} tracks", { n: found.length, total: tracks.length })}</span>
      </div>
      {tracks.length === 0 ? (
        <p className="section-note">{t("No tracks were captured in this layout.")}</p>
      ) : found.length === 0 ? (
        <p className="section-note">{t("No tracks or devices match your search.")}</p>
      ) : (
        <ul className="chain-list">
          {found.map((track) => {
            const devices = devices_in_order(track);
            return (
              <li key={track.id} className="chain-track">
                <span className="chain-kind">{t(kind_label(track).split(" · ")[0])}{kind_label(track).includes(" · ") ? ` · ${track.number}` : ""}</span>
                <strong className="chain-name">{track_name(track) === "Unnamed track" ? t("Unnamed track") : track_name(track)}</strong>
                <div className="chain-devices">
                  {devices.length === 0 ? (
                    <span className="section-note">{t("No devices captured on this track.")}</span>
                  ) : (
                    devices.map((d, i) => (
                      <Fragment key={d.id ?? i}>
                        {i > 0 && <span className="chain-arrow" aria-hidden="true">→</span>}
                        <Device device={d} />
                      </Fragment>
                    ))
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
