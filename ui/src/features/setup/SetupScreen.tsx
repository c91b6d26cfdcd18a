import { useCallback, useEffect, useRef, useState } from "react";
import { HelpButton } from "../../components/SurfaceHeader";
import { invoke } from "../../lib/bridge";
import { build_failure } from "../../lib/errors";
import { error_log } from "../../lib/errorLog";
import { record_journey } from "../../lib/journey";
import { choose_user_library } from "../../lib/userLibraryPicker";
import type { ConnectionStatus } from "../../lib/types";
import { ConnectPanel, InstallPanel, PreparingPanel, ReadyPanel, type ShownFailure } from "./SetupPanels";
import {
  derive_stage,
  detection_details,
  hero_heading,
  HERO_SENTENCE,
  library_kind,
  library_to_make,
  step_line,
  step_of,
  tiles,
  type StageFacts,
} from "./setupStage";
import type { Detection, InstallResult } from "./setupTypes";
import { useStillWaiting } from "./useStillWaiting";
import "./setup.css";

// Failures noticed here are filed under this scope for the problem report.
const SCOPE = "Setup";

// First-run setup: find the User Library, install the control surface, wait for Live, enter.
// The frame's onboarding gate shows it while `checking` (no command, no journey event) and while
// setup is required.
export default function SetupScreen({
  checking,
  connection,
  producerName,
  onProducerName,
  onComplete,
  onReport,
}: {
  checking: boolean;
  connection: ConnectionStatus;
  producerName: string;
  onProducerName: (name: string) => void;
  // Resolves once first-run completion is stored; rejects when it could not be.
  onComplete: () => Promise<void>;
  onReport: (entry: string) => void;
}) {
  const [detection, setDetection] = useState<Detection | null>(null);
  const [path, setPath] = useState("");
  const [installResult, setInstallResult] = useState<InstallResult | null>(null);
  const [choosingAgain, setChoosingAgain] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const [failure, setFailure] = useState<ShownFailure | null>(null);
  const [attempt, setAttempt] = useState(0);

  // Replies that arrive after the screen has gone are dropped.
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const show = useCallback((title: string, error: unknown, recovery?: string) => {
    const built = build_failure(title, error, recovery);
    setFailure({ failure: built, entry: error_log.record(SCOPE, title, built.detail) });
  }, []);

  useEffect(() => {
    if (!checking) record_journey("setup_opened");
  }, [checking]);

  useEffect(() => {
    if (checking) return;
    let current = true; // a newer attempt or leaving the screen makes this reply stale
    setFailure(null);
    invoke<Detection>("detect_bridge_install_targets")
      .then((reply) => {
        if (!current) return;
        const found: Detection = reply && typeof reply === "object" ? reply : { installed_dir: null, script_version: null };
        setDetection(found);
        setPath(found.recommended ?? "");
        record_journey("setup_library_detected", detection_details(found));
      })
      .catch((error) => {
        if (!current) return;
        show("Couldn't check your Ableton setup", error, "Choose Check again. If it keeps failing, use Report a problem.");
      });
    return () => {
      current = false;
    };
  }, [checking, attempt, show]);

  const facts: StageFacts = {
    onboardingChecking: checking,
    detected: detection !== null,
    installedDir: installResult?.installed_dir ?? detection?.installed_dir ?? null,
    scriptVersion: installResult?.script_version ?? detection?.script_version ?? null,
    connected: connection.connected,
    runningVersion: connection.bridge_version ?? null,
    choosingAgain,
    libraryToMake: library_to_make(detection),
  };
  const stage = derive_stage(facts);
  const stillWaiting = useStillWaiting(stage);

  useEffect(() => {
    if (stage === "connect") record_journey("setup_waiting_for_live");
    else if (stage === "ready") record_journey("setup_live_connected");
  }, [stage]);

  const browse = async () => {
    setFailure(null);
    try {
      const picked = await choose_user_library("Choose your Ableton User Library", path);
      if (!alive.current || picked === null) return;
      setPath(picked);
      record_journey("setup_library_browsed", { library_kind: library_kind(picked) });
    } catch (error) {
      if (alive.current) show("Couldn't open the folder picker", error, "Type or paste the User Library path into the field instead.");
    }
  };

  const install = async () => {
    const target = path; // sent as typed
    setInstalling(true);
    setFailure(null);
    record_journey("setup_install_started");
    try {
      const result = await invoke<InstallResult>("install_bridge", { targetRoot: target });
      if (!alive.current) return;
      setInstallResult(result);
      setChoosingAgain(false);
      record_journey("setup_install_succeeded", { version: result?.script_version ?? "unknown", library_kind: library_kind(target) });
    } catch (error) {
      if (!alive.current) return;
      record_journey("setup_install_failed");
      show("Couldn't install the control surface", error);
    } finally {
      if (alive.current) setInstalling(false);
    }
  };

  const finish = async () => {
    setFinishing(true);
    setFailure(null);
    try {
      await onComplete();
    } catch (error) {
      if (!alive.current) return;
      show("Couldn't save that setup is complete", error, "Choose Enter Tavrin again. The control surface is installed and stays installed.");
      setFinishing(false);
      return;
    }
    record_journey("setup_completed");
  };

  const notice = failure && { shown: failure, dismiss: () => setFailure(null), report: () => onReport(failure.entry) };

  return (
    <main className="setup-screen" data-stage={stage}>
      <header className="setup-header">
        <span className="setup-mark" aria-hidden="true">
          T
        </span>
        <div className="setup-brand">
          <span className="setup-product">Tavrin Studio</span>
          <span className="setup-tagline">Your toolkit as an artist. It remembers your work.</span>
        </div>
        <span className="setup-edition">SETUP</span>
        <HelpButton topic="setup" />
      </header>

      <div className="setup-body">
        <section className="setup-hero">
          <p className="setup-step-line">{step_line(stage, facts)}</p>
          <h1>{hero_heading(stage)}</h1>
          <p className="setup-hero-sentence">{HERO_SENTENCE[stage]}</p>
        </section>

        <ol className="setup-tiles" role="group" aria-label="Setup progress">
          {tiles(stage, facts).map((tile) => (
            <li key={tile.number} className={`setup-tile ${tile.state}`} aria-current={tile.state === "active" ? "step" : undefined}>
              <span className="setup-tile-number">{tile.number}</span>
              <span className="setup-tile-label">{tile.label}</span>
              <span className="setup-tile-detail">{tile.detail}</span>
            </li>
          ))}
        </ol>

        <section className="setup-panel" aria-live="polite">
          {stage === "checking" && <PreparingPanel notice={notice} onCheckAgain={() => setAttempt((n) => n + 1)} />}
          {stage === "install" && detection && (
            <InstallPanel
              detection={detection}
              path={path}
              installing={installing}
              onPath={setPath}
              onBrowse={browse}
              onInstall={install}
              notice={notice}
              step={step_of(stage, facts)}
            />
          )}
          {stage === "connect" && (
            <ConnectPanel
              facts={facts}
              stillWaiting={stillWaiting}
              onChooseAgain={() => setChoosingAgain(true)}
              notice={notice}
              step={step_of(stage, facts)}
            />
          )}
          {stage === "ready" && (
            <ReadyPanel
              producerName={producerName}
              onProducerName={onProducerName}
              finishing={finishing}
              onFinish={finish}
              notice={notice}
            />
          )}
        </section>
      </div>

      {/* No text names an operating system. */}
      <footer className="setup-footer">
        <span>ARTIST TOOLKIT · LOCAL</span>
        <span>ABLETON LIVE 11 · 12</span>
      </footer>
    </main>
  );
}
