// One action at a time on the Projects screen: a busy label while it runs, every starting button
// disabled meanwhile, and a failure titled after the label ("Renaming project failed").

import { createContext, useCallback, useContext, useRef, useState } from "react";
import { build_failure, failure_sentence } from "../../lib/errors";
import type { T } from "../../lib/i18n";
import { requestOpenInLive } from "../../lib/open_in_live";
import { failure_title } from "./rules";

export interface Actions {
  busy: string | null;
  message: string | null;
  failure: string | null;
  // Resolves to true when the step ran through; a second action while one runs is ignored (false).
  run(label: string, step: () => Promise<string | void>, failure?: { title: string; advice: string }): Promise<boolean>;
  say(message: string | null): void;
}

export const ActionsContext = createContext<Actions | null>(null);

export function useActions(): Actions {
  const actions = useContext(ActionsContext);
  if (!actions) throw new Error("useActions outside the Projects screen");
  return actions;
}

type ShowFailure = (title: string, error: unknown, recovery?: string) => void;

// Library commands refuse with a plain sentence; that sentence is the advice the producer needs.
function advice_of(title: string, error: unknown): string | undefined {
  if (build_failure(title, error).cause) return undefined;
  return failure_sentence(error) || undefined;
}

export function useActionRunner(show_failure: ShowFailure): Actions {
  const [busy, setBusy] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const running = useRef(false);

  const run = useCallback<Actions["run"]>(
    async (label, step, dedicated) => {
      if (running.current) return false;
      running.current = true;
      setBusy(label);
      setFailure(null);
      setMessage(null);
      try {
        const said = await step();
        if (said) setMessage(said);
        return true;
      } catch (error) {
        const title = dedicated?.title ?? failure_title(label);
        setFailure(title);
        show_failure(title, error, dedicated?.advice ?? advice_of(title, error));
        return false;
      } finally {
        running.current = false;
        setBusy(null);
      }
    },
    [show_failure],
  );

  const say = useCallback((m: string | null) => setMessage(m), []);
  return { busy, message, failure, run, say };
}

// "Open in Live" as an action step: its sentence on success, a failure otherwise.
export async function open_in_live_step(path: string, latest: boolean, t: T): Promise<string> {
  const result = await requestOpenInLive(path, { latest });
  if (!result.ok) throw result.message;
  return t(result.message);
}
