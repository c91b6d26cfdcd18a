import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Spinner } from "../../components/Spinner";
import { useDialogFocus } from "../../components/useDialogFocus";
import { invoke, is_desktop, shell } from "../../lib/bridge";
import { error_log, type ErrorLogEntry } from "../../lib/errorLog";
import { build_failure, failure_text } from "../../lib/errors";
import { read_journey, type JourneyEntry } from "../../lib/journey";
import "./problemDialog.css";
import {
  fallback_system_name,
  focused_problem,
  report_file_name,
  report_summary,
  report_text,
  type CaptureMetrics,
  type DiagnosticFacts,
  type ReportConnection,
  type ReportInput,
} from "./reportText";

// The dialog's texts are fixed English on purpose: they describe an English report for the makers.

export interface CaptureBundleFile {
  file_name: string;
  text: string;
  event_count: number;
  events_dropped: number;
}

type Busy = "send" | "copy" | "save" | null;

export interface ProblemDialogProps {
  open: boolean;
  focus: string | null;
  connection: ReportConnection;
  producerName: string | null;
  onClose: () => void;
}

// A copy without a report inbox offers no sending, so its head promises only what it does.
export function sub_line(problems: ErrorLogEntry[], focus: ErrorLogEntry | null, sending: boolean): string {
  if (focus) return `Reporting: ${focus.message}`;
  if (problems.length === 0)
    return sending
      ? "Nothing has gone wrong since Tavrin opened, but you can still send a report."
      : "Nothing has gone wrong since Tavrin opened, but you can still write a report to copy or save.";
  return `${problems.length} problem${problems.length === 1 ? "" : "s"} recorded since Tavrin opened.`;
}

