import { Suspense, useCallback, useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import { CaptureReadout } from "../components/CaptureReadout";
import { QuitProgress } from "../components/QuitProgress";
import { FailureNotice } from "../components/FailureNotice";
import { FrameContext, type FrameApi } from "../components/frameContext";
import { ReportLinkContext, type ReportLink, type ReportRequest } from "../components/reportLink";
import { ChangelogLinkContext, type ChangelogFocus, type ChangelogLink } from "../components/changelogLink";
import { SetupNotice } from "../components/SetupNotice";
import { useLinkLive } from "../components/useLiveClock";
import { Toast } from "../components/Toast";
import { AchievementsContext, AchievementsLayer, AchievementsSidebarEntry, refresh_key, useAchievements } from "../features/achievements";
import { edit_counter, useEditCounting } from "../lib/edit-counts/useEditCounting";
import { ResumeNotice } from "../features/notes/ResumeNotice";
import ProblemDialog from "../features/report-problem/ProblemDialog";
import SettingsPage from "../features/settings/SettingsPage";
import SetupScreen from "../features/setup/SetupScreen";
import { UpdateCard } from "../features/updates/UpdateCard";
import StartScreen from "../features/start/StartScreen";
import { useEditsCaptured } from "../features/start/useEditsCaptured";
import {
  TOUR_PROJECT_ID,
  TOUR_STEPS,
  TourCard,
  store_tour_outcome,
  tour_command_gate,
  tour_library,
  tour_organizer_sample,
  tour_requested,
  tour_taken,
  type TourOutcome,
  type TourWorld,
} from "../features/tour";
import { useOrganizeFlow } from "../features/organize/useOrganizeFlow";
import { OrganizeLinkContext } from "../lib/organize/link";
import { EVENTS_MISSED, invoke, is_desktop, listen, set_command_gate } from "../lib/bridge";
import { follow_capture_activity } from "../lib/captureActivity";
import { bridge_state, setup_notice } from "../lib/bridgeState";
import { build_failure, type Failure } from "../lib/errors";
import { error_log } from "../lib/errorLog";
import { I18nProvider, useT } from "../lib/i18n";
import { record_journey } from "../lib/journey";
import {
  initial_library_state,
  library_failure_text,
  library_loading,
  library_read,
  library_reducer,
  RECOVERED_SETTLE_MS,
} from "../lib/libraryState";
import {
  apply_presentation,
  read_presentation,
  store_presentation,
  system_prefers_light,
  type Presentation,
} from "../lib/presentation";
import { mark_project_seen } from "../lib/projectSeen";
import { take_in_focus, useReminders } from "../lib/reminders";
import { read_local, write_local } from "../lib/storage";
import { open_take, sittings, visible_takes } from "../lib/takes";
import { keep_unchanged } from "../lib/unchangedItems";
import {
  away_summary,
  away_text,
  first_time_candidate,
  mark_first_time_shown,
  shown_first_times,
  type AwaySummary,
  type FirstTime,
  type Visit,
} from "../lib/toasts";
import { OFFLINE, type ConnectionStatus, type InstallDetection, type Project, type Take } from "../lib/types";
import { useNoticeRoom, useToastRoom } from "./noticeRoom";
import { SidebarIcon } from "./SidebarIcon";
import { choose_selection, report_target, type Selection } from "./selection";
import { OrganizerScreen, SCREENS, SURFACES, preload_screens, surface_by_digit, surface_label, type SurfaceId } from "./surfaces";

export const CONNECTION_POLL_MS = 1000;
export const CONNECTION_POLL_TRAY_MS = 30_000;
export const LIBRARY_POLL_LIVE_MS = 5000;
export const LIBRARY_POLL_IDLE_MS = 30_000;
const LAST_SEEN_KEY = "tavrin-studio.last-seen-ms";
const EVER_CONNECTED_KEY = "tavrin-studio.ever-connected.v1";
const PRODUCER_NAME_KEY = "tavrin-studio.producer-name";

type FirstRun = "checking" | "required" | "complete";

// A running tour: the sample library it shows, and what to give back when it ends.
interface TourRun {
  library: ReturnType<typeof tour_library>;
  selection: Selection;
  // Set once a folder connection succeeded; the songs are counted at the next library read.
  counting_songs: boolean;
  connected_songs: number | null;
}

function same_status(a: ConnectionStatus, b: ConnectionStatus): boolean {
  return (
    a.connected === b.connected &&
    a.last_heartbeat_ms === b.last_heartbeat_ms &&
    a.last_message === b.last_message &&
    a.bridge_version === b.bridge_version &&
    a.open_als_path === b.open_als_path
  );
}

function stored_last_seen(): number | null {
  const n = Number(read_local(LAST_SEEN_KEY));
  return Number.isFinite(n) && n > 0 ? n : null;
}

function typing_target(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag === "INPUT") {
    const type = (el as HTMLInputElement).type;
    return !["button", "checkbox", "radio", "range", "submit", "reset", "color", "file", "image"].includes(type);
  }
  return (el as HTMLElement).isContentEditable === true;
}

