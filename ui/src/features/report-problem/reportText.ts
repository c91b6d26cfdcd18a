// The one place that words a problem report: the full text the producer reads (and sends or saves),
// the summary that becomes the inbox's chat message, and the file name. All three come from the same
// report input, so they can never disagree. Pure functions: no state, no commands, no failures.

import type { ErrorLogEntry } from "../../lib/errorLog";
import type { JourneyEntry } from "../../lib/journey";

export interface DiagnosticFacts {
  os: string;
  arch: string;
  library_bytes: number | null;
  backend_log: string[];
}

// The capture counters of `get_bridge_metrics` that a report prints.
export interface CaptureMetrics {
  packets_received?: number;
  malformed_packets?: number;
  dropped_packets?: number;
  protected_dropped?: number;
  oversized_packets?: number;
  events_queued?: number;
  events_persisted?: number;
  events_emitted?: number;
  queue_depth?: number;
  session_discarded?: number;
  panics_recovered?: number;
  last_event_ms?: number | null;
  last_error?: string | null;
}

export interface ReportConnection {
  connected: boolean;
  bridge_version: string | null;
  last_heartbeat_ms: number | null;
}

export interface ReportInput {
  generated_at: number;
  app_version: string | null;
  platform: string | null;
  connection: ReportConnection;
  metrics: CaptureMetrics | null;
  problems: ErrorLogEntry[];
  journey: JourneyEntry[];
  note: string;
  focus_id: string | null;
  facts: DiagnosticFacts | null;
  producer_name: string | null;
  screenshot_attached: boolean;
}

export interface SummaryField {
  name: string;
  value: string;
  inline?: boolean;
}

export interface ReportSummary {
  author: string;
  title: string;
  description: string;
  fields: SummaryField[];
  timestamp: string;
}

// Where times of day are shown; tests fix both, the dialog uses the producer's own.
export interface TimeFormat {
  locale?: string;
  timeZone?: string;
}

const SCREEN_VIEW = "screen_view";
const KEPT_SCREEN_VIEWS = 15;
const SUMMARY_DETAIL_LINES = 6;
const SUMMARY_DETAIL_CHARS = 900;
const OTHER_PROBLEMS_SHOWN = 5;

// ---- formats ----------------------------------------------------------------------------------

export function time_of_day(ms: number, format: TimeFormat = {}): string {
  return new Date(ms).toLocaleTimeString(format.locale, {
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    timeZone: format.timeZone,
  });
}