function joined(items: string[]): string {
  if (items.length <= 1) return items.join("");
  if (items.length === 2) return `${items[0]} and ${items[1]}`;
  return `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;
}

export function privacy_note(sending: boolean, screenshot: boolean, capture: boolean): string {
  const attached = ["text", ...(screenshot ? ["screenshot"] : []), ...(capture ? ["session capture"] : [])];
  const start = sending
    ? `Nothing is sent until you press Send, and Send delivers exactly the ${joined(attached)} above. `
    : "Nothing is sent automatically. ";
  const middle =
    "The beta journey contains setup steps and screen names, never project names, paths, or music. The backend log at the end can mention your project and file names; your home folder is shown as ~.";
  return start + middle + (sending ? "" : " Copy or save this, then send it however you like.");
}

// A build without a report inbox says so plainly; the privacy note below says what to do instead.
export const CANNOT_SEND = "This copy of Tavrin can't send reports: it has no report inbox.";

export function capture_sentence(capture: CaptureBundleFile): string {
  const events = `${capture.event_count} event${capture.event_count === 1 ? "" : "s"}`;
  const dropped =
    capture.events_dropped > 0 ? ` The oldest ${capture.events_dropped} were left out to keep it small enough to send.` : "";
  return `What Tavrin recorded in your latest session: ${events}, so the team can replay exactly what happened. It has the track, device, clip and file names from that set, and no audio.${dropped}`;
}

const is_object = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

export default function ProblemDialog({ open, focus, connection, producerName, onClose }: ProblemDialogProps) {
  const desktop = is_desktop();
  const [problems, setProblems] = useState<ErrorLogEntry[]>(() => error_log.list());
  const [note, setNote] = useState("");
  const [generatedAt, setGeneratedAt] = useState(() => Date.now());
  const [journey, setJourney] = useState<JourneyEntry[]>([]);
  const [sendingAvailable, setSendingAvailable] = useState(false);
  const [screenshot, setScreenshot] = useState<string | null>(null);
  const [includeScreenshot, setIncludeScreenshot] = useState(true);
  const [capture, setCapture] = useState<CaptureBundleFile | null>(null);
  const [includeCapture, setIncludeCapture] = useState(true);
  const [metrics, setMetrics] = useState<CaptureMetrics | null>(null);
  const [facts, setFacts] = useState<DiagnosticFacts | null>(null);
  const [appVersion, setAppVersion] = useState<string | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [sent, setSent] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [ready, setReady] = useState(!desktop);
  const opening = useRef(0);
  const sendingRef = useRef(false);
  const busyRef = useRef<Busy>(null);

  useEffect(() => error_log.subscribe(setProblems), []);

  // The opening sequence; results that arrive after closing (or a newer opening) are dropped.
  useEffect(() => {
    if (!open) return;
    const generation = ++opening.current;
    const live = () => opening.current === generation;
    setGeneratedAt(Date.now());
    setJourney(read_journey());
    setStatus(null);
    setBusy(null);
    busyRef.current = null;
    setSent(false);
    setIncludeScreenshot(true);
    setIncludeCapture(true);
    setCapture(null);
    if (!desktop) return;
    setReady(false);
    void (async () => {
      try {
        const available = await invoke<boolean>("report_sending_available");
        if (!live()) return;
        sendingRef.current = available === true;
        setSendingAvailable(sendingRef.current);
      } catch {
        /* keeps the earlier answer */
      }
      if (!live()) return;
      if (sendingRef.current) {
        try {
          const bytes = await invoke<ArrayBuffer | Uint8Array>("capture_report_snapshot");
          if (!live()) return;
          if (bytes && typeof bytes === "object" && bytes.byteLength > 0)
            setScreenshot(URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/jpeg" })));
        } catch {
          /* no screenshot block */
        }
      }
      if (!live()) return;
      setReady(true);
      try {
        const bundle = await invoke<CaptureBundleFile>("export_capture_bundle", { sessionId: null });
        if (live() && is_object(bundle) && Number(bundle.event_count) > 0) setCapture(bundle);
      } catch {
        /* no capture block */
      }
      try {
        const m = await invoke<CaptureMetrics>("get_bridge_metrics");
        if (live() && is_object(m)) setMetrics(m);
      } catch {
        /* the report says the metrics were unavailable */
      }
      try {
        const f = await invoke<DiagnosticFacts>("get_diagnostic_facts");
        if (live() && is_object(f)) setFacts(f);
      } catch {
        /* the report shows the platform instead */
      }
      try {
        const version = await shell.app_version();
        if (live() && typeof version === "string") setAppVersion(version);
      } catch {
        /* "unknown" */
      }
    })();
    return () => {
      opening.current += 1;
      if (desktop) setReady(false);
      setScreenshot((url) => {
        if (url) URL.revokeObjectURL(url);
        return null;
      });
    };
  }, [open, desktop]);

  const focusProblem = focused_problem({ problems, focus_id: focus });
  const screenshotAttached = sendingAvailable && screenshot !== null && includeScreenshot;
  const captureAttached = sendingAvailable && capture !== null && includeCapture;

  const input: ReportInput = useMemo(
    () => ({
      generated_at: generatedAt,
      app_version: appVersion,
      platform: typeof navigator !== "undefined" ? navigator.userAgent : null,
      connection: {
        connected: connection.connected,
        bridge_version: connection.bridge_version ?? null,
        last_heartbeat_ms: connection.last_heartbeat_ms ?? null,
      },
      metrics,
      problems,
      journey,
      note,
      focus_id: focus,
      facts,
      producer_name: producerName,
      screenshot_attached: screenshotAttached,
    }),
    [generatedAt, appVersion, connection, metrics, problems, journey, note, focus, facts, producerName, screenshotAttached],
  );
  const text = useMemo(() => report_text(input), [input]);
  const fileName = report_file_name(generatedAt);

  const run = useCallback(async (kind: Exclude<Busy, null>, action: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = kind;
    setBusy(kind);
    try {
      await action();
    } finally {
      busyRef.current = null;
      setBusy(null);
    }
  }, []);

  const send = () =>
    run("send", async () => {
      try {
        await invoke("send_problem_report", {
          summary: report_summary(input, fallback_system_name(input.platform)),
          report: text,
          fileName,
          includeScreenshot: screenshotAttached,
          capture: captureAttached && capture ? { file_name: capture.file_name, text: capture.text } : null,
        });
        setSent(true);
        setStatus("Report sent. Thank you — it's with the Tavrin team now.");
      } catch (error) {
        setStatus(`${failure_text(error).replace(/^Error: /, "")} Your report is still here.`);
      }
    });

  const copy = () =>
    run("copy", async () => {
      try {
        await navigator.clipboard.writeText(text);
        setStatus("Report copied. Paste it into a message to send it.");
      } catch {
        setStatus("Couldn't reach the clipboard — select the text below and copy it manually.");
      }
    });

  const save_file = (options: { title: string; name: string; filter: string; extension: string; contents: string; done: string; failed: string; next: string }) =>
    run("save", async () => {
      try {
        const path = await shell.save_dialog({
          title: options.title,
          defaultPath: options.name,
          filters: [{ name: options.filter, extensions: [options.extension] }],
        });
        if (!path) return;
        await invoke("write_text_file", { path, contents: options.contents });
        setStatus(options.done);
      } catch (error) {
        const cause = build_failure(options.failed, error).cause;
        setStatus([options.failed, cause, options.next].filter(Boolean).join(" "));
      }
    });

  const save_report = () =>
    save_file({
      title: "Save problem report",
      name: fileName,
      filter: "Text",
      extension: "txt",
      contents: text,
      done: "Report saved.",
      failed: "Couldn't save the report.",
      next: "Use Copy report instead, or choose another folder.",
    });

  const save_capture = () =>
    capture &&
    save_file({
      title: "Save session capture",
      name: capture.file_name,
      filter: "Tavrin capture",
      extension: "jsonl",
      contents: capture.text,
      done: "Session capture saved.",
      failed: "Couldn't save the session capture.",
      next: "Choose another folder and try again.",
    });

  const clear = () => {
    error_log.clear();
    setStatus("Recorded problems cleared.");
  };

  if (!open || !ready) return null;
  return (
    <OpenDialog onClose={onClose}>
      {(noteRef) => (
        <>
          <header className="problem-head">
            <div>
              <h2 id="problem-heading">Report a problem</h2>
              <p className="problem-sub">{sub_line(problems, focusProblem, sendingAvailable)}</p>
            </div>
            <button type="button" onClick={onClose}>
              Close
            </button>
          </header>

          <div className="problem-body">
          <label className="problem-label" htmlFor="problem-note">
            What were you doing?
          </label>
          <textarea
            id="problem-note"
            ref={noteRef}
            rows={3}
            value={note}
            aria-label="What were you doing when it went wrong?"
            placeholder="e.g. I clicked Add version and a red message appeared — or: the track names are cut off."
            onChange={(e) => setNote(e.target.value)}
          />

          {sendingAvailable && screenshot && (
            <section className="problem-attachment">
              {includeScreenshot && (
                <img className="problem-thumb" src={screenshot} width={240} alt="Screenshot of Tavrin when you opened this report" />
              )}
              <div>
                <strong>Screenshot</strong>
                <p>
                  {includeScreenshot
                    ? "Tavrin's window as it looked when you opened this. Only Tavrin is in it, but it can show project and track names."
                    : "Screenshot removed. The report will be sent without it."}
                </p>
                <button type="button" disabled={sent} onClick={() => setIncludeScreenshot((v) => !v)}>
                  {includeScreenshot ? "Remove screenshot" : "Put screenshot back"}
                </button>
              </div>
            </section>
          )}

          {capture && (
            <section className="problem-attachment problem-capture">
              <div>
                <strong>Session capture</strong>
                <p>
                  {sendingAvailable && !includeCapture
                    ? "Session capture removed. The report will be sent without it."
                    : capture_sentence(capture)}
                </p>
              </div>
              <div className="problem-capture-actions">
                {sendingAvailable && (
                  <button type="button" disabled={sent} onClick={() => setIncludeCapture((v) => !v)}>
                    {includeCapture ? "Remove capture" : "Put capture back"}
                  </button>
                )}
                <button type="button" disabled={busy !== null} onClick={save_capture}>
                  Save capture…
                </button>
              </div>
            </section>
          )}

          <p className="problem-label">
            {screenshotAttached
              ? "This is everything the report contains, with the screenshot above"
              : "This is everything the report contains"}
          </p>
          <pre className="problem-preview" aria-label="Report contents" tabIndex={0}>
            {text}
          </pre>

          {status && (
            <p className="problem-status" role="status">
              {status}
            </p>
          )}
          </div>

          <footer className="problem-foot">
            <p className="problem-privacy">
              {!sendingAvailable && <strong className="problem-cannot-send">{CANNOT_SEND}</strong>}
              {!sendingAvailable && " "}
              {privacy_note(sendingAvailable, screenshotAttached, captureAttached)}
            </p>
            <div className="button-row">
              {problems.length > 0 && (
                <button type="button" onClick={clear}>
                  Clear recorded problems
                </button>
              )}
              {desktop && (
                <button type="button" disabled={busy !== null} onClick={save_report}>
                  {busy === "save" ? (
                    <>
                      <Spinner /> Saving…
                    </>
                  ) : (
                    "Save as file…"
                  )}
                </button>
              )}
              <button type="button" className={sendingAvailable ? undefined : "primary"} disabled={busy !== null} onClick={copy}>
                {busy === "copy" ? (
                  <>
                    <Spinner /> Copying…
                  </>
                ) : (
                  "Copy report"
                )}
              </button>
              {sendingAvailable && (
                <button type="button" className="primary" disabled={busy !== null || sent} onClick={send}>
                  {busy === "send" ? (
                    <>
                      <Spinner /> Sending…
                    </>
                  ) : sent ? (
                    "Sent"
                  ) : (
                    "Send report"
                  )}
                </button>
              )}
            </div>
          </footer>
        </>
      )}
    </OpenDialog>
  );
}

// The shown dialog: holds focus (the note takes it first), closes on Escape or a click on the backdrop.
function OpenDialog({
  onClose,
  children,
}: {
  onClose: () => void;
  children: (noteRef: React.RefObject<HTMLTextAreaElement | null>) => React.ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const noteRef = useRef<HTMLTextAreaElement>(null);
  useDialogFocus(ref);
  useEffect(() => noteRef.current?.focus({ preventScroll: true }), []);
  // A button that turns busy drops focus to the page; Escape still closes the dialog then.
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || (document.activeElement && document.activeElement !== document.body)) return;
      e.stopPropagation();
      close.current();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);
  return (
    <div className="dialog-backdrop problem-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={ref}
        className="dialog problem-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="problem-heading"
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            onClose();
          }
        }}
      >
        {children(noteRef)}
      </div>
    </div>
  );
}