// The digit of Alt+digit, from the physical key where possible (Alt changes the character on some layouts).
export function shortcut_digit(e: Pick<KeyboardEvent, "code" | "key">): number | null {
  const m = /^(?:Digit|Numpad)([1-9])$/.exec(e.code ?? "") ?? /^([1-9])$/.exec(e.key ?? "");
  return m ? Number(m[1]) : null;
}

const FOCUS_ON_CLICK =
  'button, a[href], summary, select, input[type="checkbox"], input[type="radio"], input[type="button"], input[type="submit"], input[type="reset"], input[type="range"], [role="button"], [role="tab"], [role="radio"], [role="checkbox"], [role="switch"], [role="menuitem"], [role="option"]';

export function Frame() {
  const desktop = is_desktop();
  const [presentation, setPresentation] = useState<Presentation>(read_presentation);
  const [prefersLight, setPrefersLight] = useState(system_prefers_light);

  useEffect(() => {
    apply_presentation(presentation, document.documentElement, prefersLight);
  }, [presentation, prefersLight]);

  useEffect(() => {
    let query: MediaQueryList | undefined;
    try {
      query = window.matchMedia?.("(prefers-color-scheme: light)");
    } catch {
      query = undefined;
    }
    if (!query) return;
    const onChange = () => setPrefersLight(query!.matches);
    query.addEventListener?.("change", onChange);
    return () => query!.removeEventListener?.("change", onChange);
  }, []);

  const changePresentation = useCallback((p: Presentation) => {
    setPresentation(p);
    store_presentation(p);
  }, []);

  return (
    <I18nProvider language={presentation.language}>
      <FrameBody desktop={desktop} presentation={presentation} prefersLight={prefersLight} onPresentation={changePresentation} />
    </I18nProvider>
  );
}

