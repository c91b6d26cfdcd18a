// The interface's side of self-updating: one shared state for the update card and the Settings row,
// the automatic and manual checks, the install with its progress, and the sentences for failures.

import { invoke as bridge_invoke, is_desktop as bridge_is_desktop, listen as bridge_listen } from "./bridge";
import { error_log } from "./errorLog";
import { record_journey } from "./journey";

export interface AppUpdateStatus {
  current_version: string;
  available: boolean;
  version: string | null;
  notes: string | null;
  published_at: string | null;
  checked: boolean;
  // Whether this copy can update itself at all; null until the core knows.
  updates_itself?: boolean | null;
}

export interface UpdateProgress {
  phase: "downloading" | "installing";
  downloaded: number;
  total: number | null;
}

export interface UpdateState {
  currentVersion: string | null;
  offered: AppUpdateStatus | null;
  checking: boolean;
  installing: boolean;
  progress: UpdateProgress | null;
  error: string | null;
  errorDetail: string | null;
  upToDate: boolean;
  dismissed: boolean;
  // A manual check that the core did not put to any feed: this copy does not update itself (a build
  // folder, or a build without an update feed).
  noSelfUpdate: boolean;
  // What the core said of this copy (no feed, or a build folder: false), before anyone asks.
  updatesItself: boolean | null;
}

export const INITIAL_UPDATE_STATE: UpdateState = {
  currentVersion: null,
  offered: null,
  checking: false,
  installing: false,
  progress: null,
  error: null,
  errorDetail: null,
  upToDate: false,
  dismissed: false,
  noSelfUpdate: false,
  updatesItself: null,
};

export const PROGRESS_EVENT = "tavrin://update-progress";
export const NO_LONGER_AVAILABLE = "That update is no longer available. Tavrin will check again next launch.";
export const UNREACHABLE = "Tavrin could not reach the update server.";

export const SENTENCES = {
  check_offline:
    "Tavrin couldn't reach the update server. This computer may be offline. Check again when you're online; Tavrin keeps working as it is.",
  install_offline:
    "Tavrin couldn't download the update. This computer may be offline. Nothing was changed; try again when you're online.",
  install_signature:
    "The download didn't pass Tavrin's signature check, so it wasn't installed. Nothing was changed; try again later.",
  check_other: "Tavrin couldn't check for updates. Nothing was changed; try again later. The details are in Report a problem.",
  install_other: "Tavrin couldn't install the update. Tavrin is unchanged; try again later. The details are in Report a problem.",
} as const;

export function raw_text(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return UNREACHABLE;
}

const OFFLINE =
  /offline|network|error sending request|dns|could not resolve|connect(?:ion)? (?:refused|reset|timed out)|timed? ?out|unreachable|os error (?:10050|10051|10060|10061|11001)/i;

export function is_offline(raw: string): boolean {
  return OFFLINE.test(raw);
}

export function failure_sentence(kind: "check" | "install", raw: string): string {
  if (is_offline(raw)) return kind === "check" ? SENTENCES.check_offline : SENTENCES.install_offline;
  if (kind === "install" && /signature/i.test(raw)) return SENTENCES.install_signature;
  return kind === "check" ? SENTENCES.check_other : SENTENCES.install_other;
}

const megabytes = (bytes: number) => `${(bytes / 1_000_000).toFixed(1)} MB`;

export function progress_label(progress: UpdateProgress): string {
  if (progress.phase === "installing") return "Installing…";
  const total = progress.total ?? 0;
  return total > 0 ? `${megabytes(progress.downloaded)} of ${megabytes(total)}` : megabytes(progress.downloaded);
}

// The bar's value from 0 to 1; null when indeterminate.
export function progress_fraction(progress: UpdateProgress): number | null {
  if (progress.phase === "installing") return 1;
  const total = progress.total ?? 0;
  if (!(total > 0)) return null;
  return Math.min(progress.downloaded / total, 1);
}

export interface UpdateDeps {
  is_desktop: () => boolean;
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  listen: <T>(event: string, handler: (payload: T) => void) => () => void;
  journey: (name: string, details?: Record<string, unknown>) => void;
  problem: (scope: string, message: string, detail?: unknown) => void;
}

export function create_update_store(deps: UpdateDeps) {
  let state = INITIAL_UPDATE_STATE;
  const subscribers = new Set<(s: UpdateState) => void>();
  let listening = false;
  let automaticDone = false;

  const set = (patch: Partial<UpdateState>) => {
    state = { ...state, ...patch };
    for (const notify of [...subscribers]) notify(state);
  };

  const ensure_listener = () => {
    if (listening) return;
    try {
      deps.listen<UpdateProgress>(PROGRESS_EVENT, (progress) => set({ progress }));
      listening = true;
    } catch (error) {
      console.error("Could not listen to update progress:", error);
    }
  };

  const check = async (manual: boolean): Promise<AppUpdateStatus | null> => {
    if (!deps.is_desktop()) return null;
    set({ checking: true, error: null, errorDetail: null, upToDate: false });
    try {
      const reply = await deps.invoke<AppUpdateStatus>("check_for_app_update", { manual });
      if (typeof reply.updates_itself === "boolean") set({ updatesItself: reply.updates_itself });
      if (reply.available) {
        const earlier = state.offered;
        const dismissed = manual ? false : state.dismissed && earlier?.version === reply.version;
        set({ currentVersion: reply.current_version, offered: reply, checking: false, dismissed, noSelfUpdate: false });
        deps.journey("update_available", { version: reply.version ?? "unknown" });
      } else {
        set({
          currentVersion: reply.current_version,
          offered: null,
          checking: false,
          upToDate: manual && reply.checked,
          noSelfUpdate: manual && !reply.checked && !state.installing,
        });
      }
      return reply;
    } catch (error) {
      const raw = raw_text(error);
      set({ checking: false, error: failure_sentence("check", raw), errorDetail: raw });
      deps.problem("Updates", "Tavrin could not check for updates.", raw);
      return null;
    }
  };

  const install = async (): Promise<boolean> => {
    if (state.installing || !deps.is_desktop()) return false;
    ensure_listener();
    const version = state.offered?.version ?? "unknown";
    set({ installing: true, error: null, errorDetail: null, progress: null });
    deps.journey("update_started", { version });
    try {
      const installed = await deps.invoke<boolean>("install_app_update");
      if (installed === false) {
        set({ installing: false, progress: null, offered: null, error: NO_LONGER_AVAILABLE });
        return false;
      }
      return true;
    } catch (error) {
      const raw = raw_text(error);
      deps.journey("update_failed", { version });
      deps.problem("Updates", "Tavrin could not install the update.", raw);
      set({ installing: false, progress: null, error: failure_sentence("install", raw), errorDetail: raw });
      return false;
    }
  };

  return {
    get: () => state,
    subscribe(notify: (s: UpdateState) => void): () => void {
      subscribers.add(notify);
      return () => subscribers.delete(notify);
    },
    check,
    // The once-per-page automatic check, when the card is first put on screen.
    check_automatically(): void {
      if (automaticDone) return;
      automaticDone = true;
      void check(false);
    },
    install,
    dismiss: () => set({ dismissed: true, error: null, errorDetail: null }),
  };
}

export type UpdateStore = ReturnType<typeof create_update_store>;

export const update_store: UpdateStore = create_update_store({
  is_desktop: bridge_is_desktop,
  invoke: bridge_invoke,
  listen: bridge_listen,
  journey: record_journey,
  problem: (scope, message, detail) => error_log.record(scope, message, detail),
});
