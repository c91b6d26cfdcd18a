import type { ReactNode } from "react";
import { useT } from "../lib/i18n";
import { useFrame } from "./frameContext";

// Changelog and Report draw nothing of their own until the library has been read once.
export function LibraryGate({ children }: { children: ReactNode }) {
  const t = useT();
  const { library, retry_library } = useFrame();
  if (!library.loaded) {
    if (library.status === "loading" || library.status === "retrying") {
      return (
        <p className="library-loading" role="status">
          {library.status === "retrying" ? t("Trying the project library again…") : t("Opening your project library…")}
        </p>
      );
    }
    return (
      <section className="library-unavailable" role="alert">
        <h2>{t("Project library unavailable")}</h2>
        <p>
          {library.error}
          {t(" This is local storage, not the Ableton connection. Retry, then confirm Tavrin's app-data folder is available if the problem continues.")}
        </p>
        <button type="button" onClick={retry_library}>
          {t("Retry library")}
        </button>
      </section>
    );
  }
  const banner = library.status === "stale" || (library.status === "retrying" && library.error);
  return (
    <>
      {banner && (
        <div className="library-banner" role="status">
          <strong>
            {library.status === "retrying" ? t("Trying the project library again…") : t("Project library refresh failed")}
          </strong>
          <p>
            {library.error} {t("Showing the last library Tavrin read successfully.")}
          </p>
          {library.status === "stale" && (
            <button type="button" onClick={retry_library}>
              {t("Retry library")}
            </button>
          )}
        </div>
      )}
      {children}
    </>
  );
}
