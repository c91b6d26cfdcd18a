// Choosing what the report covers: the scope, the version (cycled) and the session within it.

import { useT } from "../../../lib/i18n";
import type { Sitting } from "../../../lib/takes";
import { date_time } from "../dates";
import { cycle_version, SCOPES, type Scope, type Version } from "../scope";

export const MAX_DOTS = 12;

export function ScopePicker({ scope, onScope }: { scope: Scope; onScope: (s: Scope) => void }) {
  const t = useT();
  return (
    <fieldset className="scope-picker">
      <legend>{t("Report scope")}</legend>
      {SCOPES.map((s) => (
        <label key={s.id} className={`scope-option${s.id === scope ? " current" : ""}`}>
          <input type="radio" name="report-scope" value={s.id} checked={s.id === scope} onChange={() => onScope(s.id)} />
          <span className="scope-label">{t(s.label)}</span>
          <span className="scope-description">{t(s.description)}</span>
        </label>
      ))}
    </fieldset>
  );
}

export function VersionCycler({
  versions,
  current,
  onPick,
}: {
  versions: Version[];
  current: Version | undefined;
  onPick: (v: Version) => void;
}) {
  const t = useT();
  const n = versions.length;
  const at = current ? versions.findIndex((v) => v.id === current.id) : -1;
  const step = (d: 1 | -1) => {
    const next = cycle_version(versions, current, d);
    if (next) onPick(next);
  };
  const position = t("Version {i} of {n}", { i: at + 1, n });
  return (
    <div className="version-cycler" role="group" aria-label={t("Version")}>
      <span className="control-label">{t("Version")}</span>
      <button type="button" aria-label={t("Previous version")} title={t("Previous version")} disabled={n < 2} onClick={() => step(-1)}>
        ‹
      </button>
      <span className="version-name">{current?.name ?? t("No version")}</span>
      <button type="button" aria-label={t("Next version")} title={t("Next version")} disabled={n < 2} onClick={() => step(1)}>
        ›
      </button>
      {n > 0 &&
        (n <= MAX_DOTS ? (
          <span className="version-dots" role="img" aria-label={position} title={position}>
            {versions.map((v, i) => (
              <span key={v.id} className={`version-dot${i === at ? " current" : ""}`} />
            ))}
          </span>
        ) : (
          <span className="version-rail" role="img" aria-label={position} title={position}>
            <span className="version-rail-mark" style={{ left: `${n > 1 ? (Math.max(0, at) / (n - 1)) * 100 : 0}%` }} />
          </span>
        ))}
    </div>
  );
}

export function SessionList({
  sittings,
  current,
  onPick,
}: {
  sittings: Sitting[];
  current: Sitting | undefined;
  onPick: (s: Sitting) => void;
}) {
  const t = useT();
  if (sittings.length === 0) return null;
  return (
    <label className="session-list">
      <span className="control-label">{t("Session")}</span>
      <select
        value={current?.id ?? ""}
        onChange={(e) => {
          const s = sittings.find((x) => x.id === e.target.value);
          if (s) onPick(s);
        }}
      >
        {!current && <option value="">—</option>}
        {[...sittings].reverse().map((s) => (
          <option key={s.id} value={s.id}>
            {date_time(s.start_ms)}
          </option>
        ))}
      </select>
    </label>
  );
}
