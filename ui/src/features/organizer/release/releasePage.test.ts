import { describe, expect, it } from "vitest";
import type { PortableTrack } from "./packageTexts";
import { releasePageHtml } from "./releasePage";

const base = { name: `Tom <"Live">`, artist: "", releaseDate: "2024-05-01", notes: "", releaseType: "album" };
const track = (title: string, extra: Partial<PortableTrack> = {}): PortableTrack => ({
  title,
  durationSec: 125,
  audioFileName: `01 - ${title}.wav`,
  peaks: [0.5, 1],
  volume: 1,
  ...extra,
});
const parse = (html: string) => new DOMParser().parseFromString(html, "text/html");

describe("release page", () => {
  it("escapes the release name in the title, heading and cover text", () => {
    const html = releasePageHtml(base, [track("A")], { coverUrl: "cover.png" });
    expect(html).toContain("<title>Tom &lt;&quot;Live&quot;&gt;</title>");
    expect(html).toContain("<h1>Tom &lt;&quot;Live&quot;&gt;</h1>");
    expect(html).toContain(`alt="Tom &lt;&quot;Live&quot;&gt; cover"`);
    const doc = parse(html);
    expect(doc.querySelector("h1")!.textContent).toBe(`Tom <"Live">`);
    expect(doc.querySelectorAll("script")).toHaveLength(1);
  });

  it("labels a one-track album an album, without album controls", () => {
    const doc = parse(releasePageHtml(base, [track("Only")]));
    expect(doc.querySelector(".kind")!.textContent).toBe("Album");
    expect(doc.querySelector("#play-album")).toBeNull();
    expect(doc.querySelector("#np-prev")).toBeNull();
    expect(doc.querySelector("#np-next")).toBeNull();
    expect(doc.querySelector("#playback-status")!.textContent).toBe("");
    expect(doc.querySelector(".meta")!.textContent).toBe("1 track · 2:05 · 2024");
    expect(doc.querySelector(".cover--empty")!.getAttribute("aria-label")).toBe("No cover art");
  });

  it("gives an album its controls and every track its player parts", () => {
    const doc = parse(
      releasePageHtml(base, [
        track("One", { volume: 3, timedComments: [{ timeSec: 25, text: "drop <here>" }, { timeSec: 5, text: "intro" }, { timeSec: 1, text: " " }] }),
        track("Two & Co", { alternate: { label: "Version B", audioFileName: "01 - Two (Version B).wav", peaks: [1] } }),
      ]),
    );
    expect(doc.querySelector("#playback-status")!.textContent).toBe("Listen in track order.");
    expect((doc.querySelector("#auto-next") as HTMLInputElement).checked).toBe(true);
    const first = doc.querySelector("#audio-0")!;
    expect(first.getAttribute("src")).toBe("audio/01%20-%20One.wav");
    expect(first.getAttribute("data-volume")).toBe("1");
    const canvas = doc.querySelector('canvas[data-waveform-for="audio-0"]')!;
    expect(canvas.getAttribute("data-marks")).toBe("0.0400,0.2000");
    expect(canvas.getAttribute("aria-label")).toBe("Seek One");
    expect([...doc.querySelectorAll(".mark")].map((m) => m.textContent)).toEqual(["0:05 intro", "0:25 drop <here>"]);
    expect(doc.querySelector('.play[data-audio="audio-1"]')!.getAttribute("aria-label")).toBe("Play Two & Co");
    expect(doc.querySelector(".ab")!.getAttribute("title")).toBe("Switch to Version B at the same moment");
    expect(doc.querySelector("#audio-1")!.getAttribute("data-alt-src")).toBe("audio/01%20-%20Two%20(Version%20B).wav");
  });

  it.each([
    ["a package page", {}, undefined, []],
    ["a shared page with an https cover", { audioUrl: "https://media.example/a.mp3" }, "https://media.example/c.png", ["og:image", "og:image:alt", "twitter:image"]],
    ["a shared page without a cover", { audioUrl: "https://media.example/a.mp3" }, undefined, []],
  ])("%s", (_label, extra, coverUrl, images) => {
    const doc = parse(releasePageHtml({ ...base, artist: "Ana" }, [track("A", extra)], { coverUrl }));
    const tags = [...doc.querySelectorAll("meta[property], meta[name]")].map((m) => m.getAttribute("property") ?? m.getAttribute("name"));
    const shared = "audioUrl" in extra;
    expect(tags.includes("og:title")).toBe(shared);
    expect(tags.filter((t) => t!.endsWith("image") || t === "og:image:alt")).toEqual(images);
    if (shared) expect(doc.querySelector('meta[property="og:description"]')!.getAttribute("content")).toBe("Album by Ana · 1 track");
  });
});
