import { Spinner } from "../../components/Spinner";
import { useT } from "../../lib/i18n";
import { update_store, type UpdateState, type UpdateStore } from "../../lib/updateState";
import { useUpdateState } from "../../lib/useUpdateState";
import "./updates-row.css";

export const DEFAULT_LINE = "Tavrin also checks each time it starts.";
export const NO_SELF_UPDATE_LINE =
  "This copy of Tavrin doesn't update itself: only an installed copy with an update feed does. Get new versions where you got this one.";

// The row's answer, first match wins; `error` marks a failure sentence.
// A copy the core knows never updates itself says so from the start, never that it checks at start-up.
export function updates_answer(state: UpdateState): { text: string; values?: Record<string, string>; error?: boolean } {
  const idle = state.updatesItself === false ? NO_SELF_UPDATE_LINE : DEFAULT_LINE;
  if (state.checking) return { text: idle };
  if (state.offered) return { text: "Version {version} is ready — see the update card.", values: { version: state.offered.version ?? "" } };
  if (state.upToDate) return { text: "Tavrin is up to date." };
  if (state.error) return { text: state.error, error: true };
  if (state.noSelfUpdate) return { text: NO_SELF_UPDATE_LINE };
  return { text: idle };
}

// The "Updates" row at the end of "What's running".
export function UpdatesRow({ store = update_store, desktop }: { store?: UpdateStore; desktop: boolean }) {
  const t = useT();
  const state = useUpdateState(store);
  const answer = updates_answer(state);
  return (
    <div className="update-row">
      <h3>{t("Updates")}</h3>
      <p role="status" className={`section-note${answer.error ? " update-row-error" : ""}`}>
        {t(answer.text, answer.values)}
      </p>
      <button
        type="button"
        onClick={() => void store.check(true)}
        disabled={!desktop || state.checking || state.installing}
      >
        {state.checking ? (
          <>
            <Spinner /> {t("Checking…")}
          </>
        ) : (
          t("Check for updates")
        )}
      </button>
    </div>
  );
}
