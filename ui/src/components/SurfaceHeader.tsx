import { useState, type ReactNode } from "react";
import { shell } from "../lib/bridge";
import { useT } from "../lib/i18n";
import { read_local, write_local } from "../lib/storage";

export const SITE_URL = "https://tavrin.studio";

export const HELP_TOPICS = {
  setup: { page: "01-install-and-connect", title: "Connecting Tavrin to Ableton" },
  timeline: { page: "02-read-the-timeline", title: "Changelog" },
  recap: { page: "03-use-the-report", title: "Report" },
  projects: { page: "04-projects", title: "Projects" },
  signature: { page: "05-signature", title: "Most Used" },
  organizer: { page: "06-organizer", title: "Organizer" },
  planner: { page: "07-planner", title: "Planner" },
  notes: { page: "08-notes", title: "Notes" },
} as const;
export type HelpTopic = keyof typeof HELP_TOPICS;

export function help_url(topic: HelpTopic): string {
  return `${SITE_URL}/tutorials/${HELP_TOPICS[topic].page}/`;
}

// The "?" that opens a topic's tutorial page in the default browser.
export function HelpButton({ topic }: { topic: HelpTopic }) {
  const t = useT();
  const label = t("How {title} works (opens the Tavrin website)", { title: t(HELP_TOPICS[topic].title) });
  const openHelp = () => {
    shell.open_url(help_url(topic)).catch((error) => {
      // Outside the desktop shell there is no default browser to hand the link to.
      if (typeof window !== "undefined") window.open(help_url(topic), "_blank", "noopener");
      console.warn("Failed to open help page:", error);
    });
  };
  return (
    <button type="button" className="help-button" aria-label={label} title={label} onClick={openHelp}>
      ?
    </button>
  );
}

const DISMISS_PREFIX = "tavrin-studio.header-dismissed.";

export function SurfaceHeader({
  title,
  eyebrow,
  context,
  actions,
  status,
  help,
  dismissKey,
  children,
}: {
  title: string;
  eyebrow?: string;
  context?: ReactNode;
  actions?: ReactNode;
  status?: ReactNode;
  help?: HelpTopic;
  dismissKey?: string;
  children?: ReactNode;
}) {
  const t = useT();
  const [dismissed, setDismissed] = useState(() => (dismissKey ? read_local(DISMISS_PREFIX + dismissKey) === "1" : false));
  const dismiss = () => {
    if (!dismissKey) return;
    write_local(DISMISS_PREFIX + dismissKey, "1");
    setDismissed(true);
  };
  return (
    <header className="surface-header">
      <div className="surface-header-main">
        {!dismissed && eyebrow && <p className="eyebrow">{t(eyebrow)}</p>}
        <h1>{t(title)}</h1>
        {help && <HelpButton topic={help} />}
        {actions && <div className="surface-actions">{actions}</div>}
      </div>
      {!dismissed && context && <div className="surface-context">{context}</div>}
      {!dismissed && children}
      {!dismissed && status && <div className="surface-status">{status}</div>}
      {!dismissed && dismissKey && (
        <button type="button" className="got-it" onClick={dismiss}>
          {t("Got it")}
        </button>
      )}
    </header>
  );
}
