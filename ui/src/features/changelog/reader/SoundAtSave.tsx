// "Sound at last save": the presets saved in this version's file beside the parent version's.
// Preset, plugin and track names are outside text.

import { useEffect, useState } from "react";
import { invoke } from "../../../lib/bridge";
import type { Version } from "../../../lib/history";
import { useT } from "../../../lib/i18n";
import { newest_path } from "../links";
import { compare_presets, type ComparedPreset, type SavedPreset } from "./presets";

interface PresetRow {
  path: string;
  presets: SavedPreset[];
  readable: boolean;
}

export function SoundAtSave({ version, parent }: { version: Version; parent: Version | null }) {
  const t = useT();
  const path = newest_path(version);
  const parentPath = parent ? newest_path(parent) : null;
  const [compared, setCompared] = useState<ComparedPreset[] | null>(null);
  useEffect(() => {
    let live = true;
    setCompared(null);
    if (!path) return;
    invoke<PresetRow[]>("get_als_presets", { paths: parentPath ? [path, parentPath] : [path] })
      .then((rows) => {
        const mine = rows?.find((r) => r.path === path);
        if (!live || !mine?.readable || mine.presets.length === 0) return;
        const theirs = parentPath ? rows.find((r) => r.path === parentPath) : undefined;
        setCompared(compare_presets(mine.presets, theirs?.readable ? theirs.presets : null));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [path, parentPath]);
  if (!compared) return null;
  const parentName = parent?.name ?? t("the parent version");
  const relation = (c: ComparedPreset) => {
    const old = c.parent?.preset_name || t("the parent patch");
    switch (c.relation) {
      case "same":
        return t("Unchanged from {parent}", { parent: parentName });
      case "edited":
        return t("Edited since {parent}", { parent: parentName });
      case "renamed":
        return t("Renamed from {old}", { old });
      case "changed":
        return t("Changed from {old}", { old });
      case "added":
        return t("Not present in {parent}", { parent: parentName });
      default:
        return t("Saved with this version");
    }
  };
  return (
    <details className="reader-sound" open>
      <summary>
        {t("Sound at last save")} · {compared.length}
        {t(" instrument ")}
        {compared.length === 1 ? t("preset") : t("presets")}
      </summary>
      <p className="surface-note">{t("Read from this saved file. Loads between saves are not available.")}</p>
      <ul>
        {compared.map((c, i) => {
          const about = [...new Set([c.preset.plugin_name, c.preset.preset_author, c.preset.preset_bank].map((x) => x?.trim()).filter((x) => !!x))];
          return (
            <li key={i}>
              <span className="reader-track">{c.preset.track_name?.trim() || t("Track unavailable")}</span>{" "}
              <strong>{c.preset.preset_name}</strong> <span className="surface-note">{about.join(" · ")}</span>
              <div className="surface-note">{relation(c)}</div>
            </li>
          );
        })}
      </ul>
    </details>
  );
}
