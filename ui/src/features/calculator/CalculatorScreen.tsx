import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { SurfaceHeader } from "../../components/SurfaceHeader";
import { useT } from "../../lib/i18n";
import { clamp_note, frequency, note_name, octave_of, read_note, MAX_MIDI, MIN_MIDI } from "./notes";
import {
  add_tap,
  copy_value,
  nudge_tempo,
  note_lengths,
  read_tempo,
  tap_estimate,
  tempo_text,
  FEELS,
  type Feel,
  type Reading,
} from "./tempo";
import "./calculator.css";

export const COPY_MESSAGE_MS = 1600;

type Unit = "ms" | "Hz";

// One copy at a time: the message names what was copied (or how to copy it by hand) and clears itself.
function useCopy() {
  const t = useT();
  const [copied, setCopied] = useState<{ id: string; message: string } | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = async (id: string, value: string, unit: Unit) => {
    let message: string;
    try {
      await navigator.clipboard.writeText(value);
      message = t(unit === "ms" ? "Copied {value} ms" : "Copied {value} Hz", { value });
    } catch {
      message = t("Could not copy. Select {value} and copy it by hand.", { value });
      id = "";
    }
    setCopied({ id, message });
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setCopied(null), COPY_MESSAGE_MS);
  };
  return { copied, copy };
}

// A typed value: the text as typed, the last value that read well, and the problem with the text if any.
function useTypedValue(initialText: string, initial: number, read: (text: string) => Reading<number>, show: (v: number) => string) {
  const [text, setText] = useState(initialText);
  const [value, setValue] = useState(initial);
  const [problem, setProblem] = useState<string | null>(null);
  const use = (next: number, shown = show(next)) => {
    setValue(next);
    setText(shown);
    setProblem(null);
  };
  const type = (typed: string) => {
    setText(typed);
    const r = read(typed);
    if (r.ok) {
      setValue(r.value);
      setProblem(null);
    } else setProblem(r.problem);
  };
  return { text, value, problem, use, type };
}

// The field of a tool: Up and Down step by one, by `big` with Shift; its problem is read out with it.
function TypedField({
  id,
  label,
  field,
  big,
  onStep,
  children,
}: {
  id: string;
  label: string;
  field: ReturnType<typeof useTypedValue>;
  big: number;
  onStep: (by: number) => void;
  children: ReactNode;
}) {
  const t = useT();
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    onStep((e.key === "ArrowUp" ? 1 : -1) * (e.shiftKey ? big : 1));
  };
  return (
    <>
      <div className="calc-input-row">
        <label className="calc-field">
          <span>{t(label)}</span>
          <input
            value={field.text}
            onChange={(e) => field.type(e.target.value)}
            onKeyDown={onKey}
            aria-invalid={field.problem !== null}
            aria-describedby={field.problem ? id : undefined}
          />
        </label>
        {children}
      </div>
      {field.problem && (
        <p id={id} className="calc-problem" role="alert">
          {t(field.problem)}
        </p>
      )}
    </>
  );
}

export default function CalculatorScreen() {
  const t = useT();
  const { copied, copy } = useCopy();
  return (
    <div className="surface-body calculator">
      <SurfaceHeader eyebrow="Studio formulas" title="Calculator">
        <p className="surface-note">{t("Type a value and click any result to copy it.")}</p>
      </SurfaceHeader>
      <p className="calc-copied" role="status" aria-live="polite">
        {copied?.message ?? ""}
      </p>
      <div className="calc-tools">
        <TempoTool copiedId={copied?.id ?? null} copy={copy} />
        <NoteTool copiedId={copied?.id ?? null} copy={copy} />
      </div>
    </div>
  );
}

interface ToolProps {
  copiedId: string | null;
  copy: (id: string, value: string, unit: Unit) => void;
}

