// The setup screen's stage panels: what each stage shows and asks for. State lives in SetupScreen.
import { useId } from "react";
import { FailureNotice } from "../../components/FailureNotice";
import type { Failure } from "../../lib/errors";
import { library_to_make, restart_needed, waiting_line, type StageFacts } from "./setupStage";
import type { Detection } from "./setupTypes";
import { usePathEndInView } from "../../components/usePathEndInView";

export interface ShownFailure {
  failure: Failure;
  entry: string; // its error-log entry, for Report this
}

export interface PanelNotice {
  shown: ShownFailure;
  dismiss: () => void;
  report: () => void;
}

function Notice({ notice, dismissible = true }: { notice: PanelNotice | null; dismissible?: boolean }) {
  if (!notice) return null;
  return (
    <div className="setup-failure">
      <FailureNotice failure={notice.shown.failure} onDismiss={notice.dismiss} onReport={notice.report} dismissible={dismissible} />
    </div>
  );
}

export function PreparingPanel({ notice, onCheckAgain }: { notice: PanelNotice | null; onCheckAgain: () => void }) {
  return (
    <div className="setup-preparing">
      <h2>
        {!notice && <span className="setup-pulse" aria-hidden="true" />}
        Preparing this machine
      </h2>
      <p>Checking your Ableton library and the control surface bundled with Tavrin.</p>
      {notice && (
        <>
          <Notice notice={notice} dismissible={false} />
          <button type="button" className="primary" onClick={onCheckAgain}>
            Check again
          </button>
        </>
      )}
    </div>
  );
}

export function InstallPanel({
  detection,
  path,
  installing,
  onPath,
  onBrowse,
  onInstall,
  notice,
  step,
}: {
  detection: Detection;
  path: string;
  installing: boolean;
  onPath: (path: string) => void;
  onBrowse: () => void;
  onInstall: () => void;
  notice: PanelNotice | null;
  step: { n: number; total: number } | null;
}) {
  const fieldId = useId();
  const pathField = usePathEndInView(path);
  const existing = (detection.candidates ?? []).filter((c) => c.exists);
  return (
    <div className="setup-columns">
      <div className="setup-intro">
        {step && <p className="setup-panel-label">Step {step.n} of {step.total}</p>}
        <h2>Install the Tavrin control surface</h2>
        <p>
          This lets Ableton share project changes with Tavrin. It stays on this computer and communicates only through the
          local connection.
        </p>
        <ul className="setup-points">
          <li>No account or project upload</li>
          <li>Each time Tavrin starts, it checks this script still matches it</li>
        </ul>
      </div>
      <div className="setup-form">
        <label className="setup-field-label" htmlFor={fieldId}>
          Ableton User Library
        </label>
        <div className="setup-path-row">
          <input
            ref={pathField}
            id={fieldId}
            type="text"
            value={path}
            title={path}
            placeholder="Choose your User Library"
            spellCheck={false}
            onChange={(e) => onPath(e.target.value)}
          />
          <button type="button" onClick={onBrowse}>
            Browse…
          </button>
        </div>
        {library_to_make(detection) && path.trim() === detection.recommended && (
          <p className="setup-field-note">This is where Ableton keeps its User Library. It isn't there yet: installing makes it.</p>
        )}
        {detection.unavailable_remembered_root && (
          <p className="setup-warning">
            The previous library at <code>{detection.unavailable_remembered_root}</code> is unavailable.
          </p>
        )}
        {existing.length > 1 && (
          <div className="setup-candidates" role="group" aria-label="Detected Ableton libraries">
            {existing.map((c) => (
              <button
                key={c.path}
                type="button"
                className={c.path === path ? "setup-candidate chosen" : "setup-candidate"}
                onClick={() => onPath(c.path)}
              >
                {c.path}
              </button>
            ))}
          </div>
        )}
        <button type="button" className="primary setup-main-button" disabled={installing || path.trim() === ""} onClick={onInstall}>
          {installing ? "Installing and verifying…" : "Install Control Surface"}
        </button>
        {detection.script_version && <p className="setup-small">Included script v{detection.script_version}</p>}
      </div>
      <Notice notice={notice} />
    </div>
  );
}

const STEPS = [
  ["01", "Restart Ableton Live", "Quit it completely (save your set if it asks), then open it again."],
  ["02", "Open Preferences → Link, Tempo & MIDI", "Find an empty Control Surface slot."],
  ["03", "Choose Tavrin", "MIDI Input and Output can stay set to None."],
] as const;

export function ConnectPanel({
  facts,
  stillWaiting,
  onChooseAgain,
  notice,
  step,
}: {
  facts: StageFacts;
  stillWaiting: boolean;
  onChooseAgain: () => void;
  notice: PanelNotice | null;
  step: { n: number; total: number } | null;
}) {
  const waiting = waiting_line(facts, stillWaiting);
  return (
    <div className="setup-connect">
      {step && <p className="setup-panel-label">Step {step.n} of {step.total}</p>}
      <h2>Restart Ableton to finish</h2>
      <p>
        The script is installed, but Live only loads it when it starts. Restart Ableton now, then choose Tavrin as a control
        surface. Keep Tavrin open while you do.
      </p>
      {facts.installedDir && (
        <p className="setup-installed-at">
          Installed at <code>{facts.installedDir}</code>
        </p>
      )}
      <ol className="setup-instructions">
        {STEPS.map(([number, title, detail]) => (
          <li key={number}>
            <span className="setup-instruction-number">{number}</span>
            <strong>{title}</strong>
            <span>{detail}</span>
          </li>
        ))}
      </ol>
      <div className="setup-connect-foot">
        <div className={stillWaiting || restart_needed(facts) ? "setup-waiting attention" : "setup-waiting"}>
          <span className="setup-pulse" aria-hidden="true" />
          <div>
            <strong>{waiting.title}</strong>
            <p>{waiting.detail}</p>
          </div>
        </div>
        <button type="button" className="setup-text-button" onClick={onChooseAgain}>
          Choose a different User Library
        </button>
      </div>
      <Notice notice={notice} />
    </div>
  );
}

export function ReadyPanel({
  producerName,
  onProducerName,
  finishing,
  onFinish,
  notice,
}: {
  producerName: string;
  onProducerName: (name: string) => void;
  finishing: boolean;
  onFinish: () => void;
  notice: PanelNotice | null;
}) {
  const fieldId = useId();
  return (
    <div className="setup-ready">
      <span className="setup-check" aria-hidden="true">
        ✓
      </span>
      <p className="setup-panel-label">Connection verified</p>
      <h2>Tavrin is listening to Ableton.</h2>
      <p>The setup screen will not appear again on this machine. You can revisit connection details from Settings.</p>
      <label className="setup-field-label" htmlFor={fieldId}>
        Producer name <span className="setup-optional">optional</span>
      </label>
      <div className="setup-path-row">
        <input
          id={fieldId}
          type="text"
          name="name"
          autoComplete="name"
          value={producerName}
          placeholder="Your name or alias"
          onChange={(e) => onProducerName(e.target.value)}
        />
        <button type="button" className="primary setup-main-button" disabled={finishing} onClick={onFinish}>
          {finishing ? "Opening Tavrin…" : "Enter Tavrin"}
        </button>
      </div>
      <Notice notice={notice} />
    </div>
  );
}
