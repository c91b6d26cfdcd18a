// One real mix read through the bridge: measured, then drawn as the envelope view and the bar form.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../../lib/bridge";
import { longClock } from "../../../lib/release";
import { isMeasuredPeak, mixFieldsFromMeasurement, measureBytes } from "../analysis";
import type { MeasuredFields } from "../analysis/mixFields";
import { MixWaveform } from "../waveform/MixWaveform";

const fixed = (v: number | null | undefined, digits = 1) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(digits) : "—");

export function MixPart({ path }: { path: string }) {
  const [fields, setFields] = useState<MeasuredFields | null>(null);
  const [error, setError] = useState("");
  const [progress, setProgress] = useState(0);
  const readBytes = useCallback(async () => new Uint8Array(await invoke<ArrayBuffer>("read_organizer_audio", { path })), [path]);

  useEffect(() => {
    const started = performance.now();
    readBytes()
      .then(async (bytes) => {
        const read = performance.now();
        const measured = mixFieldsFromMeasurement(await measureBytes(bytes));
        Object.assign(window, { harnessMeasurement: { ...measured, readMs: read - started, measureMs: performance.now() - read } });
        setFields(measured);
      })
      .catch((e) => setError(String(e)));
  }, [readBytes]);

  if (error) return <p role="alert">{error}</p>;
  if (!fields) return <p>Measuring…</p>;
  return (
    <section className="harness-mix" style={{ padding: 24, display: "grid", gap: 16, color: "var(--paper)" }}>
      <dl style={{ display: "flex", gap: 24, margin: 0, fontFamily: "var(--font-mono)" }}>
        <div>LUFS {fixed(fields.integratedLufs)}</div>
        <div>LRA {fixed(fields.dynamicRangeLu)}</div>
        <div>dBTP {isMeasuredPeak(fields.peakDb) ? fields.peakDb.toFixed(1) : "—"}</div>
        <div>{longClock(fields.durationSec)}</div>
      </dl>
      <MixWaveform
        {...fields}
        progress={progress}
        onSeek={setProgress}
        durationSec={fields.durationSec}
        detailKey={path}
        loadAudio={readBytes}
        sampleRate={fields.sampleRate}
        markers={[{ id: "c1", fraction: 0.3, emphasis: 0.5 }]}
      />
      <MixWaveform {...fields} variant="bars" progress={progress} durationSec={fields.durationSec} />
    </section>
  );
}
