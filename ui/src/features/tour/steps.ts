// The guided tour's steps: what each says, where its card points, and when its action counts as done.

export type TourOutcome = "skipped" | "finished" | "connect";

// Where a card points: an element by selector, or a button by its (translated) text.
export interface Place {
  selector?: string;
  button?: string;
}

// What the frame tells the tour about the world, read on every check.
export interface TourWorld {
  surface: string;
  folder_connected: boolean;
  // Whether a button with this translated text is on screen.
  has_button: (text: string) => boolean;
}

export interface TourStep {
  id: string;
  title: string;
  body: string;
  action?: string;
  optional?: boolean;
  place?: Place;
  done?: (world: TourWorld) => boolean;
  arrived?: { title: string; body: string };
  // Where the card points once arrived, when the action took the first place away.
  arrived_place?: Place;
}

const sidebar = (surface: string): Place => ({ selector: `.sidebar [data-surface="${surface}"]` });
const on = (surface: string) => (world: TourWorld) => world.surface === surface;

export const TOUR_STEPS: TourStep[] = [
  {
    id: "welcome",
    title: "A quick tour of Tavrin",
    body: "Tavrin remembers your work in Ableton: every session, every saved version of a song, and how long you spent on it. This tour uses a sample song, Nightdrive, which is gone when the tour ends. Along the way you connect your music folder, so your own songs show up.",
  },
  {
    id: "status",
    title: "Is Tavrin listening?",
    body: "Nothing is remembered unless this says Listening, then Capturing while you work. If it doesn't, open Live, go to Preferences, Link, Tempo & MIDI, and choose Tavrin in an empty Control Surface slot.",
    place: { selector: ".sidebar .capture-readout" },
  },
  {
    id: "folder",
    optional: true,
    title: "Then point Tavrin at your music folder",
    body: 'Tavrin finds the songs you already have in the folder your Ableton projects live in: the one holding folders like "Nightdrive Project". It is usually in Documents or Music, or on an external drive. Tavrin only reads the .als files. Nothing is moved, renamed or uploaded.',
    action: "Click Connect Folder and choose that folder.",
    place: { button: "Connect Folder" },
    done: (world) => world.folder_connected,
  },
  {
    id: "projects",
    title: "Every song lands here on its own",
    body: "Open a set in Ableton and Tavrin files it as a project, one row per song. There is nothing to save or name in Tavrin.",
    place: { selector: ".project-list" },
  },
  {
    id: "open-timeline",
    title: '"Which version had the good drop?"',
    body: "The Changelog answers that: every saved .als of a song, in the order you made them.",
    action: "Click Changelog in the sidebar.",
    place: sidebar("timeline"),
    done: on("timeline"),
    arrived: {
      title: "Every version, in order",
      body: "Each row is one saved .als file. When you save a copy, Tavrin links it to the file it came from, so a branch shows where you went back to an older file and carried on from there.",
    },
  },
  {
    id: "open-version",
    title: "Open a version to see what you did",
    body: "Inside a version is every session you spent on that file.",
    action: "Click Explore this version's changelog.",
    place: { button: "Explore this version's changelog" },
    done: (world) => world.has_button("Back to version history"),
    arrived_place: { selector: ".reader-toolbar" },
    arrived: {
      title: "Inside one version",
      body: "Each session on this file, when it happened, and the edits Tavrin caught, in order. Search finds a track, device or knob, so you can find the moment you changed it.",
    },
  },
  {
    id: "open-report",
    title: '"How long have I spent on this song?"',
    body: "The Report adds it up for one session, one version or the whole song.",
    action: "Click Report in the sidebar.",
    place: sidebar("recap"),
    done: on("recap"),
  },
  {
    id: "log",
    title: "The Log is your hours",
    body: "Like playtime in a game: when each session opened and closed, and the time in between. Export… makes a PDF when a client or collaborator asks what you did.",
    place: { selector: "#report-tab-log" },
  },
  {
    id: "open-signature",
    title: '"What\'s my go-to kick?"',
    body: "Most Used shows what you reach for most, across every song.",
    action: "Click Most Used in the sidebar.",
    place: sidebar("signature"),
    done: on("signature"),
    arrived: {
      title: "Your sound, counted",
      body: "Most Used reads the newest saved set in each of your projects and ranks the presets, samples, chains and plugins you reach for most. Until Tavrin can read your own sets, the tour shows a sample here.",
    },
  },
  {
    id: "open-organizer",
    title: '"Is the EP actually finished?"',
    body: "Organizer is where a release comes together.",
    action: "Click Organizer in the sidebar.",
    place: sidebar("organizer"),
    done: on("organizer"),
    arrived: {
      title: "A release, song by song",
      body: "Organizer holds a release: its songs in order, each song's set, and the mixes you bounced, with loudness measured.",
    },
  },
  {
    id: "open-preview",
    title: '"How does it play, start to finish?"',
    body: "Preview release plays the songs in order, the way a listener hears them.",
    action: "Click Preview release.",
    place: { button: "Preview release" },
    done: (world) => world.has_button("Export preview"),
    // The card points at the first song's play button, so it never covers the button it asks for.
    arrived_place: { selector: ".release-preview__tracks .release-preview__play" },
    arrived: {
      title: "Hear it, then send it",
      body: "Play a song and click its waveform to jump around. Export preview saves the whole release as one file you can send for feedback, with your notes on each song.",
    },
  },
  {
    id: "open-planner",
    title: '"When am I getting this done?"',
    body: "Planner puts your studio time on a calendar.",
    action: "Click Planner in the sidebar.",
    place: sidebar("planner"),
    done: on("planner"),
    arrived: {
      title: "Sessions, tasks and dates",
      body: "Planner puts the sessions you worked, the tasks you plan and your release dates on one calendar.",
    },
  },
  {
    id: "open-notes",
    title: '"What was I going to try next?"',
    body: "Notes keeps your ideas next to your songs.",
    action: "Click Notes in the sidebar.",
    place: sidebar("notes"),
    done: on("notes"),
    arrived: {
      title: "Ideas that wait for you",
      body: "Notes keeps ideas on this computer. Link one to a song and it is waiting when you open that song again.",
    },
  },
  {
    id: "connect",
    title: "Connect your music folder",
    body: "Pick the folder that holds your Ableton project folders (one song's project folder works too). Tavrin adds every project folder directly inside it, with its saved versions, even ones you made before Tavrin. Folders nested deeper are not read: connect those on their own. You can take this tour again from Settings.",
    arrived: {
      title: "Connect your music folder",
      body: "Your music folder is connected. When you finish, Nightdrive goes and Projects shows your own songs. You can take this tour again from Settings.",
    },
  },
];
