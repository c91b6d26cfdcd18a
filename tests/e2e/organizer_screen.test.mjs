// The Organizer through door 2 with the test program answering file dialogs and sharing through the
// fake share service: one producer's evening from a new release to a planner task, a release previewed,
// exported, shared and imported back, a save the core refuses, and the screen's pictures.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { artifact, call, enter_frame, launch_browser, make_home, mono_wav, open_page, until as wait_until } from "./support.mjs";
import { start_fake_share, start_sharing_program } from "./share_support.mjs";
import { real, skip_without_real } from "./real_testdata.mjs";

const FLAC = join(real, "debian__sonic-pi-samples/usr/share/sonic-pi/samples/bd_boom.flac");
const WAV = join(real, "debian__alsa-utils/usr/share/sounds/alsa/Front_Center.wav");
const SET = join(real, "offlinemark__dawtool/tests/als/example-120.als");
const skip = skip_without_real(FLAC, WAV, SET);

const home = make_home();
const studio = join(home.home, "studio");
const answer = join(home.home, "dialog-answer");
const choose = (path) => writeFileSync(answer, `${path}\n`);
const organizerData = (folder) => join(home.data, "organizer", folder);
const filesIn = (folder) => (existsSync(organizerData(folder)) ? readdirSync(organizerData(folder)) : []);
let fake;
let program;
let browser;

// A 300 × 200 RGB PNG with a gradient, so the cover must be cut to its central square.
function gradientPng(width = 300, height = 200) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const rows = Buffer.alloc(height * (width * 3 + 1));
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) rows.set([Math.round((x / width) * 255), 60, Math.round((y / height) * 255)], y * (width * 3 + 1) + 1 + x * 3);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

before(async () => {
  if (skip) return;
  mkdirSync(studio, { recursive: true });
  copyFileSync(FLAC, join(studio, "Night Drive v3.flac"));
  copyFileSync(WAV, join(studio, "Glass Harbour.wav"));
  copyFileSync(SET, join(studio, "Night Drive.als"));
  copyFileSync(SET, join(studio, "Glass Harbour.als"));
  writeFileSync(join(studio, "cover.png"), gradientPng());
  choose("cancel");
  fake = await start_fake_share();
  program = await start_sharing_program(home, fake, { dialog: `@${answer}` });
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
  await program?.stop();
  await fake?.stop();
  home.remove();
});

// `clock`: the page's timers follow a clock the test can stop and move (context.clock).
async function openOrganizer({ viewport = { width: 1280, height: 800 }, mode = "dark", clock = false } = {}) {
  const context = await browser.newContext({ viewport });
  if (clock) await context.clock.install();
  // How many saves the page has sent, counted as it sends them.
  await context.addInitScript(() => {
    window.savesSent = 0;
    const send = window.fetch;
    window.fetch = (input, init) => {
      if (String(input?.url ?? input).endsWith("/ipc/save_organizer_project")) window.savesSent++;
      return send(input, init);
    };
  });
  const { page, errors } = await open_page(context, program.url);
  await enter_frame(page);
  await page.evaluate((mode) => document.documentElement.setAttribute("data-tavrin-mode", mode), mode);
  await page.getByRole("navigation").getByRole("button", { name: /^Organizer/ }).click();
  await page.getByRole("region", { name: "Releases" }).waitFor();
  return { context, page, errors };
}

// Every save the page sends, with its body and when it left.
function recordSaves(page) {
  const saves = [];
  page.on("request", (request) => {
    if (request.url().endsWith("/ipc/save_organizer_project")) saves.push({ project: JSON.parse(request.postData()).project });
  });
  return saves;
}

const stored = async (page, name) => (await call(page, "list_organizer_projects")).find((r) => r.name === name);
const track = (page, n) => page.locator(".organizer-track").nth(n);
const until = (check, what) => wait_until(what, check);

// The list's row of a release by its shown name (the newest first when several share it).
const row = (page, name) => page.locator(".organizer-row").filter({ has: page.locator(".organizer-row-title").getByText(name, { exact: true }) }).first();

async function renameRelease(page, from, to) {
  await row(page, from).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Rename release" }).click();
  const input = page.getByRole("textbox", { name: "Release name" });
  await input.fill(to);
  await input.press("Enter");
}

