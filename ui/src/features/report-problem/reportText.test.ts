import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { ErrorLogEntry } from "../../lib/errorLog";
import type { JourneyEntry } from "../../lib/journey";
import {
  age,
  capture_health,
  fallback_system_name,
  megabytes,
  report_file_name,
  report_summary,
  report_text,
  type CaptureMetrics,
  type ReportInput,
} from "./reportText";

const FORMAT = { locale: "en-GB", timeZone: "UTC" };
const T0 = Date.UTC(2025, 0, 2, 3, 4, 5, 678);

const problem = (id: string, at_s: number, scope: string, message: string, detail?: string): ErrorLogEntry =>
  detail === undefined ? { id, at_ms: T0 - at_s * 1000, scope, message } : { id, at_ms: T0 - at_s * 1000, scope, message, detail };

const QUIET_METRICS: CaptureMetrics = {
  packets_received: 1200,
  malformed_packets: 0,
  dropped_packets: 0,
  protected_dropped: 0,
  oversized_packets: 0,
  events_queued: 1180,
  events_persisted: 1175,
  events_emitted: 1170,
  queue_depth: 5,
  session_discarded: 0,
  panics_recovered: 0,
  last_event_ms: T0 - 4000,
  last_error: null,
};

function base(over: Partial<ReportInput> = {}): ReportInput {
  return {
    generated_at: T0,
    app_version: "1.1.1",
    platform: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15",
    connection: { connected: true, bridge_version: "2.4.0", last_heartbeat_ms: T0 - 900 },
    metrics: QUIET_METRICS,
    problems: [],
    journey: [],
    note: "",
    focus_id: null,
    facts: { os: "Debian GNU/Linux 12 (bookworm)", arch: "x86_64", library_bytes: 4_200_000, backend_log: [] },
    producer_name: "Ann",
    screenshot_attached: false,
    ...over,
  };
}

function journey(): JourneyEntry[] {
  const entries: JourneyEntry[] = [];
  let at = T0 - 3600_000;
  const step = (name: string, details?: Record<string, unknown>) => {
    at += 60_000;
    entries.push(details ? { at_ms: at, name, details } : { at_ms: at, name });
  };
  step("setup_started");
  step("setup_folder_chosen", { kind: "user_library", found: true });
  step("setup_install_started");
  for (let i = 0; i < 20; i++) step("screen_view", { screen: i % 2 ? "projects" : "timeline" });
  step("setup_install_done", { attempts: 1 });
  for (let i = 0; i < 20; i++) step("screen_view", { screen: `s${i}` });
  step("update_available", { version: "1.2.0" });
  return entries;
}

// Golden texts sit beside this file; TAVRIN_UPDATE_GOLDEN=1 writes them anew for review.
function golden(name: string, text: string) {
  const path = join(process.cwd(), "src/features/report-problem", name);
  if (process.env.TAVRIN_UPDATE_GOLDEN === "1") writeFileSync(path, text);
  expect(text).toBe(readFileSync(path, "utf8"));
}

describe("report text", () => {
  it("prints a full report exactly", () => {
    const problems = [
      problem("e1", 300, "Projects", "Tavrin couldn't load the projects"),
      problem("e2", 120, "Timeline", "Tavrin couldn't add the version", "[EXPORT_WRITE] Saving the file\n  at step 2\ncaused by: disk full"),
      problem("e3", 30, "Settings", "Tavrin couldn't save the setting"),
    ];
    const input = base({
      problems,
      focus_id: "e2",
      journey: journey(),
      note: "  I clicked Add version and a red message appeared.  ",
      screenshot_attached: true,
      metrics: { ...QUIET_METRICS, dropped_packets: 2, protected_dropped: 1, last_error: "queue full" },
      facts: {
        os: "Debian GNU/Linux 12 (bookworm)",
        arch: "x86_64",
        library_bytes: 12_345_678,
        backend_log: ["[info] started", "[warn] opened ~/Music/a.als"],
      },
    });
    golden("golden-full.txt", report_text(input, FORMAT));
  });

  it("prints a report without facts or metrics exactly", () => {
    const input = base({ facts: null, metrics: null, app_version: null, producer_name: "  ", connection: { connected: false, bridge_version: null, last_heartbeat_ms: null } });
    const text = report_text(input, FORMAT);
    golden("golden-bare.txt", text);
    expect(text).not.toContain("BACKEND LOG");
    expect(report_summary(input, fallback_system_name(input.platform)).fields.find((f) => f.name === "System")?.value).toBe("Linux");
  });

  it("compacts the journey for the report only", () => {
    const entries = journey();
    const before = JSON.stringify(entries);
    const text = report_text(base({ journey: entries }), FORMAT);
    expect(text).toContain("BETA JOURNEY (45)");
    expect(text).toContain("(25 earlier screen switches left out; every setup and update step is kept)");
    expect(text.match(/\] screen_view/g)).toHaveLength(15);
    expect(JSON.stringify(entries)).toBe(before);
  });

  it("words note and name fallbacks and prints a long detail whole", () => {
    const detail = Array.from({ length: 10 }, (_, i) => `line ${i + 1}`).join("\n");
    const input = base({ note: " \n ", producer_name: "", problems: [problem("e1", 5, "Setup", "Failed", detail)] });
    const text = report_text(input, FORMAT);
    expect(text).toContain("\nWHAT HAPPENED\n(the producer did not add a description)\n");
    expect(text).toContain("Producer: (no name given)");
    expect(text).toContain("    line 10");
    const summary = report_summary(input, "Linux");
    expect(summary.description).toBe("*No description given.*");
    expect(summary.author).toBe("Unnamed producer");
    expect(summary.fields.find((f) => f.name === "Technical detail")?.value).toBe(
      "```\n" + detail.split("\n").slice(0, 6).join("\n") + "\n```",
    );
  });
});

