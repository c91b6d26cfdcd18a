import { describe, expect, it } from "vitest";
import { SURFACES } from "../../app/surfaces";
import { translate } from "../../lib/i18n";
import { TOUR_STEPS, type TourStep, type TourWorld } from "./steps";
import { tour_organizer_sample } from "./organizerSample";

const world = (surface: string, buttons: string[] = []): TourWorld => ({
  surface,
  folder_connected: false,
  has_button: (text) => buttons.includes(text),
});
const step = (id: string) => TOUR_STEPS.find((s) => s.id === id)!;

describe("tour steps", () => {
  it("visits every surface in order, the Organizer and its preview between Most Used and Planner", () => {
    expect(TOUR_STEPS.map((s) => s.id)).toEqual([
      "welcome",
      "status",
      "folder",
      "projects",
      "open-timeline",
      "open-version",
      "open-report",
      "log",
      "open-signature",
      "open-organizer",
      "open-preview",
      "open-planner",
      "open-notes",
      "connect",
    ]);
  });

  it.each([
    ["open-organizer", world("organizer"), true],
    ["open-organizer", world("signature"), false],
    ["open-preview", world("organizer", ["Preview release", "Export preview"]), true],
    ["open-preview", world("organizer", ["Preview release"]), false],
  ])("%s done in %j: %s", (id, w, done) => {
    expect(step(id).done!(w)).toBe(done);
  });
});

describe("the tour's sample release", () => {
  it("loads an EP whose every final mix has playable audio, and keeps edits in memory only", async () => {
    const { repository, audio } = tour_organizer_sample();
    const [release] = await repository.load();
    expect(release.releaseType).toBe("ep");
    expect(release.tracks.map((t) => t.title)).toEqual(["Nightdrive", "Low Orbit", "Glass Room"]);
    for (const track of release.tracks) {
      const bytes = audio[track.finalBounceId!];
      expect(new TextDecoder().decode(bytes.slice(0, 4))).toBe("RIFF");
      expect(bytes.length).toBe(track.bounces[0].fileSizeBytes);
    }

    await repository.save({ ...release, name: "Renamed" });
    expect((await repository.load()).map((r) => r.name)).toEqual(["Renamed"]);
    expect((await tour_organizer_sample().repository.load())[0].name).toBe("Nightdrive EP (sample)");
  });
});

// The tour names the sidebar entries, buttons and tabs it points at as the screen labels them, in every
// language: a label or a tour text translated anew alone breaks this.
describe("the tour's names", () => {
  const LANGUAGES = ["en", "es", "fr", "de", "pt"];
  const sidebar_label = (s: TourStep) => {
    const id = /data-surface="(\w+)"/.exec(s.place?.selector ?? "")?.[1];
    return id ? SURFACES.find((x) => x.id === id)!.label : null;
  };
  // Names a step's texts use beyond the place it points at.
  const MENTIONED: Record<string, string[]> = {
    status: ["Listening", "Capturing"],
    folder: ["Connect Folder"],
    projects: [],
    "open-version": ["Explore this version's changelog"],
    "open-report": ["Report"],
    log: ["Log", "Export…"],
    "open-signature": ["Most Used"],
    "open-organizer": ["Organizer"],
    "open-preview": ["Preview release", "Export preview"],
    "open-planner": ["Planner"],
    "open-notes": ["Notes"],
    connect: ["Settings"],
  };
  const texts = (s: TourStep) => [s.title, s.body, s.action, s.arrived?.title, s.arrived?.body].filter((x): x is string => !!x);

  it.each(LANGUAGES)("%s", (language) => {
    const problems: string[] = [];
    for (const s of TOUR_STEPS) {
      const names = new Set([sidebar_label(s), s.place?.button, ...(MENTIONED[s.id] ?? [])].filter((x): x is string => !!x));
      const said = texts(s).map((x) => translate(language, x)).join("\n");
      for (const name of names) {
        const label = translate(language, name);
        if (!said.toLocaleLowerCase().includes(label.toLocaleLowerCase())) problems.push(`${s.id}: "${label}" not in ${JSON.stringify(said)}`);
      }
    }
    expect(problems).toEqual([]);
  });
});
