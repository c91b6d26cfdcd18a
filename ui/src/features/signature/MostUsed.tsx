import { useCallback, useEffect, useMemo, useState } from "react";
import { EmptyState } from "../../components/EmptyState";
import { FailureNotice } from "../../components/FailureNotice";
import { Spinner } from "../../components/Spinner";
import { SurfaceHeader } from "../../components/SurfaceHeader";
import { invoke, is_desktop } from "../../lib/bridge";
import { build_failure, failure_text } from "../../lib/errors";
import { error_log } from "../../lib/errorLog";
import { useT } from "../../lib/i18n";
import { opened_rack } from "./chains";
import { ChainView } from "./ChainView";
import { Icon } from "./Icon";
import { instrument_maker, plugin_maker } from "./names";
import {
  consistency_problems,
  rank_rows,
  CONSISTENCY_MESSAGE,
  CONSISTENCY_SCOPE,
  type ChainExtra,
  type Entry,
  type InstrumentExtra,
  type PresetExtra,
  type ProjectRef,
  type Ranking,
} from "./ranking";
import { check_reply, type SignatureRow } from "./reply";
import { count_text, projects_word, SECTIONS, SHOWN_ROWS, type SectionSpec } from "./sections";
import "./signature.css";

export interface MostUsedProps {
  onOpenProject: (projectId: string) => void;
  load?: () => Promise<unknown>;
  desktop?: boolean;
  fallback?: () => SignatureRow[];
}

const get_signature = () => invoke<unknown>("get_signature");