function TempoTool({ copiedId, copy }: ToolProps) {
  const t = useT();
  const field = useTypedValue("120", 120, read_tempo, tempo_text);
  const tempo = field.value;
  const use = field.use;
  const [feel, setFeel] = useState<Feel>("straight");
  const [taps, setTaps] = useState<number[]>([]);

  const tap = () => {
    const next = add_tap(taps, performance.now());
    setTaps(next);
    const estimate = tap_estimate(next);
    // A tapped tempo is only as exact as the taps: it reads with one decimal.
    if (estimate !== null) use(estimate, estimate.toFixed(1));
  };

  const feelLabel = FEELS.find((f) => f.id === feel)!.label;
  const lengths = note_lengths(tempo, feel);
  return (
    <section className="calc-tool" aria-labelledby="calc-tempo">
      <h2 id="calc-tempo">{t("Tempo to delay time")}</h2>
      <TypedField id="calc-tempo-problem" label="Tempo (BPM)" field={field} big={10} onStep={(by) => use(nudge_tempo(tempo, by))}>
        <button type="button" aria-label={t("Slower by 1 BPM")} title={t("Slower by 1 BPM")} onClick={() => use(nudge_tempo(tempo, -1))}>
          −
        </button>
        <button type="button" aria-label={t("Faster by 1 BPM")} title={t("Faster by 1 BPM")} onClick={() => use(nudge_tempo(tempo, 1))}>
          +
        </button>
        <button type="button" className="calc-tap" onClick={tap}>
          {t("Tap tempo")}
        </button>
      </TypedField>
      <div className="calc-feels" role="radiogroup" aria-label={t("Feel")}>
        {FEELS.map((f) => (
          <button key={f.id} type="button" role="radio" aria-checked={f.id === feel} onClick={() => setFeel(f.id)}>
            {t(f.label)}
          </button>
        ))}
      </div>
      <ul className="calc-grid" aria-label={t("{feel} note lengths at {tempo} BPM", { feel: t(feelLabel), tempo: tempo_text(tempo) })}>
        {lengths.map((l) => {
          const ms = copy_value(l.ms);
          const hz = copy_value(l.hz);
          const [whole, fraction] = l.ms.toFixed(2).split(".");
          const msId = `tempo-${l.label}-ms`;
          const hzId = `tempo-${l.label}-hz`;
          return (
            <li key={l.label} className="calc-tile">
              <span className="calc-tile-label">
                {l.label} <span className="calc-faint">{t(l.name)}</span>
              </span>
              <button
                type="button"
                className="calc-value"
                aria-label={t("Copy {feel} {label} note, {value} milliseconds", { feel: t(feelLabel), label: l.label, value: ms })}
                onClick={() => copy(msId, ms, "ms")}
              >
                <span className="calc-whole">{whole}</span>
                <span className="calc-fraction">.{fraction}</span>
                <span className="calc-unit">{copiedId === msId ? t("Copied") : "ms"}</span>
              </button>
              <button
                type="button"
                className="calc-value calc-hz"
                aria-label={t("Copy {feel} {label} note, {value} hertz", { feel: t(feelLabel), label: l.label, value: hz })}
                onClick={() => copy(hzId, hz, "Hz")}
              >
                {l.hz.toFixed(2)} <span className="calc-unit">{copiedId === hzId ? t("Copied") : "Hz"}</span>
              </button>
            </li>
          );
        })}
      </ul>
      <details className="calc-help">
        <summary>{t("What is this for?")}</summary>
        <p>{t("Delay time: set a delay to a note length so the echoes land on the grid.")}</p>
        <p>{t("Reverb pre-delay: a 1/32 or 1/64 note keeps the dry hit clear before the tail starts.")}</p>
        <p>{t("Compressor release: a release near a 1/8 or 1/16 note lets the compressor breathe with the groove.")}</p>
        <p>{t("LFO rate: use the hertz value to sync a free-running LFO to the song.")}</p>
        <p>{t("Straight is the plain note. Dotted is half as long again. Triplet fits three in the space of two.")}</p>
        <p>{t("The maths: 60000 ÷ BPM = one quarter note in ms. Hz = 1000 ÷ ms.")}</p>
      </details>
    </section>
  );
}

function NoteTool({ copiedId, copy }: ToolProps) {
  const t = useT();
  const field = useTypedValue("A3", 69, read_note, note_name);
  const midi = field.value;
  const use = (next: number) => field.use(clamp_note(next));

  const notes = octave_of(midi);
  return (
    <section className="calc-tool" aria-labelledby="calc-note">
      <h2 id="calc-note">{t("Note to frequency")}</h2>
      <TypedField id="calc-note-problem" label="Note" field={field} big={12} onStep={(by) => use(midi + by)}>
        <button type="button" aria-label={t("Down a semitone")} title={t("Down a semitone")} onClick={() => use(midi - 1)}>
          −
        </button>
        <button type="button" aria-label={t("Up a semitone")} title={t("Up a semitone")} onClick={() => use(midi + 1)}>
          +
        </button>
        <button type="button" disabled={midi - 12 < MIN_MIDI} onClick={() => use(midi - 12)}>
          {t("Octave down")}
        </button>
        <button type="button" disabled={midi + 12 > MAX_MIDI} onClick={() => use(midi + 12)}>
          {t("Octave up")}
        </button>
      </TypedField>
      <p className="calc-faint calc-midi">{t("MIDI note {n}", { n: midi })}</p>
      <ul className="calc-grid" aria-label={t("Notes from {first} to {last}", { first: note_name(notes[0]), last: note_name(notes[notes.length - 1]) })}>
        {notes.map((n) => {
          const name = note_name(n);
          const hz = copy_value(frequency(n));
          const id = `note-${n}`;
          return (
            <li key={n} className={`calc-tile${n === midi ? " current" : ""}`} aria-current={n === midi ? "true" : undefined}>
              <span className="calc-tile-label">{name}</span>
              <button
                type="button"
                className="calc-value"
                aria-label={t("Copy {name}, {value} hertz", { name, value: hz })}
                onClick={() => copy(id, hz, "Hz")}
              >
                {frequency(n).toFixed(2)} <span className="calc-unit">{copiedId === id ? t("Copied") : "Hz"}</span>
              </button>
            </li>
          );
        })}
      </ul>
      <details className="calc-help">
        <summary>{t("What is this for?")}</summary>
        <p>{t("Kick and 808 tuning: tune the body of a kick or the pitch of an 808 to the song's key note.")}</p>
        <p>{t("Filters and EQ: set a cutoff or a boost right on a note so it sits with the music.")}</p>
        <p>
          {t("These match Live's piano roll, where middle C is C3 and A3 is 440 Hz. Some other apps call the same keys C4 and A4.")}
        </p>
        <p>{t("The maths: each semitone up multiplies the frequency by 2^(1/12), counting from A3 = 440 Hz.")}</p>
      </details>
    </section>
  );
}
