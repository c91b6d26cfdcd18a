import { Component, type ErrorInfo, type ReactNode } from "react";
import { error_log } from "../lib/errorLog";
import { translate } from "../lib/i18n";
import { read_local } from "../lib/storage";

interface State {
  error: Error | null;
  copied: boolean;
}

function error_text(error: unknown): { message: string; stack: string | null } {
  if (error instanceof Error) return { message: error.message, stack: error.stack ?? null };
  return { message: String(error ?? ""), stack: null };
}

export function crash_report(error: unknown, at: Date): string {
  const { message, stack } = error_text(error);
  return [
    "TAVRIN STUDIO — UNEXPECTED SCREEN ERROR",
    `Time: ${at.toISOString()}`,
    `Message: ${message || "Unknown screen error."}`,
    "",
    stack || "(No stack trace was available.)",
  ].join("\n");
}

// Catches a screen that throws while drawing, so the producer sees what happened instead of a blank window.
export class ErrorBoundary extends Component<{ children: ReactNode; reload?: () => void }, State> {
  state: State = { error: null, copied: false };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const { message, stack } = error_text(error);
    const detail = [stack || (error instanceof Error ? `${error.name}: ${message}` : message), info.componentStack]
      .filter(Boolean)
      .join("\n");
    error_log.record("Tavrin", "Tavrin hit an unexpected screen error.", detail);
  }

  private copy = async () => {
    try {
      await navigator.clipboard.writeText(crash_report(this.state.error, new Date()));
      this.setState({ copied: true });
    } catch {
      /* the hint to take a screenshot stays visible */
    }
  };

  private restart = () => {
    error_log.carry_over();
    (this.props.reload ?? (() => window.location.reload()))();
  };

  render() {
    if (!this.state.error) return this.props.children;
    const language = read_local("tavrin-studio.language") ?? "en";
    const t = (s: string) => translate(language, s);
    return (
      <main className="crash-screen" role="alert">
        <p className="eyebrow">{t("Tavrin needs a restart")}</p>
        <h1>{t("This screen stopped unexpectedly.")}</h1>
        <p>
          {t(
            "Your saved sessions are still on this computer. Restart Tavrin, then use “Report a problem” — this error will already be in the report.",
          )}
        </p>
        <pre className="crash-message">{this.state.error.message || t("Unknown screen error.")}</pre>
        <div className="notice-actions">
          <button type="button" onClick={this.copy}>
            {this.state.copied ? t("Error details copied") : t("Copy error details")}
          </button>
          <button type="button" onClick={this.restart}>
            {t("Restart Tavrin")}
          </button>
        </div>
        {!this.state.copied && <p>{t("If copying does not work, take a screenshot of this message before restarting.")}</p>}
      </main>
    );
  }
}
