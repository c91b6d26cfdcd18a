import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { set_bridge, type Bridge } from "../../lib/bridge";
import { error_log } from "../../lib/errorLog";
import ProblemDialog, { CANNOT_SEND, capture_sentence, privacy_note, sub_line, type CaptureBundleFile } from "./ProblemDialog";

const CAPTURE: CaptureBundleFile = { file_name: "tavrin-capture-x.jsonl", text: '{"h":1}\n', event_count: 12, events_dropped: 0 };
const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0]).buffer;

// A core answering from a table (an Error rejects with its message); it records every call in order.
function fakeCore(answers: Record<string, unknown>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const bridge: Bridge = {
    door: { kind: "serve", token: "t" },
    is_desktop: true,
    invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, args });
      const answer = answers[command];
      if (answer instanceof Error) throw answer.message;
      return (typeof answer === "function" ? await answer(args) : answer) as T;
    },
    listen: () => () => {},
  };
  return { bridge, calls, answers };
}

const OPENING = {
  report_sending_available: true,
  capture_report_snapshot: JPEG,
  export_capture_bundle: CAPTURE,
  get_bridge_metrics: { events_persisted: 3 },
  get_diagnostic_facts: { os: "Debian GNU/Linux 12 (bookworm)", arch: "x86_64", library_bytes: 1000, backend_log: [] },
  "plugin:app|version": "1.1.1",
};

const CONNECTION = { connected: false, bridge_version: null, last_heartbeat_ms: null };

async function openDialog(answers: Record<string, unknown>, focus: string | null = null) {
  const core = fakeCore(answers);
  set_bridge(core.bridge);
  const props = { focus, connection: CONNECTION, producerName: "Ann", onClose: () => {} };
  const view = render(<ProblemDialog open {...props} />);
  await screen.findByRole("dialog");
  await act(async () => {});
  const reopen = async () => {
    view.rerender(<ProblemDialog open={false} {...props} />);
    view.rerender(<ProblemDialog open {...props} />);
    await screen.findByRole("dialog");
    await act(async () => {});
  };
  return { core, view, reopen };
}

const preview = () => screen.getByLabelText("Report contents").textContent ?? "";
const button = (name: string) => screen.queryByRole("button", { name }) as HTMLButtonElement | null;
const statusText = () => screen.queryByRole("status")?.textContent ?? null;

describe("problem dialog wording", () => {
  it.each([
    [0, null, true, "Nothing has gone wrong since Tavrin opened, but you can still send a report."],
    [0, null, false, "Nothing has gone wrong since Tavrin opened, but you can still write a report to copy or save."],
    [1, null, true, "1 problem recorded since Tavrin opened."],
    [2, null, false, "2 problems recorded since Tavrin opened."],
    [2, "p1", true, "Reporting: Problem 1"],
  ])("sub-line with %s problems, focus %s, sending %s", (count, focus, sending, text) => {
    const problems = Array.from({ length: count }, (_, i) => ({ id: `p${i}`, at_ms: 0, scope: "Projects", message: `Problem ${i}` }));
    expect(sub_line(problems, problems.find((p) => p.id === focus) ?? null, sending)).toBe(text);
  });

  const END = "The beta journey contains setup steps and screen names, never project names, paths, or music. The backend log at the end can mention your project and file names; your home folder is shown as ~.";
  it.each([
    [true, false, false, "text"],
    [true, true, false, "text and screenshot"],
    [true, false, true, "text and session capture"],
    [true, true, true, "text, screenshot and session capture"],
  ])("privacy note with inbox, screenshot %s, capture %s", (sending, shot, capture, list) => {
    expect(privacy_note(sending, shot, capture)).toBe(`Nothing is sent until you press Send, and Send delivers exactly the ${list} above. ${END}`);
  });
  it("privacy note without an inbox", () => {
    expect(privacy_note(false, false, false)).toBe(`Nothing is sent automatically. ${END} Copy or save this, then send it however you like.`);
  });
  it("capture sentence names left-out events only when there are some", () => {
    expect(capture_sentence(CAPTURE)).not.toContain("The oldest");
    expect(capture_sentence({ ...CAPTURE, event_count: 1, events_dropped: 3 })).toMatch(/: 1 event, so .* The oldest 3 were left out to keep it small enough to send\.$/);
  });
});