// Ranks the sounds of the newest saved set of every project; the core only reads the sets.
export function MostUsed({ onOpenProject, load = get_signature, desktop = is_desktop(), fallback }: MostUsedProps) {
  const t = useT();
  const [rows, setRows] = useState<SignatureRow[]>([]);
  const [reading, setReading] = useState(desktop);
  const [error, setError] = useState<string | null>(null);
  const [setAside, setSetAside] = useState<string[]>([]);
  const [sample, setSample] = useState(false);
  const [readOnce, setReadOnce] = useState(false);

  const read = useCallback(async () => {
    setReading(true);
    setError(null);
    try {
      const checked = check_reply(await load());
      if (fallback && !checked.rows.some((r) => r.status === "read")) {
        setRows(fallback());
        setSetAside([]);
        setSample(true);
      } else {
        setRows(checked.rows);
        setSetAside(checked.notes);
        setSample(false);
      }
      setReadOnce(true);
    } catch (failure) {
      if (fallback) {
        setRows(fallback());
        setSetAside([]);
        setSample(true);
        setReadOnce(true);
      } else {
        setError(failure_text(failure));
      }
    } finally {
      setReading(false);
    }
  }, [load, fallback]);

  useEffect(() => {
    if (desktop) void read();
    // Read once on arrival; later reads come from the buttons.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [desktop]);

  const ranking = useMemo(() => rank_rows(rows), [rows]);
  useEffect(() => {
    const problems = consistency_problems(ranking);
    if (problems.length > 0) error_log.record(CONSISTENCY_SCOPE, CONSISTENCY_MESSAGE, problems.join("\n"));
  }, [ranking]);

  const shown = ranking.read.length > 0;
  const anything = rows.length > 0 || setAside.length > 0;
  const header = (
    <SurfaceHeader
      eyebrow="Most Used"
      title="Your most used sounds across projects"
      help="signature"
      actions={
        desktop && (
          <button type="button" onClick={() => void read()} disabled={reading}>
            {t("Read again")}
          </button>
        )
      }
    >
      <p className="surface-note">
        {sample
          ? t("A sample, so the tour has something to show. Your own saved sets replace it once Tavrin can read them.")
          : t("Based on the latest saved sets Tavrin could read.")}
      </p>
    </SurfaceHeader>
  );

  if (!desktop) {
    return (
      <div className="surface-body most-used">
        {header}
        <EmptyState
          title="Most Used needs saved Ableton sets"
          body="Open Tavrin's desktop app to read the newest saved .als file in each project."
        />
      </div>
    );
  }

  return (
    <div className="surface-body most-used">
      {header}
      {reading && (
        <p className="su-status" role="status">
          <Spinner />{" "}
          {shown ? t("Reading your projects again…") : t("Reading the newest saved set of every project…")}
        </p>
      )}
      {error !== null && (
        <FailureNotice
          failure={build_failure(
            "Couldn't read your projects",
            error,
            shown
              ? "Your sets are untouched. What's shown is from the last successful read."
              : "Your sets are untouched. Try again; if it keeps failing, report it with the detail below.",
          )}
          onDismiss={() => setError(null)}
          action={{ label: "Try again", run: () => void read() }}
        />
      )}
      {readOnce && !shown && !anything && (
        <EmptyState
          title="No saved sets to read yet"
          body="Connect a project folder in Projects. Once Tavrin knows a project's .als files, the newest one is read here."
        />
      )}
      {readOnce && !shown && anything && (
        <EmptyState
          title="None of your sets could be read"
          body="Tavrin knows your projects, but couldn't read a saved set from any of them. The reasons are below."
        />
      )}
      {shown && <MostCommon ranking={ranking} />}
      {shown && SECTIONS.map((spec) => <RankedSection key={spec.category} spec={spec} ranking={ranking} onOpenProject={onOpenProject} />)}
      {(shown || anything) && <Gaps ranking={ranking} setAside={setAside} onOpenProject={onOpenProject} />}
    </div>
  );
}

function Count({ projects, uses, total, unit }: { projects: number; uses: number; total: number; unit?: string }) {
  const c = count_text(projects, uses, total, unit);
  return (
    <span className="su-count" role="img" aria-label={c.accessible}>
      <span className="su-count-figure" aria-hidden="true">
        {projects}/{total}
      </span>
      <span className="su-bar" aria-hidden="true">
        <span style={{ width: `${Math.round(c.share * 100)}%` }} />
      </span>
      <span className="su-count-label" aria-hidden="true">
        {c.label}
      </span>
    </span>
  );
}

function MostCommon({ ranking }: { ranking: Ranking }) {
  const t = useT();
  const total = ranking.read.length;
  const instrument = ranking.instruments[0] as Entry<InstrumentExtra> | undefined;
  const preset = ranking.presets[0] as Entry<PresetExtra> | undefined;
  const master = ranking.masterChains[0] as Entry<ChainExtra> | undefined;
  const plugin = ranking.plugins.find(
    (p) => !instrument || (p.key !== instrument.key && p.label.trim().toLowerCase() !== instrument.label.trim().toLowerCase()),
  );
  const masterRacks = master?.extra.devices.filter(opened_rack).map((d) => d.name) ?? [];
  const items: { title: string; entry?: Entry; text?: string; note?: string | null }[] = [
    { title: "Instrument", entry: instrument, note: instrument && instrument_maker(instrument.label, instrument.extra.kind) },
    { title: "Preset", entry: preset, note: preset?.extra.instrument },
    { title: "Kick", entry: ranking.kicks[0] },
    { title: "Snare", entry: ranking.snares[0] },
    { title: "Sample", entry: ranking.samples[0] },
    { title: "Effect chain", entry: ranking.effectChains[0] },
    {
      title: "Master chain",
      entry: master,
      note: masterRacks.length > 0 ? t("Saved in {names}", { names: masterRacks.join(", ") }) : null,
    },
    { title: "Plugin", entry: plugin, note: plugin && plugin_maker(plugin.label) },
  ];
  return (
    <section className="su-common" aria-labelledby="su-common-title">
      <h2 id="su-common-title">{t("Most common")}</h2>
      <dl className="su-common-grid">
        {items.map(({ title, entry, note }) => (
          <div key={title} className="su-common-item">
            <dt>{t(title)}</dt>
            {entry ? (
              <dd>
                <span className="su-common-name">{entry.label}</span>
                {note && <span className="su-faint">{note}</span>}
                <Count projects={entry.projects.length} uses={entry.projects.length} total={total} />
              </dd>
            ) : (
              <dd className="su-faint">{t("None found")}</dd>
            )}
          </div>
        ))}
      </dl>
    </section>
  );
}

function RankedSection({
  spec,
  ranking,
  onOpenProject,
}: {
  spec: SectionSpec;
  ranking: Ranking;
  onOpenProject: (id: string) => void;
}) {
  const t = useT();
  const [all, setAll] = useState(false);
  const entries = ranking[spec.category] as Entry[];
  const visible = all ? entries : entries.slice(0, SHOWN_ROWS);
  const id = `su-${spec.category}`;
  return (
    <section className="su-section" aria-labelledby={id}>
      <h2 id={id}>{t(spec.title)}</h2>
      <p className="section-note">{t(spec.hint)}</p>
      {entries.length === 0 ? (
        <p className="su-faint">{t(spec.empty)}</p>
      ) : (
        <ol className="su-rows">
          {visible.map((e, i) => (
            <Row key={e.key} rank={i + 1} entry={e} spec={spec} total={ranking.read.length} onOpenProject={onOpenProject} />
          ))}
        </ol>
      )}
      {entries.length > SHOWN_ROWS && (
        <button type="button" className="su-more" onClick={() => setAll((a) => !a)}>
          {all ? t("Show top {n}", { n: SHOWN_ROWS }) : t("Show all {n}", { n: entries.length })}
        </button>
      )}
    </section>
  );
}

function Row({
  rank,
  entry,
  spec,
  total,
  onOpenProject,
}: {
  rank: number;
  entry: Entry;
  spec: SectionSpec;
  total: number;
  onOpenProject: (id: string) => void;
}) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const file = spec.file?.(entry);
  const detail = spec.detail(entry);
  return (
    <li className="su-row">
      <div className="su-row-main">
        <span className="su-rank">{rank}</span>
        {spec.chain ? <span aria-hidden="true" /> : <Icon name={spec.icon(entry)} />}
        <div className="su-row-text">
          {spec.chain ? (
            <ChainView devices={(entry as Entry<ChainExtra>).extra.devices} />
          ) : (
            <span className="su-row-name">{entry.label}</span>
          )}
          {detail && <span className="su-faint">{detail}</span>}
        </div>
        <Count projects={entry.projects.length} uses={entry.uses} total={total} unit={spec.unit} />
        <button
          type="button"
          className="su-toggle"
          aria-expanded={open}
          aria-label={t("{action} where {label} is used", { action: open ? t("Hide") : t("Show"), label: entry.label })}
          onClick={() => setOpen((o) => !o)}
        >
          {open ? t("Hide details") : t("Show details")}
        </button>
      </div>
      {open && (
        <div className="su-row-details">
          {file && (
            <p className="su-file">
              <span className="su-faint">{t("File")}</span> <code>{file}</code>
            </p>
          )}
          <ProjectButtons label={t("Projects using {label}", { label: entry.label })} projects={entry.projects} onOpenProject={onOpenProject} />
        </div>
      )}
    </li>
  );
}

function ProjectButtons({
  label,
  projects,
  onOpenProject,
}: {
  label: string;
  projects: ProjectRef[];
  onOpenProject: (id: string) => void;
}) {
  return (
    <ul className="su-projects" aria-label={label}>
      {projects.map((p) => (
        <li key={p.id}>
          <button type="button" onClick={() => onOpenProject(p.id)}>
            {p.name === "" ? "Untitled project" : p.name}
          </button>
        </li>
      ))}
    </ul>
  );
}

function Gaps({
  ranking,
  setAside,
  onOpenProject,
}: {
  ranking: Ranking;
  setAside: string[];
  onOpenProject: (id: string) => void;
}) {
  const t = useT();
  if (setAside.length === 0 && ranking.unreadable.length === 0 && ranking.missing.length === 0) return null;
  const n = setAside.length;
  return (
    <section className="su-gaps" aria-label={t("Projects Tavrin couldn't count")}>
      {n > 0 && (
        <details className="su-gap">
          <summary>
            {`${n} ${projects_word(n)} set aside because ${n === 1 ? "its" : "their"} data didn't add up`}
          </summary>
          <ul>
            {setAside.map((note, i) => (
              <li key={i}>{note}</li>
            ))}
          </ul>
        </details>
      )}
      {ranking.unreadable.length > 0 && (
        <div className="su-gap">
          <h3>{`${ranking.unreadable.length} ${projects_word(ranking.unreadable.length)} couldn't be read`}</h3>
          <p className="section-note">{t("The newest set was open mid-save, damaged, or too large to read.")}</p>
          <ProjectButtons label={t("Projects that couldn't be read")} projects={ranking.unreadable} onOpenProject={onOpenProject} />
        </div>
      )}
      {ranking.missing.length > 0 && (
        <div className="su-gap">
          <h3>{`${ranking.missing.length} ${projects_word(ranking.missing.length)} with no set on disk`}</h3>
          <p className="section-note">
            {t("Tavrin knows these projects, but none of their .als files are where they were. Relink them from Projects.")}
          </p>
          <ProjectButtons label={t("Projects with no set on disk")} projects={ranking.missing} onOpenProject={onOpenProject} />
        </div>
      )}
    </section>
  );
}
