// A mix's measurements: the facts, "Mastering details", the streaming estimate, and the track's
// "Mix profile" comparing its mixes.
import type { OrganizerBounce } from "../../../lib/organizer";
import { useT } from "../../../lib/i18n";
import { shortClock, versionLetter } from "../../../lib/release";
import { isMeasuredPeak } from "../analysis";
import { masteringFlags, meterFill, mixFacts, producerDynamicRangeDb, signed, spotifyNormalPreview } from "./mixModel";

const finite = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);

export function MixFacts({ mix }: { mix: OrganizerBounce }) {
  const t = useT();
  const added = new Date(mix.added_at_ms).toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" });
  return (
    <dl className="mix-facts">
      {mixFacts(mix).map((fact) => (
        <div key={fact.label} className={fact.empty ? "mix-fact empty" : "mix-fact"}>
          <dt>
            {t(fact.label)}
            {fact.tag && <abbr className="mix-fact-tag">{fact.tag}</abbr>}
          </dt>
          <dd>{fact.value === "Too short for LRA" ? t(fact.value) : fact.value}</dd>
        </div>
      ))}
      <div className="mix-fact" title={t("Added {date}", { date: added })}>
        <dt>{t("Added")}</dt>
        <dd>{added}</dd>
      </div>
    </dl>
  );
}

export function MasteringDetails({ mix }: { mix: OrganizerBounce }) {
  const t = useT();
  const flags = masteringFlags(mix);
  const unavailable = t("Unavailable");
  const lufsAt = (v: number | null | undefined, at: number | null | undefined) =>
    finite(v) ? `${v.toFixed(1)} LUFS${finite(at) ? ` ${t("at")} ${shortClock(at)}` : ""}` : unavailable;
  const seconds = (v: number | null | undefined) => (finite(v) ? `${v.toFixed(2)} s` : unavailable);
  const balance = (v: number | null | undefined) =>
    finite(v) ? `${signed(v)} dB${v > 0 ? " L" : v < 0 ? " R" : ""}` : unavailable;
  const rows: [string, string][] = [
    ["Max momentary", lufsAt(mix.maxMomentaryLufs, mix.maxMomentaryTimeSec)],
    ["Max short-term", lufsAt(mix.maxShortTermLufs, mix.maxShortTermTimeSec)],
    ["Sample peak", finite(mix.samplePeakDb) ? `${signed(mix.samplePeakDb)} dBFS` : unavailable],
    ["Full-scale samples", finite(mix.clippedSampleCount) ? mix.clippedSampleCount.toLocaleString() : unavailable],
    ["DC offset", finite(mix.dcOffsetDb) ? `${signed(mix.dcOffsetDb)} dBFS` : unavailable],
    ["Stereo correlation", finite(mix.stereoCorrelation) ? mix.stereoCorrelation.toFixed(3) : unavailable],
    ["L/R balance", balance(mix.stereoBalanceDb)],
    ["Source depth", finite(mix.bitDepth) ? `${mix.bitDepth}-bit` : unavailable],
    ["Leading below -60 dBFS", seconds(mix.leadingSilenceSec)],
    ["Trailing below -60 dBFS", seconds(mix.trailingSilenceSec)],
  ];
  const summary = flags.length ? ` · ${flags.length} ${flags.length === 1 ? t("item") : t("items")} ${t("to review")}` : "";
  return (
    <details className="mix-details">
      <summary>
        {t("Mastering details")}
        {summary}
      </summary>
      {flags.length > 0 && (
        <ul className="mix-flags">
          {flags.map((flag) => (
            <li key={flag.text} className={`mix-flag ${flag.severity}`}>
              {t(flag.text)}
            </li>
          ))}
        </ul>
      )}
      <dl className="mix-detail-rows">
        {rows.map(([label, value]) => (
          <div key={label}>
            <dt>{t(label)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
    </details>
  );
}

export function SpotifyEstimate({ mix }: { mix: OrganizerBounce }) {
  const t = useT();
  const preview = mix.peakKind === "true" && isMeasuredPeak(mix.peakDb) ? spotifyNormalPreview(mix.integratedLufs, mix.peakDb) : null;
  return (
    <section className="mix-estimate" aria-label={t("Spotify Normal estimate")}>
      <h4>{t("Spotify Normal estimate")}</h4>
      {preview ? (
        <dl className="mix-detail-rows">
          <div>
            <dt>{t("Playback gain")}</dt>
            <dd>{signed(preview.appliedGainDb)} dB</dd>
          </div>
          <div>
            <dt>{t("Estimated loudness")}</dt>
            <dd>{preview.estimatedLufs.toFixed(1)} LUFS</dd>
          </div>
          <div>
            <dt>{t("Estimated true peak")}</dt>
            <dd>{signed(preview.estimatedTruePeakDb)} dBTP</dd>
          </div>
          <div>
            <dt>{t("Gain limited by headroom")}</dt>
            <dd>{preview.headroomLimited ? t("Yes") : t("No")}</dd>
          </div>
        </dl>
      ) : (
        <p>{t("Unavailable until integrated loudness and true peak are measured.")}</p>
      )}
      <p className="mix-note">{t("Playback-policy estimate, not a measured property of the source or a delivery guarantee.")}</p>
    </section>
  );
}

function Meter({ label, value, low, high }: { label: string; value: number | null | undefined; low: number; high: number }) {
  const fill = meterFill(value, low, high);
  return (
    <div className="mix-meter" title={label}>
      <span className="mix-meter-label">{label}</span>
      <span className="mix-meter-track">{fill !== null && <span className="mix-meter-fill" style={{ width: `${fill}%` }} />}</span>
    </div>
  );
}

export function MixProfile({ mixes, finalId }: { mixes: OrganizerBounce[]; finalId: string | null }) {
  const t = useT();
  return (
    <section className="mix-profile" aria-label={t("Mix profile")}>
      <h4>{t("Mix profile")}</h4>
      <p className="mix-note">{t("Level, peak, and dynamics across mixes")}</p>
      {mixes.map((mix, i) => (
        <div key={mix.id} className="mix-profile-row">
          <span className="mix-letter">{versionLetter(i)}</span>
          {mix.id === finalId && <span className="mix-final">{t("Final")}</span>}
          <Meter label={t("Integrated loudness")} value={mix.integratedLufs} low={-24} high={-6} />
          <Meter
            label={mix.peakKind === "true" ? t("True peak") : t("Sample peak")}
            value={isMeasuredPeak(mix.peakDb) ? mix.peakDb : null}
            low={-6}
            high={0}
          />
          <Meter label={t("Dynamics (peak-to-loudness ratio)")} value={producerDynamicRangeDb(mix.integratedLufs, mix.peakDb)} low={0} high={20} />
        </div>
      ))}
    </section>
  );
}
