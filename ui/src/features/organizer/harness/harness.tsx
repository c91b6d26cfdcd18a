// Test-only page: mounts one organizer part, chosen by ?part=, over real data through the bridge, and
// hands the data functions to the browser tests as window.organizerHarness.
import "@fontsource/ibm-plex-sans/400.css";
import "@fontsource/ibm-plex-mono/400.css";
import "../../../styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { invoke, is_desktop } from "../../../lib/bridge";
import * as organizer from "../../../lib/organizer";
import * as release from "../../../lib/release";
import * as releaseFiles from "../release/packageTexts";
import { releaseManifest, reducePeaks } from "../release/manifest";
import { releasePageHtml } from "../release/releasePage";
import { MixesPart } from "./MixesPart";
import { MixPart } from "./MixPart";
import { ReleasesPart } from "./ReleasesPart";

const params = new URLSearchParams(location.search);

Object.assign(window, {
  organizerHarness: { ...organizer, ...release, ...releaseFiles, releasePageHtml, releaseManifest, reducePeaks, invoke, isDesktop: is_desktop, repository: organizer.organizerRepository() },
});

function Part() {
  switch (params.get("part")) {
    case "mix":
      return <MixPart path={params.get("path") ?? ""} />;
    case "mixes":
      return <MixesPart />;
    default:
      return <ReleasesPart />;
  }
}

document.documentElement.dataset.tavrinMode = params.get("mode") ?? "dark";
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Part />
  </StrictMode>,
);
