import "@fontsource/ibm-plex-sans/400.css";
import "@fontsource/ibm-plex-sans/500.css";
import "@fontsource/ibm-plex-sans/600.css";
import "@fontsource/ibm-plex-mono/400.css";
import "@fontsource/ibm-plex-mono/500.css";
import "./styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { send_first_reads } from "./lib/bridge";
import { error_log } from "./lib/errorLog";
import { migrateOrganizerAtLaunch } from "./lib/organizer";
import { apply_presentation, read_presentation, system_prefers_light } from "./lib/presentation";

// The core answers the first reads while React draws.
send_first_reads();
// Releases older versions kept in the web view move into the library once.
migrateOrganizerAtLaunch();
// Before the first paint, so the page never flashes the default theme.
apply_presentation(read_presentation(), document.documentElement, system_prefers_light());
error_log.restore_carried();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
