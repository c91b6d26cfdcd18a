// The printable record: built as React elements, so names from sets and reflections stay text.

import type { Reflection } from "../../../lib/reflections/loader";
import { date_time, time_text, same_day } from "../dates";
import { duration_text } from "../log/periods";
import type { Report } from "../../../lib/report-model";
import { chain_section, document_range, reflections_in, sound_summary, type TimeSection } from "./document";
import { totals, type ExportRecord } from "./records";
import type { ExportSettings } from "./settings";

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const ORDER_LABEL = { version: "Version", track: "Ableton track", device: "Device" } as const;

export interface DocumentInput {
  projectName: string;
  id: string;
  producer: string;
  records: ExportRecord[];
  settings: ExportSettings;
  report: Report;
  reflections: Reflection[];
  time: TimeSection;
}

function Chains({ report, records, settings }: { report: Report; records: ExportRecord[]; settings: ExportSettings }) {
  const c = chain_section(report, records, settings);
  return (
    <section>
      <h2>Device chains</h2>
      <p className="section-note">{c.note}</p>
      {c.empty ? (
        <p>{c.empty}</p>
      ) : (
        <ul className="doc-chains">
          {c.lines.map((l, i) => (
            <li key={i}>
              <strong>{l.track}</strong> {l.devices}
            </li>
          ))}
        </ul>
      )}
      {c.bare.length > 0 && <p>{`No devices on ${c.bare.join(", ")}.`}</p>}
    </section>
  );
}

function Time({ time }: { time: TimeSection }) {
  const { listed } = time;
  return (
    <section>
      <h2>Time and timestamps</h2>
      <dl className="doc-figures">
        <dt>Time logged</dt>
        <dd>{duration_text(time.loggedMs)}</dd>
        <dt>Sessions</dt>
        <dd>{time.sessions.length}</dd>
        <dt>Open for</dt>
        <dd>{duration_text(time.openMs)}</dd>
      </dl>
      {listed.rows.length === 0 ? (
        <p>No sessions in this selection.</p>
      ) : (
        <table>
          <thead>
            <tr>
              <th>Session</th>
              <th>Opened – closed</th>
              <th>Open for</th>
              <th>Worked</th>
            </tr>
          </thead>
          <tbody>
            {listed.rows.map((r) => (
              <tr key={r.sessionId}>
                <td>
                  {time.names.get(r.sessionId) ?? "Untitled set"}
                  {r.sessionId === listed.longest && " · Longest"}
                  {r.live && " · Open now"}
                </td>
                <td>{`${date_time(r.openedAtMs)} – ${r.closedAtMs === null ? "now" : same_day(r.openedAtMs, r.closedAtMs) ? time_text(r.closedAtMs) : date_time(r.closedAtMs)}`}</td>
                <td>{duration_text(r.openMs)}</td>
                <td>{duration_text(r.workedMs)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {listed.hidden > 0 && <p>{`${plural(listed.hidden, "session", "sessions")} under a minute not listed.`}</p>}
      <p>{`First selected edit: ${time.firstEditMs === null ? "None" : date_time(time.firstEditMs)}`}</p>
      <p>{`Last selected edit: ${time.lastEditMs === null ? "None" : date_time(time.lastEditMs)}`}</p>
      <p className="section-note">
        Time logged counts stretches of recorded edits inside each session, split by 15-minute gaps: the same figure as the Log. Track, device and
        evidence filters narrow the edits listed, not the session time. Listening and thinking are not measured; unwatched time is unknown.
      </p>
    </section>
  );
}

export function PrintableDocument({ projectName, id, producer, records, settings, report, reflections, time }: DocumentInput) {
  const sum = totals(records, report);
  const has = (section: string) => settings.sections.includes(section);
  const mine = has("reflections") ? reflections_in(reflections, settings) : [];
  const sound = has("sound") ? sound_summary(records) : [];
  const grouping = settings.order === "chronological" ? "Chronological" : `Grouped by ${ORDER_LABEL[settings.order]}`;
  return (
    <article className="export-document">
      <p className="doc-top">TAVRIN / REPORT</p>
      <h1>{projectName}</h1>
      <p>{`${producer ? `Prepared by ${producer} · ` : ""}Report ${id}`}</p>
      <p>{document_range(time.sessions, records)}</p>
      <p>{`${plural(sum.changeCount, "captured edit", "captured edits")} · ${plural(sum.versionCount, "version", "versions")}`}</p>
      {has("overview") && (
        <section>
          <h2>Overview</h2>
          <p>{`This selection contains ${plural(sum.changeCount, "captured edit", "captured edits")} across ${plural(sum.versionCount, "version", "versions")} and ${plural(sum.deviceCount, "device", "devices")}.`}</p>
          <p className="section-note">This describes Tavrin's record, not every hour of work on the project.</p>
        </section>
      )}
      {has("chains") && <Chains report={report} records={records} settings={settings} />}
      {has("reflections") && (
        <section>
          <h2>My reflections</h2>
          {mine.length === 0 ? (
            <p>No saved reflections match this selection.</p>
          ) : (
            <ul className="doc-reflections">
              {mine.map((r) => (
                <li key={r.id}>
                  <span className="section-note">{date_time(r.createdAtMs)}</span> {r.text}
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
      {has("sound") && (
        <section>
          <h2>Sound summary</h2>
          <p className="section-note">Devices named in selected captured edits. This is not a rating or a claim about unheard audio.</p>
          {sound.length === 0 ? (
            <p>No named devices in this selection.</p>
          ) : (
            <ul>
              {sound.map((d) => (
                <li key={d.device}>{`${d.device} · ${plural(d.edits, "edit", "edits")}`}</li>
              ))}
            </ul>
          )}
        </section>
      )}
      {has("time") && <Time time={time} />}
      {has("evidence") && (
        <section>
          <h2>Captured evidence</h2>
          <p className="section-note">{`${grouping} · ${settings.direction === "newest" ? "Newest first" : "Oldest first"} · ${settings.reading === "net" ? "Net control results" : "Every recorded move"}`}</p>
          {records.length === 0 ? (
            <p>No captured changes match the selected filters.</p>
          ) : (
            <table>
              <thead>
                <tr>
                  <th>When / version</th>
                  <th>Track / device</th>
                  <th>Recorded change</th>
                </tr>
              </thead>
              <tbody>
                {records.map((r) => (
                  <tr key={r.id}>
                    <td>
                      {date_time(r.atMs)}
                      <br />
                      {r.version}
                    </td>
                    <td>
                      {r.track}
                      {r.device && (
                        <>
                          <br />
                          {r.device}
                        </>
                      )}
                    </td>
                    <td>
                      {r.subject}
                      {r.parameter && !r.subject.includes(r.parameter) && (
                        <>
                          <br />
                          {r.parameter}
                        </>
                      )}
                      {r.detail && (
                        <>
                          <br />
                          {r.detail}
                        </>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      )}
      <footer>
        {`Tavrin Studio${id ? ` · Report ${id}` : ""} · Generated ${date_time(Date.now())}${settings.asOfMs !== undefined ? ` · Record as of ${date_time(settings.asOfMs)}` : ""} · Captured evidence, not a measure of total work time`}
      </footer>
    </article>
  );
}