function FrameBody({
  desktop,
  presentation,
  prefersLight,
  onPresentation,
}: {
  desktop: boolean;
  presentation: Presentation;
  prefersLight: boolean;
  onPresentation: (p: Presentation) => void;
}) {
  const t = useT();
  const [firstRun, setFirstRun] = useState<FirstRun>(desktop ? "checking" : "complete");
  const [entered, setEntered] = useState(false);
  const enteredOnce = useRef(false);
  const [surface, setSurface] = useState<SurfaceId>("projects");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [problemOpen, setProblemOpen] = useState<{ focus?: string; producer: string | null } | null>(null);
  const openProblem = useCallback((focus?: string) => setProblemOpen({ focus, producer: read_local(PRODUCER_NAME_KEY) }), []);
  const [producerName, setProducerName] = useState(() => read_local(PRODUCER_NAME_KEY) ?? "");
  const changeProducerName = useCallback((name: string) => {
    setProducerName(name);
    write_local(PRODUCER_NAME_KEY, name);
  }, []);
  const closeProblem = useCallback(() => setProblemOpen(null), []);
  const [connection, setConnection] = useState<ConnectionStatus>(OFFLINE);
  const [libraryTakes, setTakes] = useState<Take[]>([]);
  const [libraryProjects, setProjects] = useState<Project[]>([]);
  const [tour, setTour] = useState<TourRun | null>(null);
  // While the tour runs the library reads go on, but the sample song is shown in their place.
  const takes = tour ? tour.library.takes : libraryTakes;
  const projects = tour ? tour.library.projects : libraryProjects;
  const [library, dispatchLibrary] = useReducer(library_reducer, desktop, initial_library_state);
  const [selection, setSelection] = useState<Selection>({ project_id: null, take_id: null });
  const [report, setReport] = useState<ReportRequest>({ take_id: null, project_id: null, scope: "sitting", tab: "log" });
  const [changelogFocus, setChangelogFocus] = useState<ChangelogFocus | null>(null);
  const [inTray, setInTray] = useState(false);
  const [visit, setVisit] = useState<Visit | null>(null);
  const [install, setInstall] = useState<InstallDetection | null>(null);
  const [everConnected, setEverConnected] = useState(() => read_local(EVER_CONNECTED_KEY) === "true");
  // A failure shows where it was raised (a surface, Settings, setup or the start screen) and goes
  // when the producer moves on; the error log keeps it for Report a problem.
  const [notice, setNotice] = useState<{ failure: Failure; entry: string; place: string } | null>(null);
  const [collapsed, setCollapsed] = useState(false);
  const [peek, setPeek] = useState(false);
  const peekTimer = useRef<number | undefined>(undefined);
  const [arriving, setArriving] = useState<SurfaceId | null>(null);
  const [organizerMounted, setOrganizerMounted] = useState(false);
  const [awayToast, setAwayToast] = useState<{ summary: AwaySummary; edits: number | null } | null>(null);
  const awayDismissed = useRef(false);
  const awayShownFor = useRef<number | null>(null);
  const [firstTime, setFirstTime] = useState<FirstTime | null>(null);
  const firstTimeDone = useRef(false);
  const previousTakes = useRef<Take[] | null>(null);

  const scope = firstRun !== "complete" ? "Setup" : entered ? surface_label(surface) : "Startup";
  const scopeRef = useRef(scope);
  scopeRef.current = scope;
  const place = firstRun !== "complete" ? "setup" : settingsOpen ? "settings" : entered ? surface : "start";
  const placeRef = useRef(place);
  placeRef.current = place;
  useEffect(() => {
    setNotice((n) => (n && n.place !== place ? null : n));
  }, [place]);

  const show_failure = useCallback((title: string, error: unknown, recovery?: string) => {
    const failure = build_failure(title, error, recovery);
    const entry = error_log.record(scopeRef.current, title, failure.detail);
    setNotice({ failure, entry, place: placeRef.current });
  }, []);

  // ---- library -------------------------------------------------------------------------------
  const libraryGeneration = useRef(0);
  const libraryReading = useRef(0);
  const load_library = useCallback(async () => {
    const generation = ++libraryGeneration.current;
    libraryReading.current += 1;
    let replies: [Take[], Project[]];
    try {
      replies = await Promise.all([
        invoke<Take[]>("list_saved_sessions"),
        invoke<Project[]>("list_projects", { includeArchived: false }),
      ]);
    } finally {
      libraryReading.current -= 1;
    }
    const [sessions, projectList] = replies;
    // A reply overtaken by a newer request would show older data.
    if (generation !== libraryGeneration.current) return;
    // An idle poll finds the same library: keeping the held lists spares every screen a redraw.
    setTakes((held) => keep_unchanged(held, visible_takes(Array.isArray(sessions) ? sessions : [])));
    setProjects((held) => keep_unchanged(held, Array.isArray(projectList) ? projectList : []));
    dispatchLibrary({ type: "loaded" });
  }, []);

  // A failing library is logged once per failure text, not once per poll, so the log keeps room for others.
  const loggedLibraryFailure = useRef<string | null>(null);
  const refresh_library = useCallback(
    (log: string) =>
      load_library()
        .then(() => {
          loggedLibraryFailure.current = null;
        })
        .catch((error) => {
          console.error(log, error);
          const text = library_failure_text(error);
          dispatchLibrary({ type: "failed", text });
          if (loggedLibraryFailure.current !== text) {
            loggedLibraryFailure.current = text;
            error_log.record(scopeRef.current, text, error);
          }
        }),
    [load_library],
  );

  const retry_library = useCallback(() => {
    dispatchLibrary({ type: "retry" });
    void refresh_library("Failed to retry the project library:");
  }, [refresh_library]);

  useEffect(() => {
    if (library.status !== "recovered") return;
    const id = window.setTimeout(() => dispatchLibrary({ type: "settled" }), RECOVERED_SETTLE_MS);
    return () => window.clearTimeout(id);
  }, [library.status]);

  // ---- start-up ------------------------------------------------------------------------------
  // Once the frame is shown, so the screens' files do not queue with the first reads at the core.
  const preloaded = useRef(false);
  useEffect(() => {
    if (!entered || preloaded.current) return;
    preloaded.current = true;
    const idle = (window as unknown as { requestIdleCallback?: (cb: () => void) => number }).requestIdleCallback;
    if (idle) idle(() => preload_screens());
    else window.setTimeout(preload_screens, 1500);
  }, [entered]);

  useEffect(() => {
    if (!desktop) return;
    let live = true;
    invoke<boolean>("is_onboarding_complete")
      .then((done) => live && setFirstRun(done === true ? "complete" : "required"))
      .catch((error) => {
        console.error("Failed to read first-run state:", error);
        if (live) setFirstRun("required");
      });
    return () => {
      live = false;
    };
  }, [desktop]);

  useEffect(() => {
    if (!desktop || firstRun !== "complete") return;
    let live = true;
    invoke<InstallDetection>("detect_bridge_install_targets")
      .then((d) => live && setInstall(d && typeof d === "object" ? d : null))
      .catch(() => live && setInstall(null));
    return () => {
      live = false;
    };
  }, [desktop, firstRun]);

  // The setup screen shows the failure; after success the main interface opens directly.
  const complete_setup = useCallback(async () => {
    try {
      await invoke("complete_onboarding");
    } catch (error) {
      console.error("Failed to save first-run completion:", error);
      throw error;
    }
    setFirstRun("complete");
    setEntered(true);
  }, []);

  // ---- polling -------------------------------------------------------------------------------
  useEffect(() => {
    if (!desktop) return;
    let live = true;
    const poll = () =>
      invoke<ConnectionStatus>("get_connection_status")
        .then((status) => {
          if (!live || !status || typeof status !== "object") return;
          const next: ConnectionStatus = { ...OFFLINE, ...status };
          setConnection((held) => (same_status(held, next) ? held : next));
        })
        .catch((error) => {
          if (!live) return;
          console.error("Failed to get connection status:", error);
          setConnection((held) => (held.connected ? { ...held, connected: false } : held));
        });
    void poll();
    const id = window.setInterval(poll, inTray ? CONNECTION_POLL_TRAY_MS : CONNECTION_POLL_MS);
    return () => {
      live = false;
      window.clearInterval(id);
    };
  }, [desktop, inTray]);

  const fast = connection.connected && !inTray;
  useEffect(() => {
    if (!desktop) return;
    // A new pace reads at once, unless a read is on its way: at start the first connection reply
    // would otherwise ask again and drop the first reply (the one sent before the page drew).
    if (libraryReading.current === 0) void refresh_library("Failed to refresh projects and captures:");
    const id = window.setInterval(
      () => void refresh_library("Failed to refresh projects and captures:"),
      fast ? LIBRARY_POLL_LIVE_MS : LIBRARY_POLL_IDLE_MS,
    );
    return () => window.clearInterval(id);
  }, [desktop, fast, refresh_library]);

  // The script version Live last reported; a heartbeat gap does not forget it.
  const [lastRunning, setLastRunning] = useState<string | null>(null);
  useEffect(() => {
    if (connection.connected && connection.bridge_version) setLastRunning(connection.bridge_version);
  }, [connection.connected, connection.bridge_version]);

  useEffect(() => {
    if (everConnected) return;
    if (connection.connected || takes.length > 0) {
      write_local(EVER_CONNECTED_KEY, "true");
      setEverConnected(true);
    }
  }, [connection.connected, takes.length, everConnected]);

  // ---- events --------------------------------------------------------------------------------
  useEffect(() => {
    const offVisibility = listen<boolean>("tavrin://window-visibility", (shown) => {
      if (shown === false) {
        setInTray(true);
        write_local(LAST_SEEN_KEY, String(Date.now()));
      } else if (shown === true) {
        setInTray(false);
        setVisit({ left_at: stored_last_seen(), returned_at: Date.now() });
      }
    });
    const offPlanner = listen("tavrin://open-planner", () => {
      setEntered(true);
      setSurface("planner");
    });
    const offActivity = follow_capture_activity();
    // The window dropped events the page fell too far behind on: what they told is read afresh.
    const offMissed = listen(EVENTS_MISSED, () => void refresh_library("Failed to refresh projects and captures:"));
    const onPageHide = () => write_local(LAST_SEEN_KEY, String(Date.now()));
    window.addEventListener("pagehide", onPageHide);
    return () => {
      offVisibility();
      offPlanner();
      offActivity();
      offMissed();
      window.removeEventListener("pagehide", onPageHide);
    };
  }, [refresh_library]);

  // ---- entering ------------------------------------------------------------------------------
  useEffect(() => {
    if (enteredOnce.current || library_loading(library)) return;
    enteredOnce.current = true;
    const chosen = choose_selection(selection, takes, projects);
    setSelection(chosen);
    setSurface(chosen.project_id ? "timeline" : "projects");
    setEntered(true);
  }, [library, selection, takes, projects]);

  useEffect(() => {
    if (firstRun === "complete" && entered) record_journey("screen_view", { screen: surface });
  }, [surface, firstRun, entered]);

  const go = useCallback((id: SurfaceId) => {
    setSurface(id);
    setEntered(true);
    setArriving(id);
    if (id === "organizer") setOrganizerMounted(true);
    window.scrollTo?.(0, 0);
  }, []);

  useEffect(() => {
    if (!arriving) return;
    const id = window.setTimeout(() => setArriving(null), 760);
    return () => window.clearTimeout(id);
  }, [arriving]);

  const open_report = useCallback(
    (explicit: string | null = null, reportProject: string | null = null) => {
      const target = report_target(explicit, reportProject, selection, takes, connection.connected);
      setSelection((s) => ({
        project_id: target.project_id ?? s.project_id,
        take_id: target.take_id ?? s.take_id,
      }));
      setReport({ take_id: target.take_id, project_id: target.project_id, scope: target.project_id ? "project" : "sitting", tab: "log" });
      go("recap");
    },
    [selection, takes, connection.connected, go],
  );

  const choose = useCallback(
    (id: SurfaceId) => {
      if (id === "recap") open_report();
      else go(id);
    },
    [go, open_report],
  );

  // ---- guided tour ---------------------------------------------------------------------------
  const tourRef = useRef(tour);
  tourRef.current = tour;
  const surfaceRef = useRef(surface);
  surfaceRef.current = surface;

  const start_tour = useCallback(() => {
    if (tourRef.current) return;
    const library = tour_library();
    const newest = library.takes.reduce((a, b) => (b.started_at_ms > a.started_at_ms ? b : a));
    setTour({ library, selection, counting_songs: false, connected_songs: null });
    setSelection({ project_id: TOUR_PROJECT_ID, take_id: newest.id });
    setReport({ take_id: newest.id, project_id: TOUR_PROJECT_ID, scope: "sitting", tab: "overview" });
    setSettingsOpen(false);
    go("projects");
  }, [selection, go]);

  const connectAfterTour = useRef(false);
  const finish_tour = useCallback(
    (outcome: TourOutcome) => {
      const run = tourRef.current;
      if (!run) return;
      store_tour_outcome(outcome);
      setTour(null);
      setSelection(run.selection);
      go("projects");
      connectAfterTour.current = outcome === "connect";
      void refresh_library("Failed to reload the library after the tour:");
    },
    [go, refresh_library],
  );

  const touring = tour !== null;
  useEffect(() => {
    if (!touring) return;
    set_command_gate(tour_command_gate(() => setTour((run) => run && { ...run, counting_songs: true })));
    return () => set_command_gate(null);
  }, [touring]);

  // The songs a folder brought in are those of the first library read after the connection.
  useEffect(() => {
    setTour((run) => (run?.counting_songs ? { ...run, counting_songs: false, connected_songs: libraryProjects.length } : run));
  }, [libraryProjects]);

  const read_tour_world = useCallback(
    (): TourWorld => ({
      surface: surfaceRef.current,
      folder_connected: tourRef.current?.connected_songs != null || tourRef.current?.counting_songs === true,
      has_button: (text) => [...document.querySelectorAll("button")].some((b) => b.textContent?.trim() === t(text)),
    }),
    [t],
  );

  // Taken once by itself; the address can ask for it again.
  const tourChecked = useRef(false);
  useEffect(() => {
    if (tourChecked.current || firstRun !== "complete" || !entered) return;
    if (tour_requested()) {
      tourChecked.current = true;
      start_tour();
    } else if (desktop && library.loaded) {
      tourChecked.current = true;
      if (!tour_taken()) start_tour();
    }
  }, [firstRun, entered, desktop, library.loaded, start_tour]);

  // "Connect my music folder" hands over to the Projects screen's own folder connection.
  useEffect(() => {
    if (!connectAfterTour.current || tour || surface !== "projects") return;
    const id = window.setTimeout(() => {
      connectAfterTour.current = false;
      const label = t("Connect Folder");
      [...document.querySelectorAll<HTMLButtonElement>(".surface-area button")].find((b) => b.textContent?.trim() === label)?.click();
    }, 0);
    return () => window.clearTimeout(id);
  });

  // ---- keyboard ------------------------------------------------------------------------------
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && settingsOpen) {
        setSettingsOpen(false);
        return;
      }
      if (e.ctrlKey && !e.altKey && (e.key === "," || e.code === "Comma")) {
        e.preventDefault();
        setSettingsOpen(true);
        return;
      }
      if (!e.altKey || e.ctrlKey || e.metaKey) return;
      if (typing_target(document.activeElement)) return;
      const digit = shortcut_digit(e);
      const target = digit === null ? undefined : surface_by_digit(digit);
      if (!target || firstRun !== "complete") return;
      e.preventDefault();
      setSettingsOpen(false);
      choose(target.id);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [settingsOpen, choose, firstRun]);

  // A pointer click leaves keyboard focus where the producer clicked, so keyboard use can go on from there.
  useEffect(() => {
    const onClick = (e: MouseEvent) => {
      if (e.detail === 0) return;
      const el = (e.target as Element | null)?.closest?.(FOCUS_ON_CLICK) as HTMLElement | null;
      if (!el || (el as HTMLButtonElement).disabled || el.getAttribute("aria-disabled") === "true") return;
      if (el.tabIndex < 0 && !el.hasAttribute("tabindex")) return;
      el.focus?.({ preventScroll: true });
    };
    document.addEventListener("click", onClick, true);
    return () => document.removeEventListener("click", onClick, true);
  }, []);

  // ---- toasts --------------------------------------------------------------------------------
  useEffect(() => {
    if (!visit || awayShownFor.current === visit.returned_at || awayDismissed.current) return;
    if (tour) return;
    const summary = away_summary(visit, libraryTakes, libraryProjects);
    if (!summary) return;
    const id = window.setTimeout(() => {
      awayShownFor.current = visit.returned_at;
      if (surface === "projects") return;
      setAwayToast({ summary, edits: null });
    }, 1000);
    return () => window.clearTimeout(id);
  }, [visit, libraryTakes, libraryProjects, surface, tour]);

  // The toast's edits come from the edit-count cache, kept by sitting: "Counting edits" until every
  // sitting with an away take has a current count, updated as the counter gets there.
  const awaySummary = awayToast?.summary;
  useEffect(() => {
    if (!awaySummary) return;
    const away = new Set(awaySummary.take_ids);
    const counted = sittings(takes).filter((s) => s.takes.some((t) => away.has(t.id)));
    const refresh = () => {
      const edits = edit_counter().total(counted);
      setAwayToast((cur) => (cur && cur.summary === awaySummary && cur.edits !== edits ? { ...cur, edits } : cur));
    };
    refresh();
    return edit_counter().subscribe(refresh);
  }, [awaySummary, takes]);

  useEffect(() => {
    if (!library.loaded) return;
    const previous = previousTakes.current;
    previousTakes.current = libraryTakes;
    if (!previous || previous === libraryTakes || firstTimeDone.current || tour) return;
    const candidate = first_time_candidate(previous, libraryTakes, libraryProjects, shown_first_times());
    if (!candidate) return;
    firstTimeDone.current = true;
    const id = window.setTimeout(() => {
      if (typeof document.hasFocus === "function" && !document.hasFocus()) return;
      mark_first_time_shown(candidate.kind);
      setFirstTime(candidate);
    }, 1000);
    return () => window.clearTimeout(id);
  }, [libraryTakes, libraryProjects, library.loaded, tour]);

  useEditCounting(libraryTakes, desktop && library.loaded);
  const editsCaptured = useEditsCaptured(libraryTakes);
  useReminders(desktop, take_in_focus(libraryTakes, selection.take_id, open_take(libraryTakes)));

  useEffect(() => {
    if (entered && (surface === "timeline" || surface === "recap") && selection.project_id) mark_project_seen(selection.project_id);
  }, [entered, surface, selection.project_id]);
  const openTake = useMemo(() => open_take(takes), [takes]);
  // An open take is "capturing" only while Live is there: one left open by a Live that went away is not.
  const linkLive = useLinkLive(connection);
  const noticeRoom = useNoticeRoom();
  const toastRoom = useToastRoom();
  const [achievementHost, setAchievementHost] = useState<HTMLDivElement | null>(null);
  const liveTake = openTake && linkLive ? openTake : null;
  const liveTakeId = liveTake?.id ?? null;
  // What the screens get of the connection, kept while only the heartbeat moved: a heartbeat a second
  // redraws the readouts, not every screen.
  const { connected, bridge_version, open_als_path } = connection;
  const screenConnection = useMemo<ConnectionStatus>(
    () => ({ ...OFFLINE, connected, bridge_version, open_als_path }),
    [connected, bridge_version, open_als_path],
  );
  const sittingCount = useMemo(() => sittings(takes).length, [takes]);
  const noticeKind = setup_notice(bridge_state(connection, install), lastRunning, install, everConnected);
  const setupNotice = desktop && firstRun === "complete" ? noticeKind : null;
  const tourRunning = tour !== null;
  const achievements = useAchievements({
    takes: libraryTakes,
    refreshKey: library.loaded ? refresh_key(libraryTakes, libraryProjects.length) : null,
    tourRunning,
  });
  const organize = useOrganizeFlow({
    projects: library.loaded ? libraryProjects : null,
    desktop,
    tourRunning,
    onRan: () => void refresh_library("Failed to reload projects and captures:"),
  });

  // The screens' view of the frame, a new value only when something in it changed: a new one redraws every
  // screen that reads it.
  const api = useMemo<FrameApi>(() => ({
    desktop,
    connection: screenConnection,
    takes,
    projects,
    library,
    retry_library,
    current_project_id: selection.project_id,
    selected_take_id: selection.take_id,
    live_take_id: liveTakeId,
    show_failure,
    open_project: (projectId: string) => {
      setSelection({ project_id: projectId, take_id: null });
      go("timeline");
    },
    open_organizer: () => go("organizer"),
    edit_count: (sitting) => edit_counter().shown(sitting),
    watch_edit_counts: (listener) => edit_counter().subscribe(listener),
    reload_library: () => refresh_library("Failed to reload projects and captures:"),
    select_take: (take_id, project_id) =>
      setSelection((s) => ({ project_id: project_id === undefined ? s.project_id : project_id, take_id })),
    open_report: (take_id, project_id) => open_report(take_id, project_id),
    open_changelog: (take_id) => {
      const take = takes.find((t) => t.id === take_id);
      setSelection((s) => ({ project_id: take?.project_id ?? s.project_id, take_id }));
      go("timeline");
    },
    visit,
    tour_project_id: touring ? TOUR_PROJECT_ID : undefined,
  }), [desktop, screenConnection, takes, projects, library, retry_library, selection.project_id, selection.take_id,
    liveTakeId, show_failure, go, refresh_library, open_report, visit, touring]);

  const newSince = visit?.left_at ?? null;
  const reportLink = useMemo<ReportLink>(() => ({
    request: report,
    new_since_ms: newSince,
    select_project: (project_id) => {
      if (takes.some((t) => t.project_id === project_id)) return open_report(null, project_id);
      // A project with nothing captured yet still opens, to say so.
      setSelection({ project_id, take_id: null });
      setReport({ take_id: null, project_id, scope: "project", tab: "log" });
    },
    select_take: (take_id, scope, tab) => {
      const take = takes.find((t) => t.id === take_id);
      setSelection((s) => ({ project_id: take?.project_id ?? s.project_id, take_id }));
      setReport({ take_id, project_id: take?.project_id ?? null, scope, tab });
    },
    open_changelog: (take_id, evidence_id) => {
      const take = takes.find((t) => t.id === take_id);
      setSelection((s) => ({ project_id: take?.project_id ?? s.project_id, take_id }));
      setChangelogFocus((f) => ({ seq: (f?.seq ?? 0) + 1, take_id, evidence_id: evidence_id ?? null, scope: null }));
      go("timeline");
    },
    open_projects: () => go("projects"),
  }), [report, newSince, takes, open_report, go]);

  const changelogLink = useMemo<ChangelogLink>(() => ({
    focus: changelogFocus,
    select_project: (project_id) => setSelection({ project_id, take_id: null }),
    select_take: (take_id) => {
      const take = takes.find((t) => t.id === take_id);
      setSelection((s) => ({ project_id: take?.project_id ?? s.project_id, take_id }));
    },
    open_report: (take_id, scope, tab) => {
      const take = takes.find((t) => t.id === take_id);
      setSelection((s) => ({ project_id: take?.project_id ?? s.project_id, take_id }));
      setReport({ take_id, project_id: take?.project_id ?? null, scope, tab });
      go("recap");
    },
    open_projects: () => go("projects"),
  }), [changelogFocus, takes, go]);

  // The screen's element kept while the surface stays, so a redraw of the frame (a heartbeat, the sidebar)
  // leaves the screen alone: it redraws for what it reads.
  const screen = useMemo(() => {
    const Screen = SCREENS[surface];
    return <Screen key={surface} />;
  }, [surface]);

  const noticeShown = notice && (
    <FailureNotice failure={notice.failure} onDismiss={() => setNotice(null)} onReport={() => openProblem(notice.entry)} />
  );
  // On a surface the notice takes its own room above the screen, so it never covers the work.
  const onSurface = notice !== null && place !== "setup" && place !== "settings" && place !== "start";
  const noticeView = notice && !onSurface && <div className="notice-layer">{noticeShown}</div>;

  // Kept mounted, so a half-written note survives closing and reopening.
  const problemDialog = (
    <ProblemDialog
      open={problemOpen !== null}
      focus={problemOpen?.focus ?? null}
      connection={connection}
      producerName={problemOpen?.producer ?? null}
      onClose={closeProblem}
    />
  );

  // ---- drawing -------------------------------------------------------------------------------
  if (firstRun !== "complete") {
    return (
      <FrameContext.Provider value={api}>
        <SetupScreen
          checking={firstRun === "checking"}
          connection={connection}
          producerName={producerName}
          onProducerName={changeProducerName}
          onComplete={complete_setup}
          onReport={openProblem}
        />
        {noticeView}
        {problemDialog}
      </FrameContext.Provider>
    );
  }

  const peekOpen = (v: boolean, delay: number) => {
    window.clearTimeout(peekTimer.current);
    peekTimer.current = window.setTimeout(() => setPeek(v), delay);
  };

  const current = SURFACES.find((s) => s.id === surface)!;

  return (
    <FrameContext.Provider value={api}>
      <AchievementsContext.Provider value={achievements}>
      <OrganizeLinkContext.Provider value={organize.link}>
      {!entered ? (
        <StartScreen
          connection={connection}
          openTake={openTake}
          loading={library_loading(library)}
          read={library_read(library)}
          projectCount={projects.length}
          sittingCount={sittingCount}
          edits={editsCaptured}
          capturing={liveTake ? 1 : 0}
          onEnter={() => {
            if (library.status === "error") retry_library();
            go("projects");
          }}
        />
      ) : (
        <div className={`frame${collapsed ? " collapsed" : ""}${collapsed && peek ? " peek" : ""}`}>
          <nav
            className="sidebar"
            aria-label={t("Tavrin Studio navigation")}
            onMouseEnter={() => collapsed && peekOpen(true, 160)}
            onMouseLeave={() => collapsed && peekOpen(false, 220)}
            onFocus={() => collapsed && (window.clearTimeout(peekTimer.current), setPeek(true))}
            onBlur={(e) => collapsed && !e.currentTarget.contains(e.relatedTarget as Node) && setPeek(false)}
          >
            <div className="sidebar-top">
              <button
                type="button"
                className="brand"
                aria-label={t("Return to startup screen")}
                title={t("Return to startup screen")}
                onClick={() => setEntered(false)}
              >
                <span className="brand-mark" aria-hidden="true">
                  T
                </span>
                <span className="brand-name" aria-hidden="true">
                  Tavrin Studio
                </span>
              </button>
              <button
                type="button"
                className="collapse"
                aria-label={collapsed ? t("Expand sidebar") : t("Collapse sidebar")}
                title={collapsed ? t("Expand sidebar") : t("Collapse sidebar")}
                onClick={() => {
                  setCollapsed((c) => !c);
                  setPeek(false);
                }}
              >
                <span aria-hidden="true">{collapsed ? "»" : "«"}</span>
              </button>
            </div>
            <ul className="surfaces">
              {SURFACES.map((s, i) => (
                <li key={s.id}>
                  {s.group === "support" && SURFACES[i - 1]?.group === "primary" && <p className="sidebar-label">{t("Tools")}</p>}
                  <button
                    type="button"
                    className={`surface-button${s.id === surface ? " current" : ""}${arriving === s.id ? " arriving" : ""}`}
                    data-surface={s.id}
                    aria-current={s.id === surface ? "page" : undefined}
                    title={`${t(s.label)} (Alt+${s.digit})`}
                    onClick={() => choose(s.id)}
                  >
                    <SidebarIcon name={s.id} />
                    <span className="sidebar-text">
                      <span className="surface-label">{t(s.label)}</span>
                      <span className="surface-hint">{t(s.hint)}</span>
                    </span>
                  </button>
                </li>
              ))}
            </ul>
            <div className="sidebar-bottom">
              <AchievementsSidebarEntry />
              <div className="sidebar-actions">
                <button type="button" className="sidebar-action" title={t("Settings")} onClick={() => setSettingsOpen(true)}>
                  <SidebarIcon name="settings" />
                  <span className="sidebar-text">{t("Settings")}</span>
                </button>
                <button type="button" className="sidebar-action" title={t("Report a problem")} onClick={() => openProblem()}>
                  <SidebarIcon name="problem" />
                  <span className="sidebar-text">{t("Report a problem")}</span>
                </button>
              </div>
              <QuitProgress />
              <CaptureReadout
                connection={connection}
                take={openTake}
                projectName={projects.find((p) => p.id === openTake?.project_id)?.display_name ?? null}
                compact
              />
            </div>
          </nav>
          <main
            className="surface-area"
            ref={toastRoom.screenRef}
            onPointerEnter={() => (noticeRoom.onPointerEnter(), toastRoom.onPointerEnter())}
            onPointerLeave={() => (noticeRoom.onPointerLeave(), toastRoom.onPointerLeave())}
          >
            {/* Toasts that leave by themselves float in the screen's bottom corner: arriving or
                leaving, they move no row. The screen keeps room for them at its end. */}
            <div className="toast-stack" ref={toastRoom.stackRef}>
              <div className="toast-stack-slot" ref={setAchievementHost} />
              {awayToast && (
                <Toast
                  title={t("While you were away")}
                  onDismiss={() => {
                    awayDismissed.current = true;
                    setAwayToast(null);
                  }}
                  action={
                    awayToast.summary.projects.length === 1
                      ? {
                          label: "Open the Log",
                          run: () => {
                            const p = awayToast.summary.projects[0];
                            setAwayToast(null);
                            open_report(p.latest_take_id, p.id);
                          },
                        }
                      : { label: "See Projects", run: () => (setAwayToast(null), go("projects")) }
                  }
                >
                  <p>{away_text(awayToast.summary, awayToast.edits)}</p>
                </Toast>
              )}
              {firstTime && (
                <Toast
                  title={firstTime.title}
                  onDismiss={() => setFirstTime(null)}
                  action={
                    firstTime.kind === "new-song" && surface === "projects"
                      ? undefined
                      : {
                    label: firstTime.action,
                    run: () => {
                      const take = firstTime.take;
                      setFirstTime(null);
                      setSelection({ project_id: take.project_id, take_id: take.id });
                      if (firstTime.kind === "new-song") go("projects");
                      else if (firstTime.kind === "new-version") go("timeline");
                      else open_report(take.id);
                    },
                        }
                  }
                >
                  <p>{firstTime.body}</p>
                </Toast>
              )}
            </div>
            <AchievementsLayer toastHost={achievementHost} />
            {/* Notices that wait for the producer take their own room above the screen, as a failure
                does: they never cover its rows, nor each other; one leaving moves nothing under the pointer. */}
            <div className="notice-room" ref={noticeRoom.ref}>
            {setupNotice && (
              <SetupNotice
                state={setupNotice}
                running={lastRunning}
                shipped={install?.script_version ?? null}
                onOpenSetup={() => setSettingsOpen(true)}
              />
            )}
            <ResumeNotice connection={screenConnection} projects={projects} touring={tour !== null} place={surface} />
            {onSurface && <SurfaceNotice key={notice.entry}>{noticeShown}</SurfaceNotice>}
            </div>
            <Suspense fallback={<p role="status">{t(current.loading ?? "Opening your library")}</p>}>
              {surface !== "organizer" && (
                <ReportLinkContext.Provider value={reportLink}>
                  <ChangelogLinkContext.Provider value={changelogLink}>
                    {screen}
                  </ChangelogLinkContext.Provider>
                </ReportLinkContext.Provider>
              )}
              {organizerMounted && (
                <div hidden={surface !== "organizer"}>
                  <OrganizerSlot touring={tour !== null} />
                </div>
              )}
            </Suspense>
          </main>
        </div>
      )}
      <UpdateCard />
      {settingsOpen && (
        <SettingsPage
          presentation={presentation}
          onPresentation={onPresentation}
          prefersLight={prefersLight}
          connection={connection}
          desktop={desktop}
          shortcuts={SURFACES.map((s) => ({ digit: s.digit, label: s.label }))}
          onClose={() => setSettingsOpen(false)}
          onReplayTour={start_tour}
        />
      )}
      {tour && entered && (
        <TourCard
          steps={TOUR_STEPS}
          read_world={read_tour_world}
          connected_songs={tour.connected_songs}
          onFinish={finish_tour}
          hidden={settingsOpen}
        />
      )}
      {noticeView}
      {problemDialog}
      {organize.dialog}
      </OrganizeLinkContext.Provider>
      </AchievementsContext.Provider>
    </FrameContext.Provider>
  );
}

// The Organizer stays mounted once opened so that playback goes on while other surfaces are shown.
// The tour's sample release takes its place while the tour runs; either way it opens afresh.
function OrganizerSlot({ touring }: { touring: boolean }) {
  return touring ? <OrganizerScreen key="tour" sample={tour_organizer_sample} /> : <OrganizerScreen key="own" />;
}


// The failure of an action on this surface, in the flow above the screen; brought into view when it
// appears, since the action may have been far down the page.
function SurfaceNotice({ children }: { children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: "nearest" });
  }, []);
  return (
    <div ref={ref} className="surface-notice">
      {children}
    </div>
  );
}