describe("problem dialog", () => {
  beforeEach(() => {
    error_log.clear();
    localStorage.clear();
    URL.createObjectURL = vi.fn(() => "blob:shot");
    URL.revokeObjectURL = vi.fn();
  });
  afterEach(() => {
    cleanup();
    set_bridge(null);
    vi.restoreAllMocks();
  });

  it("runs the opening calls in order, and a failing one changes nothing else", async () => {
    const { core } = await openDialog({ ...OPENING, get_bridge_metrics: new Error("down") });
    expect(core.calls.map((c) => c.command)).toEqual([
      "report_sending_available",
      "capture_report_snapshot",
      "export_capture_bundle",
      "get_bridge_metrics",
      "get_diagnostic_facts",
      "plugin:app|version",
    ]);
    expect(core.calls[2].args).toEqual({ sessionId: null });
    expect(preview()).toContain("(metrics unavailable — the app could not reach the backend)");
    expect(preview()).toContain("OS: Debian GNU/Linux 12 (bookworm) · x86_64");
    expect(preview()).toContain("App version: 1.1.1");
    expect(screen.getByAltText("Screenshot of Tavrin when you opened this report")).toBeTruthy();
    expect(screen.getByText(/12 events, so the team/)).toBeTruthy();
  });

  it("without an inbox offers copy and save only", async () => {
    const { core } = await openDialog({ ...OPENING, report_sending_available: false });
    expect(core.calls.some((c) => c.command === "capture_report_snapshot")).toBe(false);
    expect(screen.queryByText("Screenshot")).toBeNull();
    expect(button("Remove capture")).toBeNull();
    expect(button("Save capture…")).not.toBeNull();
    expect(button("Send report")).toBeNull();
    expect(button("Copy report")!.className).toBe("primary");
    expect(screen.getByText(/Copy or save this, then send it however you like\.$/)).toBeTruthy();
    expect(screen.getByText(CANNOT_SEND)).toBeTruthy();
  });

  it("a failed send keeps everything and says so", async () => {
    await openDialog({ ...OPENING, send_problem_report: new Error("Error: The report inbox is having trouble (HTTP 502). Try again in a few minutes.") });
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "It froze" } });
    await act(async () => fireEvent.click(button("Send report")!));
    expect(statusText()).toBe("The report inbox is having trouble (HTTP 502). Try again in a few minutes. Your report is still here.");
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("It froze");
    expect(button("Send report")!.disabled).toBe(false);
  });

  it("sends the summary, text, file name and attachments, then locks what went out", async () => {
    const { core, reopen } = await openDialog({ ...OPENING, send_problem_report: null });
    fireEvent.click(button("Remove capture")!);
    await act(async () => fireEvent.click(button("Send report")!));
    const sent = core.calls.find((c) => c.command === "send_problem_report")!.args;
    expect(screen.queryByText(CANNOT_SEND)).toBeNull();
    expect(sent.includeScreenshot).toBe(true);
    expect(sent.capture).toBeNull();
    expect(sent.report).toBe(preview());
    expect(sent.fileName).toMatch(/^tavrin-studio-report-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}\.txt$/);
    expect((sent.summary as { author: string }).author).toBe("Ann");
    expect(statusText()).toBe("Report sent. Thank you — it's with the Tavrin team now.");
    expect(button("Sent")!.disabled).toBe(true);
    expect(button("Remove screenshot")!.disabled).toBe(true);
    expect(button("Put capture back")!.disabled).toBe(true);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "kept note" } });

    await reopen();
    expect(button("Send report")!.disabled).toBe(false);
    expect(button("Remove capture")).not.toBeNull();
    expect(statusText()).toBeNull();
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("kept note");
  });

  it("a cancelled save keeps the status; a saved report writes the preview", async () => {
    const { core, view } = await openDialog({ ...OPENING, "plugin:dialog|save": null, write_text_file: null });
    error_log.record("Setup", "x");
    await act(async () => {});
    fireEvent.click(button("Clear recorded problems")!);
    expect(statusText()).toBe("Recorded problems cleared.");
    await act(async () => fireEvent.click(button("Save as file…")!));
    expect(statusText()).toBe("Recorded problems cleared.");
    core.answers["plugin:dialog|save"] = "/tmp/x/report.txt";
    await act(async () => fireEvent.click(button("Save as file…")!));
    const saveArgs = core.calls.filter((c) => c.command === "plugin:dialog|save")[1].args;
    expect(saveArgs).toEqual({ title: "Save problem report", defaultPath: expect.stringMatching(/^tavrin-studio-report-/), filters: [{ name: "Text", extensions: ["txt"] }] });
    expect(core.calls.find((c) => c.command === "write_text_file")!.args).toEqual({ path: "/tmp/x/report.txt", contents: preview() });
    expect(statusText()).toBe("Report saved.");
    core.answers.write_text_file = new Error("[EXPORT_WRITE/DISK_FULL] Saving the file “/tmp/x/report.txt”: No space left on device (os error 28)");
    await act(async () => fireEvent.click(button("Save as file…")!));
    expect(statusText()).toMatch(/^Couldn't save the report\. .+ Use Copy report instead, or choose another folder\.$/);
    view.unmount();
  });

  it("keeps the Generated line and file name while open, and follows the note and problems at once", async () => {
    error_log.record("Projects", "First problem");
    const now = vi.spyOn(Date, "now");
    await openDialog(OPENING, "gone");
    const generated = preview().match(/Generated: .*/)![0];
    now.mockReturnValue(Date.parse("2031-05-05T05:05:05Z"));
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "typed" } });
    expect(preview()).toContain("\nWHAT HAPPENED\ntyped\n");
    expect(preview().match(/Generated: .*/)![0]).toBe(generated);
    expect(screen.getByText("1 problem recorded since Tavrin opened.")).toBeTruthy();
    await act(async () => error_log.record("Timeline", "Second problem"));
    expect(screen.getByText("2 problems recorded since Tavrin opened.")).toBeTruthy();
    expect(preview()).toContain("PROBLEMS RECORDED (2)");
  });
});