export function age(from: number | null | undefined, now: number): string {
  if (from === null || from === undefined || !Number.isFinite(from)) return "never";
  const seconds = Math.max(0, Math.round((now - from) / 1000));
  if (seconds < 60) return `${seconds}s ago`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m ago`;
}

export function megabytes(bytes: number): string {
  const mb = bytes / 1_000_000;
  return `${bytes < 10_000_000 ? mb.toFixed(1) : mb.toFixed(0)} MB`;
}

export function capture_health(metrics: CaptureMetrics | null): string {
  if (!metrics) return "Unknown (the backend could not be reached)";
  const counts: [number | undefined, string][] = [
    [metrics.dropped_packets, "dropped packets"],
    [metrics.malformed_packets, "malformed packets"],
    [metrics.oversized_packets, "oversized packets"],
    [metrics.session_discarded, "sessions discarded"],
    [metrics.panics_recovered, "panics recovered"],
  ];
  const troubles = counts.filter(([n]) => !!n).map(([n, label]) => `${n} ${label}`);
  const line = troubles.length > 0 ? troubles.join(" · ") : `Healthy · ${metrics.events_persisted ?? 0} changes saved`;
  return metrics.last_error ? `${line}\nLast backend error: ${metrics.last_error}` : line;
}

// Linux is named as such: without facts a Linux report would otherwise claim Windows.
export function fallback_system_name(user_agent: string | null): string {
  const ua = user_agent ?? "";
  if (/Linux/i.test(ua)) return "Linux";
  if (/Mac/i.test(ua)) return "macOS";
  return "Windows";
}

export function report_file_name(generated_at: number): string {
  const iso = new Date(generated_at).toISOString().replace(/Z$/, "").replace(/[:.]/g, "-");
  return `tavrin-studio-report-${iso}.txt`;
}

// ---- shared pieces ----------------------------------------------------------------------------

export function focused_problem(input: Pick<ReportInput, "problems" | "focus_id">): ErrorLogEntry | null {
  if (input.focus_id === null) return null;
  return input.problems.find((p) => p.id === input.focus_id) ?? null;
}

function trimmed_or(text: string | null, fallback: string): string {
  const t = (text ?? "").trim();
  return t === "" ? fallback : t;
}

function problem_lines(problem: ErrorLogEntry, format: TimeFormat): string[] {
  const lines = [`[${time_of_day(problem.at_ms, format)}] ${problem.scope}: ${problem.message}`];
  if (problem.detail) for (const line of problem.detail.split("\n")) lines.push(`    ${line}`);
  return lines;
}

function detail_text(details: Record<string, unknown>): string {
  return Object.entries(details)
    .map(([key, value]) => `${key}=${typeof value === "string" ? value : JSON.stringify(value)}`)
    .join(", ");
}

// Only the last 15 screen switches; every other step is kept, in stored order.
export function compact_journey(journey: JourneyEntry[]): { kept: JourneyEntry[]; left_out: number } {
  const views = journey.filter((e) => e.name === SCREEN_VIEW).length;
  let to_skip = Math.max(0, views - KEPT_SCREEN_VIEWS);
  const left_out = to_skip;
  const kept = journey.filter((e) => {
    if (e.name !== SCREEN_VIEW || to_skip === 0) return true;
    to_skip -= 1;
    return false;
  });
  return { kept, left_out };
}

// ---- the report text --------------------------------------------------------------------------

export function report_text(input: ReportInput, format: TimeFormat = {}): string {
  const out: string[] = [];
  const iso = new Date(input.generated_at).toISOString();
  out.push("TAVRIN STUDIO — PROBLEM REPORT");
  out.push(`Generated: ${iso.slice(0, 10)} ${iso.slice(11, 19)}`);
  out.push(`Producer: ${trimmed_or(input.producer_name, "(no name given)")}`);
  out.push(`App version: ${input.app_version ?? "unknown"}`);
  if (input.facts) {
    out.push(`OS: ${input.facts.os} · ${input.facts.arch}`);
    out.push(`Library size: ${input.facts.library_bytes === null ? "unknown" : megabytes(input.facts.library_bytes)}`);
  } else {
    out.push(`Platform: ${input.platform ?? "unknown"}`);
  }
  if (input.screenshot_attached) out.push("Screenshot: attached (Tavrin's window when the report was opened)");
  out.push("");

  const focus = focused_problem(input);
  if (focus) out.push("THE PROBLEM BEING REPORTED", ...problem_lines(focus, format), "");

  out.push(`BETA JOURNEY (${input.journey.length})`);
  if (input.journey.length === 0) {
    out.push("(no setup or screen steps recorded)");
  } else {
    const { kept, left_out } = compact_journey(input.journey);
    if (left_out > 0) out.push(`(${left_out} earlier screen switches left out; every setup and update step is kept)`);
    for (const entry of kept) {
      const details = entry.details && Object.keys(entry.details).length > 0 ? ` · ${detail_text(entry.details)}` : "";
      out.push(`[${time_of_day(entry.at_ms, format)}] ${entry.name}${details}`);
    }
  }

  out.push("", "WHAT HAPPENED", trimmed_or(input.note, "(the producer did not add a description)"), "");

  const c = input.connection;
  out.push(
    "ABLETON CONNECTION",
    `Connected: ${c.connected ? "yes" : "no"}`,
    `Bridge version: ${c.bridge_version ?? "unknown"}`,
    `Last heartbeat: ${age(c.last_heartbeat_ms, input.generated_at)}`,
    "",
  );

  out.push("CAPTURE PIPELINE");
  const m = input.metrics;
  if (!m) {
    out.push("(metrics unavailable — the app could not reach the backend)");
  } else {
    const n = (v: number | undefined) => String(v ?? 0);
    out.push(
      `Packets received: ${n(m.packets_received)}`,
      `Malformed packets: ${n(m.malformed_packets)}`,
      `Dropped packets: ${n(m.dropped_packets)} (protected: ${n(m.protected_dropped)})`,
      `Oversized packets: ${n(m.oversized_packets)}`,
      `Events queued / persisted / shown: ${n(m.events_queued)} / ${n(m.events_persisted)} / ${n(m.events_emitted)}`,
      `Queue depth now: ${n(m.queue_depth)}`,
      `Sessions discarded: ${n(m.session_discarded)}`,
      `Panics recovered: ${n(m.panics_recovered)}`,
      `Last event: ${age(m.last_event_ms, input.generated_at)}`,
    );
    if (m.last_error) out.push(`Last backend error: ${m.last_error}`);
  }

  out.push("", `PROBLEMS RECORDED (${input.problems.length})`);
  if (input.problems.length === 0) out.push("(none recorded this session)");
  for (const problem of input.problems) out.push(...problem_lines(problem, format));

  out.push("");
  if (input.facts) {
    const log = input.facts.backend_log;
    out.push(`BACKEND LOG (last ${log.length} lines)`);
    if (log.length === 0) out.push("(the log is empty or could not be read)");
    else out.push(...log);
    out.push("");
  }
  out.push("— end of report —");
  return out.join("\n");
}

// ---- the summary ------------------------------------------------------------------------------

function summary_detail(detail: string): string {
  const lines = detail.split("\n").slice(0, SUMMARY_DETAIL_LINES).join("\n");
  const chars = Array.from(lines);
  const cut = chars.length > SUMMARY_DETAIL_CHARS ? chars.slice(0, SUMMARY_DETAIL_CHARS - 1).join("") + "…" : lines;
  return "```\n" + cut + "\n```";
}

export function report_summary(input: ReportInput, fallback_system: string): ReportSummary {
  const focus = focused_problem(input);
  const newest = input.problems.length > 0 ? input.problems[input.problems.length - 1] : null;
  const headline = focus ?? newest;
  const c = input.connection;
  const fields: SummaryField[] = [];
  if (headline) fields.push({ name: "Where", value: headline.scope, inline: true });
  fields.push({ name: "Tavrin", value: input.app_version ? `v${input.app_version}` : "Unknown version", inline: true });
  fields.push({ name: "System", value: input.facts ? input.facts.os : fallback_system, inline: true });
  fields.push({
    name: "Ableton",
    value: c.connected
      ? `Connected${c.bridge_version ? ` · script ${c.bridge_version}` : ""}`
      : `Not connected · last heard ${age(c.last_heartbeat_ms, input.generated_at)}`,
    inline: true,
  });
  if (input.facts && input.facts.library_bytes !== null)
    fields.push({ name: "Library", value: megabytes(input.facts.library_bytes), inline: true });
  if (headline?.detail) fields.push({ name: "Technical detail", value: summary_detail(headline.detail) });
  fields.push({ name: "Capture", value: capture_health(input.metrics) });
  const others = input.problems.filter((p) => p !== headline);
  if (others.length > 0) {
    const shown = others.slice(-OTHER_PROBLEMS_SHOWN).map((p) => `• ${p.scope}: ${p.message}`);
    if (others.length > OTHER_PROBLEMS_SHOWN) shown.push(`…and ${others.length - OTHER_PROBLEMS_SHOWN} earlier`);
    fields.push({ name: `Other problems this run (${others.length})`, value: shown.join("\n") });
  }
  return {
    author: trimmed_or(input.producer_name, "Unnamed producer"),
    title: focus
      ? focus.message
      : newest
        ? `${newest.message} (latest problem; sent from Report a problem)`
        : "Report with no error on screen",
    description: trimmed_or(input.note, "*No description given.*"),
    fields,
    timestamp: new Date(input.generated_at).toISOString(),
  };
}