async function linkSetAndMix(page, n, set, audio) {
  choose(set);
  await track(page, n).getByRole("button", { name: /^(Link|Change) \.als$/ }).click();
  await track(page, n).locator(".organizer-set-name", { hasText: set.split("/").pop() }).waitFor();
  choose(audio);
  await track(page, n).getByRole("button", { name: "Add mix" }).click();
  await track(page, n).getByRole("button", { name: /^(Play|Pause) mix A$/ }).waitFor();
}

test("one producer's evening in the Organizer", { skip }, async () => {
  const { context, page, errors } = await openOrganizer({ clock: true });
  const saves = recordSaves(page);
  try {
    await page.getByText("Lay out a release — the Ableton sets that make it up and the mixes you exported.", { exact: false }).waitFor();
    await page.getByRole("button", { name: "New release" }).first().click();
    await until(() => saves.length === 1, "the new release's save");
    const created = saves[0].project.updated_at_ms;

    // Typing the artist saves once, 300 ms after the last key, with a later time. The page's clock
    // stands still between the steps, so the keys land 40 ms apart however busy the machine is.
    await page.getByRole("button", { name: "Artist: Add artist" }).click();
    await page.getByRole("textbox", { name: "Artist" }).focus();
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    const sent = () => page.evaluate(() => window.savesSent);
    const before = await sent();
    for (const key of "Mara Vey") {
      await page.keyboard.type(key);
      await page.clock.runFor(40);
    }
    await page.clock.runFor(259);
    assert.equal(await sent(), before, "saved before 300 ms had passed since the last key");
    await page.clock.runFor(1);
    assert.equal(await sent(), before + 1);
    await until(() => saves.length === 2, "the artist's save");
    await page.clock.resume();
    const typed = saves.slice(1);
    assert.equal(typed.length, 1, JSON.stringify(typed.map((s) => s.project.artist)));
    assert.equal(typed[0].project.artist, "Mara Vey");
    assert.ok(typed[0].project.updated_at_ms > created);
    await page.keyboard.press("Enter");

    // Named, then a single: its one track takes the name.
    await renameRelease(page, "New release", "Night Drive");
    await page.getByRole("button", { name: "Single", exact: true }).click();
    assert.equal(await track(page, 0).getByRole("textbox", { name: "Track 1 title" }).inputValue(), "Night Drive");

    // A PNG cover, cut square and stored as an image address.
    await page.getByTestId("cover-input").setInputFiles(join(studio, "cover.png"));
    await page.getByRole("img", { name: "Cover art" }).waitFor();
    const cover = await until(async () => (await stored(page, "Night Drive"))?.coverImageDataUrl, "the stored cover");
    assert.match(cover, /^data:image\/(webp|png);base64,/);
    const side = await page.getByRole("img", { name: "Cover art" }).evaluate((img) => [img.naturalWidth, img.naturalHeight]);
    assert.deepEqual(side, [1000, 1000]);

    // Two tracks, each with its set and a real mix.
    await page.getByRole("button", { name: "EP", exact: true }).click();
    await linkSetAndMix(page, 0, join(studio, "Night Drive.als"), join(studio, "Night Drive v3.flac"));
    await page.getByRole("button", { name: "Add track" }).click();
    await assert.doesNotReject(track(page, 1).getByRole("textbox", { name: "Track 2 title" }).waitFor());
    await linkSetAndMix(page, 1, join(studio, "Glass Harbour.als"), join(studio, "Glass Harbour.wav"));
    assert.equal(await track(page, 1).getByRole("textbox", { name: "Track 2 title" }).inputValue(), "Glass Harbour");
    await page.getByText("2 finals selected", { exact: false }).waitFor();
    await page.getByRole("region", { name: "Release consistency" }).waitFor();

    // A comment at the playhead of the second track's mix.
    const wave = track(page, 1).getByRole("slider", { name: "Mix A", exact: true });
    await wave.focus();
    for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowRight");
    await track(page, 1).getByRole("button", { name: /^Comment on mix A at / }).click();
    await page.getByPlaceholder("Leave a note at this playhead position…").fill("hats too loud here");
    await page.getByRole("button", { name: "Add comment" }).click();
    await track(page, 1).locator(".mix-comment-text", { hasText: "hats too loud here" }).waitFor();

    // Dragging the second track's handle onto the first reorders them.
    const handle = track(page, 1).locator(".organizer-drag");
    const target = await track(page, 0).locator(".organizer-track-head").boundingBox();
    await handle.hover();
    await page.mouse.down();
    await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 8 });
    await page.mouse.up();
    assert.equal(await track(page, 0).getByRole("textbox", { name: "Track 1 title" }).inputValue(), "Glass Harbour");

    const ep = await until(async () => {
      const r = await stored(page, "Night Drive");
      return r?.tracks[0]?.title === "Glass Harbour" && r.tracks[0].bounces[0]?.timedComments.length === 1 && r;
    }, "the reordered tracks stored");
    assert.equal(ep.releaseType, "ep");
    assert.equal(ep.artist, "Mara Vey");
    assert.deepEqual(ep.tracks.map((t) => t.alsFile?.name), ["Glass Harbour.als", "Night Drive.als"]);
    assert.ok(ep.tracks.every((t) => t.finalBounceId === t.bounces[0].id && Number.isFinite(t.bounces[0].integratedLufs)));
    assert.ok(filesIn("waveforms").length >= 2, JSON.stringify([filesIn("waveforms"), ep.tracks.map((t) => t.bounces.map((b) => b.id)), saves.map((s) => s.project.tracks.map((t) => t.bounces.map((b) => `${b.id}:${Boolean(b.waveformChannels)}`)))]));

    // A quick mastering task reaches the planner.
    await page.getByRole("button", { name: "Add mastering task" }).click();
    await page.getByText("Added to Studio Planner.").waitFor();
    const task = (await call(page, "list_planner_tasks")).find((t) => t.title === "Master Night Drive");
    assert.ok(task, "the mastering task");
    assert.equal(task.notes, "Added from Organizer · Night Drive");
    assert.equal(task.task_type, "master");

    // Moving the second track's mix into a new track of another release.
    await page.getByRole("button", { name: "New release" }).first().click();
    await renameRelease(page, "New release", "B-sides");
    await row(page, "Night Drive").click();
    const nightDriveMix = ep.tracks[1].bounces[0].id;
    await track(page, 1).getByRole("button", { name: "Compare mixes" }).or(track(page, 1).getByRole("button", { name: "Hide players" })).first().waitFor();
    if (await track(page, 1).getByRole("button", { name: "Compare mixes" }).isVisible()) await track(page, 1).getByRole("button", { name: "Compare mixes" }).click();
    await track(page, 1).getByLabel("Mix A actions").click();
    await page.getByRole("menuitem", { name: "Move to another release…" }).click();
    const dialog = page.getByRole("dialog", { name: "Move mix to another release" });
    await dialog.getByRole("button", { name: "Move mix" }).click();
    await dialog.waitFor({ state: "detached" });
    const [bSides, after] = await until(async () => {
      const all = await call(page, "list_organizer_projects");
      const b = all.find((r) => r.name === "B-sides");
      return b?.tracks.some((t) => t.bounces.length) && [b, all.find((r) => r.name === "Night Drive")];
    }, "the moved mix stored");
    const moved = bSides.tracks.find((t) => t.bounces.some((m) => m.id === nightDriveMix));
    assert.equal(moved.title, "Night Drive");
    assert.equal(moved.finalBounceId, nightDriveMix);
    assert.equal(after.tracks[1].bounces.length, 0);
    assert.equal(after.tracks[1].finalBounceId, null);
    assert.equal(await page.locator(".organizer-title").textContent(), "B-sides");

    // Deleting the EP removes it with its cover and its mix's waveform; the moved mix keeps its own.
    const coversBefore = filesIn("covers").length;
    assert.ok(coversBefore >= 1);
    const keptMix = after.tracks[0].bounces[0].id;
    await row(page, "Night Drive").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Delete release…" }).click();
    const confirm = page.getByRole("dialog", { name: "Delete “Night Drive”?" });
    await confirm.getByText("The release and its 2 tracks in Tavrin").waitFor();
    await confirm.getByText("1 mix listed on it, with their measurements and timed comments").waitFor();
    await confirm.getByRole("button", { name: "Delete release" }).click();
    await confirm.waitFor({ state: "detached" });
    await until(async () => !(await stored(page, "Night Drive")), "the release gone");
    assert.equal(filesIn("covers").length, coversBefore - 1);
    const waveforms = filesIn("waveforms").join(" ");
    assert.ok(!waveforms.includes(keptMix.replace(/[^A-Za-z0-9-]/g, "_")), waveforms);
    assert.ok(waveforms.includes(nightDriveMix.replace(/[^A-Za-z0-9-]/g, "_")), waveforms);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// A two-song EP stored through the core, with short generated mixes.
function storeAfterglow(page) {
  const mixes = join(home.home, "mixes");
  mkdirSync(mixes, { recursive: true });
  const tracks = [["Ember", 330], ["Tidewater", 440]].map(([title, freq], i) => {
    const path = join(mixes, `${title}.wav`);
    writeFileSync(path, mono_wav(4, (t) => 0.3 * Math.sin(2 * Math.PI * freq * t)));
    const mix = {
      id: `afterglow-mix-${i}`, fileName: `${title}.wav`, sourcePath: path, fileSizeBytes: 0, durationSec: 4, sampleRate: 22050, channelCount: 1,
      peaks: Array.from({ length: 120 }, (_, k) => 0.3 + 0.6 * Math.abs(Math.sin(k / 7))), peakDb: -10, volume: 1, added_at_ms: 1, timedComments: [],
    };
    return { id: `afterglow-${i}`, title, comment: "", includeInExport: true, alsFile: null, finalBounceId: mix.id, bounces: [mix] };
  });
  const project = { id: "afterglow", name: "Afterglow", artist: "Mara Vey", releaseDate: "2026-05-01", notes: "", releaseType: "ep", created_at_ms: 1, updated_at_ms: 1, tracks };
  return call(page, "save_organizer_project", { project });
}

test("the release preview, album playback, package export, sharing, and importing the exported package", { skip }, async () => {
  const exports = join(home.home, "exports");
  mkdirSync(exports, { recursive: true });
  let { context, page, errors } = await openOrganizer();
  await storeAfterglow(page);
  await context.close();
  ({ context, page, errors } = await openOrganizer());
  try {
    await row(page, "Afterglow").click();
    await page.getByRole("button", { name: "Preview release" }).click();

    // The album plays from its first song.
    await page.getByRole("button", { name: "Play album" }).click();
    await page.getByRole("button", { name: "Pause album" }).waitFor();
    await page.getByRole("button", { name: "Pause Ember" }).waitFor();
    const seek = page.getByRole("complementary", { name: "Now playing" }).getByRole("slider", { name: "Seek" });
    await until(async () => Number(await seek.inputValue()) > 0, "the first song playing");

    // The package is written where the dialog says and is a sound zip.
    choose(`${exports}/`);
    await page.getByRole("button", { name: "Export preview" }).click();
    const zip = join(exports, "afterglow-preview.zip");
    await page.getByRole("status").filter({ hasText: `Exported to ${zip}` }).waitFor();
    execFileSync("unzip", ["-tq", zip]);

    // Shared through the fake service: a link comes back and the core knows it.
    const panel = page.getByRole("region", { name: "Share link" });
    await panel.getByRole("button", { name: "Share link" }).click();
    await panel.getByRole("textbox", { name: "Link address" }).waitFor();
    await panel.getByText("Up to date").waitFor();
    assert.match(await panel.getByRole("textbox", { name: "Link address" }).inputValue(), new RegExp(`^${fake.base}/s/`));
    assert.equal((await call(page, "share_status", { projectId: "afterglow" })).link.version, 1);

    // An untouched new release offers the import; the imported package takes its place.
    await page.getByRole("button", { name: "Back to organizer" }).click();
    const known = new Set((await call(page, "list_organizer_projects")).map((r) => r.id));
    await page.getByRole("button", { name: "New release" }).first().click();
    const fresh = await until(async () => (await call(page, "list_organizer_projects")).find((r) => !known.has(r.id)), "the new release stored");
    choose(zip);
    await page.getByRole("button", { name: "Import shared release" }).click();
    await page.locator(".organizer-title", { hasText: /^Afterglow \(imported / }).waitFor();
    await row(page, "New release").waitFor({ state: "detached" });
    const all = await until(async () => {
      const list = await call(page, "list_organizer_projects");
      return !list.some((r) => r.id === fresh.id) && list;
    }, "the new release removed");
    const imported = all.find((r) => /^Afterglow \(imported /.test(r.name));
    assert.deepEqual(imported.tracks.map((t) => t.title), ["Ember", "Tidewater"]);
    assert.ok(all.some((r) => r.id === "afterglow"), "the original release stays");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a save the core refuses shows the notice and the next edit saves", { skip }, async () => {
  const { context, page } = await openOrganizer();
  const saves = recordSaves(page);
  try {
    await page.getByRole("button", { name: "New release" }).first().click();
    await renameRelease(page, "New release", "Refused");
    await until(async () => await stored(page, "Refused"), "the release stored");
    await context.route("**/ipc/save_organizer_project", (route) => route.fulfill({ status: 500, contentType: "text/plain", body: "[ORGANIZER_SAVE/DISK_FULL] Saving your release: No space left on device (os error 28)" }));
    await page.getByRole("button", { name: "Album", exact: true }).click();
    await page.getByRole("button", { name: "Notes: Add notes" }).click();
    await page.getByRole("textbox", { name: "Notes" }).fill("first draft");
    const notice = page.getByRole("alert").filter({ hasText: "Couldn't save “Refused”" });
    await notice.waitFor();
    await notice.getByText("Your changes are still on screen. Tavrin saves again on your next edit.", { exact: false }).waitFor();
    // The draft's own save (refused too) may come after the first refusal's notice: counted before the route goes.
    await until(async () => saves.at(-1)?.project?.notes === "first draft", "the draft's refused save");
    await context.unroute("**/ipc/save_organizer_project");
    const before = saves.length;
    await page.getByRole("textbox", { name: "Notes" }).fill("first draft, then more");
    await until(async () => (await stored(page, "Refused"))?.notes === "first draft, then more", "the next edit saved");
    assert.equal(saves.length, before + 1);
  } finally {
    await context.close();
  }
});

test("the Organizer's pictures, dark and light, narrow and wide", { skip }, async () => {
  for (const mode of ["dark", "light"])
    for (const viewport of [{ width: 900, height: 600 }, { width: 1600, height: 1000 }]) {
      const { context, page } = await openOrganizer({ viewport, mode });
      const shot = (name) => page.screenshot({ path: artifact(`organizer-${name}-${mode}-${viewport.width}.png`) });
      try {
        await row(page, "B-sides").click();
        await page.locator(".organizer-title", { hasText: "B-sides" }).waitFor();
        if (!(await page.getByRole("img", { name: "Cover art" }).count())) await page.getByTestId("cover-input").setInputFiles(join(studio, "cover.png"));
        await page.getByRole("img", { name: "Cover art" }).waitFor();
        await shot("editor");
        await page.locator(".organizer-track").first().scrollIntoViewIfNeeded();
        await shot("tracklist");
        const first = page.locator(".organizer-row").first();
        await first.scrollIntoViewIfNeeded();
        await first.click({ button: "right", position: { x: 20, y: 10 } });
        await shot("row-menu");
        await page.getByRole("menuitem", { name: "Delete release…" }).click();
        await shot("delete-dialog");
        await page.getByRole("button", { name: "Cancel" }).click();
        const mixTrack = page.locator(".organizer-track").filter({ has: page.locator(".mix-card") }).first();
        await mixTrack.getByLabel("Mix A actions").click();
        await page.getByRole("menuitem", { name: "Move to another release…" }).click();
        await shot("move-dialog");
        await page.getByRole("button", { name: "Cancel" }).click();
        await mixTrack.getByLabel(/^More for track/).click();
        await page.getByRole("menuitem", { name: "Remove track…" }).click();
        await shot("remove-track-dialog");
        await page.getByRole("button", { name: "Cancel" }).click();
      } finally {
        await context.close();
      }
    }
});
