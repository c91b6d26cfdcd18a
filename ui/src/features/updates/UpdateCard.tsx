import { useEffect } from "react";
import { Spinner } from "../../components/Spinner";
import { progress_fraction, progress_label, update_store, type UpdateStore } from "../../lib/updateState";
import { useUpdateState } from "../../lib/useUpdateState";
import "./update-card.css";

// The floating card that offers a found version and installs it. Its texts are English only.
export function UpdateCard({ store = update_store }: { store?: UpdateStore }) {
  const state = useUpdateState(store);
  useEffect(() => store.check_automatically(), [store]);

  const offered = state.offered;
  if (!offered || !offered.available || state.dismissed) return null;
  const version = offered.version ?? "";
  const fraction = state.progress ? progress_fraction(state.progress) : null;
  return (
    <section className="update-card" aria-label="Tavrin update available">
      <div className="update-card-stripe" aria-hidden="true" />
      <p className="update-card-label">Tavrin update</p>
      <h2 className="update-card-title">Version {version} is ready.</h2>
      <p className="update-card-versions">
        You have {offered.current_version} · {version} is available
      </p>
      {offered.notes ? (
        <div className="update-card-notes" tabIndex={0}>
          {offered.notes}
        </div>
      ) : (
        <p className="update-card-notes-none">Includes the latest app and control surface.</p>
      )}
      {state.installing && state.progress && (
        <div className="update-card-progress">
          <progress
            aria-label="Update download progress"
            max={1}
            {...(fraction === null ? {} : { value: fraction })}
          />
          <span className="update-card-progress-label">{progress_label(state.progress)}</span>
        </div>
      )}
      {state.error && (
        <p className="update-card-error" role="alert">
          {state.error}
        </p>
      )}
      <div className="update-card-actions">
        <button type="button" onClick={store.dismiss} disabled={state.installing}>
          Later
        </button>
        <button type="button" className="primary" onClick={() => void store.install()} disabled={state.installing}>
          {state.installing ? (
            <>
              <Spinner /> Updating…
            </>
          ) : (
            "Update now"
          )}
        </button>
      </div>
    </section>
  );
}