describe("summary", () => {
  const three = [problem("a", 30, "Projects", "First"), problem("b", 20, "Timeline", "Second", "trace"), problem("c", 10, "Settings", "Third")];
  const cases: { name: string; problems: ErrorLogEntry[]; focus: string | null; title: string; where?: string; detail: boolean; others?: string }[] = [
    { name: "focus", problems: three, focus: "b", title: "Second", where: "Timeline", detail: true, others: "• Projects: First\n• Settings: Third" },
    { name: "newest without focus", problems: three, focus: null, title: "Third (latest problem; sent from Report a problem)", where: "Settings", detail: false, others: "• Projects: First\n• Timeline: Second" },
    { name: "a cleared focus counts as none", problems: three, focus: "gone", title: "Third (latest problem; sent from Report a problem)", where: "Settings", detail: false, others: "• Projects: First\n• Timeline: Second" },
    { name: "no problem", problems: [], focus: null, title: "Report with no error on screen", detail: false },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const input = base({ problems: c.problems, focus_id: c.focus });
      const summary = report_summary(input, "Linux");
      const field = (name: string) => summary.fields.find((f) => f.name.startsWith(name));
      expect(summary.title).toBe(c.title);
      expect(field("Where")?.value).toBe(c.where);
      expect(field("Technical detail") !== undefined).toBe(c.detail);
      expect(field("Other problems this run")?.value).toBe(c.others);
      const text = report_text(input, FORMAT);
      expect(text.includes("THE PROBLEM BEING REPORTED")).toBe(c.focus === "b");
      if (c.problems.length === 0) expect(text).toContain("PROBLEMS RECORDED (0)\n(none recorded this session)");
    });
  }

  it("lists the newest five other problems, oldest first, then how many earlier", () => {
    const problems = Array.from({ length: 9 }, (_, i) => problem(`p${i}`, 100 - i, "Projects", `Problem ${i}`));
    const summary = report_summary(base({ problems }), "Linux");
    const other = summary.fields.find((f) => f.name.startsWith("Other problems"))!;
    expect(other.name).toBe("Other problems this run (8)");
    expect(other.value).toBe(["• Projects: Problem 3", "• Projects: Problem 4", "• Projects: Problem 5", "• Projects: Problem 6", "• Projects: Problem 7", "…and 3 earlier"].join("\n"));
  });

  it("keeps the field order, inline flags and timestamp", () => {
    const summary = report_summary(base({ problems: [problem("a", 1, "Setup", "Broke", "x")] }), "Linux");
    expect(summary.fields.map((f) => [f.name, f.inline === true])).toEqual([
      ["Where", true],
      ["Tavrin", true],
      ["System", true],
      ["Ableton", true],
      ["Library", true],
      ["Technical detail", false],
      ["Capture", false],
    ]);
    expect(summary.fields[1].value).toBe("v1.1.1");
    expect(summary.fields[3].value).toBe("Connected · script 2.4.0");
    expect(summary.timestamp).toBe("2025-01-02T03:04:05.678Z");
  });

  it("cuts a long detail to 900 characters", () => {
    const detail = "é".repeat(1000);
    const value = report_summary(base({ problems: [problem("a", 1, "Setup", "Broke", detail)] }), "Linux").fields.find(
      (f) => f.name === "Technical detail",
    )!.value;
    expect(value).toBe("```\n" + "é".repeat(899) + "…\n```");
  });

  it("leaves out the library field when the size is unknown", () => {
    const input = base({ facts: { os: "X", arch: "y", library_bytes: null, backend_log: [] } });
    expect(report_summary(input, "Linux").fields.some((f) => f.name === "Library")).toBe(false);
    expect(report_text(input, FORMAT)).toContain("Library size: unknown");
  });
});

describe("formats", () => {
  it.each([
    [59.4, "59s ago"],
    [59.6, "1m ago"],
    [3725, "1h 2m ago"],
    [-5, "0s ago"],
  ])("age of %s seconds", (seconds, text) => {
    expect(age(T0 - seconds * 1000, T0)).toBe(text);
  });
  it("age without a time", () => {
    expect(age(null, T0)).toBe("never");
    expect(age(Number.NaN, T0)).toBe("never");
  });
  it.each([
    [9_999_999, "10.0 MB"],
    [10_000_000, "10 MB"],
    [4_200_000, "4.2 MB"],
    [12_345_678, "12 MB"],
  ])("megabytes of %s", (bytes, text) => {
    expect(megabytes(bytes)).toBe(text);
  });
  it("capture health", () => {
    expect(capture_health(QUIET_METRICS)).toBe("Healthy · 1175 changes saved");
    expect(capture_health({ ...QUIET_METRICS, dropped_packets: 2, malformed_packets: 1 })).toBe("2 dropped packets · 1 malformed packets");
    expect(capture_health({ ...QUIET_METRICS, last_error: "boom" })).toBe("Healthy · 1175 changes saved\nLast backend error: boom");
    expect(capture_health(null)).toBe("Unknown (the backend could not be reached)");
  });
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "Linux"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5)", "macOS"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"],
  ])("fallback system for %s", (ua, name) => {
    expect(fallback_system_name(ua)).toBe(name);
  });
  it("file name", () => {
    expect(report_file_name(Date.parse("2025-01-02T03:04:05.678Z"))).toBe("tavrin-studio-report-2025-01-02T03-04-05-678.txt");
  });
});
