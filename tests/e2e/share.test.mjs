// Sharing through door 2 against the fake share service: a phone paired from Settings, and a release
// shared, updated, cancelled mid-upload and turned off from its share panel; the published page plays.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifact, call, enter_frame, launch_browser, make_home, mono_wav } from "./support.mjs";
import { buildHarness, routeHarness } from "./organizer_harness.mjs";
import { start_fake_share, start_sharing_program } from "./share_support.mjs";

const home = make_home();
let fake;
let program;
let browser;

const mix = (id, path, seconds) => ({
  id, fileName: path.split("/").pop(), sourcePath: path, fileSizeBytes: 0, durationSec: seconds, sampleRate: 22050, channelCount: 1,
  peaks: Array.from({ length: 120 }, (_, i) => 0.3 + 0.6 * Math.abs(Math.sin(i / 7))), peakDb: -12, volume: 1, added_at_ms: 1, timedComments: [],
});

before(async () => {
  buildHarness();
  const mixes = join(home.home, "mixes");
  mkdirSync(mixes, { recursive: true });
  for (const [name, freq] of [["One", 440], ["Two", 550]]) writeFileSync(join(mixes, `${name}.wav`), mono_wav(4, (t) => 0.3 * Math.sin(2 * Math.PI * freq * t)));
  fake = await start_fake_share();
  program = await start_sharing_program(home, fake);
  browser = await launch_browser();
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(program.url);
  await call(page, "save_organizer_project", {
    project: {
      id: "night-drive", name: "Night Drive", artist: "Ana", releaseDate: "2026-03-01", notes: "", releaseType: "ep", created_at_ms: 1, updated_at_ms: 1,
      tracks: ["One", "Two"].map((title, i) => ({
        id: `t${i + 1}`, title, comment: "", includeInExport: true, alsFile: null, finalBounceId: `m${i + 1}`,
        bounces: [mix(`m${i + 1}`, join(mixes, `${title}.wav`), 4)],
      })),
    },
  });
  await context.close();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await fake?.stop();
  home.remove();
});

// `clock`: the page's timers follow a clock the test can stop and move (page.clock).
async function openPage(path, { width = 1280, height = 800, mode = "dark", clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  if (clock) await context.clock.install();
  const origin = `http://127.0.0.1:${program.port}`;
  await routeHarness(context, origin);
  await context.addInitScript(() => {
    // The commands the page sends, counted as it sends them.
    window.sentCommands = {};
    const send = window.fetch;
    window.fetch = (input, init) => {
      const name = String(input?.url ?? input).match(/\/ipc\/([^/?#]+)$/)?.[1];
      if (name) window.sentCommands[name] = (window.sentCommands[name] ?? 0) + 1;
      return send(input, init);
    };
    window.seenProgress = [];
    new MutationObserver(() => {
      const el = document.querySelector(".share-link [role=status]");
      if (el && window.seenProgress.at(-1) !== el.textContent) window.seenProgress.push(el.textContent);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(path === "app" ? program.url : `${origin}/harness/index.html?${path}&mode=${mode}#token=${program.token}`);
  return { context, page, errors };
}

// Stops the page's clock a moment ahead of its time. On a loaded machine that moment can pass
// before the call lands ("Cannot fast-forward to the past"): the time is then read again.
async function pauseSoon(page) {
  for (let tries = 1; ; tries++) {
    try {
      return await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
    } catch (e) {
      if (tries === 10 || !String(e).includes("fast-forward to the past")) throw e;
    }
  }
}

test("a phone pairs from Settings, and polling stops once it is connected", async () => {
  const { context, page, errors } = await openPage("app", { clock: true });
  try {
    await enter_frame(page);
    await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
    await page.getByRole("tab", { name: "Phone" }).click();
    await page.getByRole("heading", { name: "Tavrin on your phone" }).waitFor();
    await page.getByRole("button", { name: "Connect a phone" }).click();
    const code = page.getByRole("img", { name: "Code that connects your phone" });
    await code.waitFor();
    assert.match(await code.getAttribute("src"), /^data:image\/svg\+xml;charset=utf-8,%3Csvg/);
    assert.match(await page.locator(".phone-typed").textContent(), /^Or type \d{6} at http:\/\/127\.0\.0\.1:\d+\. It works once and expires in 15 minutes\.$/);
    await page.screenshot({ path: artifact("settings-phone-code.png") });
    assert.equal(await page.getByRole("button", { name: "Make a new code" }).count(), 1);

    const [phone] = await call(page, "phone_list");
    await fake.control(`phones/${phone.id}/opened`, {});
    // Seen by the page's own polling, without a reload.
    await page.getByText("Connected. You can close this.").waitFor();
    // Two polling periods pass on the page's clock, which stands still otherwise: polling on would
    // send a read every 3 s, two in this time. The panel reads the list once more as its wait ends,
    // which may come after the count.
    await pauseSoon(page);
    const reads = () => page.evaluate(() => window.sentCommands.phone_list ?? 0);
    const seen = await reads();
    await page.clock.runFor(2 * 3000 + 500);
    const more = (await reads()) - seen;
    assert.ok(more <= 1, `no polling after the phone connected (${more} more)`);
    await page.clock.resume();

    const list = page.getByRole("list", { name: "Connected phones" });
    assert.match(await list.textContent(), /^Phone last opened (\d+ \w+|\w+ \d+)Disconnect$/);
    await page.screenshot({ path: artifact("settings-phone-connected.png") });
    await list.getByRole("button", { name: "Disconnect" }).click();
    await list.waitFor({ state: "detached" });
    assert.deepEqual(await call(page, "phone_list"), []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a release is shared, updated, cancelled mid-upload and turned off; its page plays", async () => {
  const { context, page, errors } = await openPage("part=share&release=night-drive");
  try {
    const panel = page.getByRole("region", { name: "Share link" });
    await panel.getByRole("button", { name: "Share link" }).click();
    const address = panel.getByRole("textbox", { name: "Link address" });
    await address.waitFor();
    await panel.getByText("Up to date").waitFor();
    const seen = await page.evaluate(() => window.seenProgress);
    for (const text of ["Preparing 1 of 2...", "Publishing..."]) assert.ok(seen.includes(text), `${text} in ${JSON.stringify(seen)}`);
    assert.ok(seen.some((text) => /^(Uploading \d of \d|Preparing 2 of 2)\.\.\.$/.test(text)), JSON.stringify(seen));
    const url = await address.inputValue();
    assert.match(url, new RegExp(`^${fake.base}/s/`));
    await page.screenshot({ path: artifact("share-panel-published-dark.png") });

    // A new volume changes what a listener hears: the link offers an update, which makes version 2.
    await page.getByLabel("Final mix volume").fill("0.5");
    await panel.getByRole("button", { name: "Update link" }).click();
    await panel.getByText("Up to date").waitFor();
    assert.equal((await call(page, "share_status", { projectId: "night-drive" })).link.version, 2);

    // The published page, opened from the service, plays its first track.
    const listener = await context.newPage();
    await listener.goto(url);
    await listener.getByRole("button", { name: "Play One" }).click();
    await listener.waitForFunction(() => document.getElementById("audio-0").currentTime > 0.3);
    await listener.close();

    // An upload that hangs: Cancel stops it without a message, and the link stays as it was.
    await fake.control("flags", { forget_blobs: true });
    await fake.control("rules", [{ method: "PUT", path: "/upload/", stall: 60 }]);
    await page.getByLabel("Final mix volume").fill("0.4");
    await panel.getByRole("button", { name: "Update link" }).click();
    await panel.getByRole("button", { name: "Cancel" }).click();
    await panel.getByRole("button", { name: "Update link" }).waitFor();
    assert.equal(await panel.getByRole("alert").count(), 0);
    await fake.control("reset");

    await panel.getByRole("button", { name: "Stop sharing" }).click();
    await panel.getByText("Turn this link off for everyone?").waitFor();
    await page.screenshot({ path: artifact("share-panel-stop-question.png") });
    await panel.getByRole("group").getByRole("button", { name: "Stop sharing" }).click();
    await panel.getByRole("button", { name: "Share link" }).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("the share panel and its phone dialog, light and dark, small and large", async () => {
  for (const [width, height] of [[900, 600], [1600, 1000]]) {
    for (const mode of ["dark", "light"]) {
      const { context, page } = await openPage(`part=share&release=night-drive`, { width, height, mode });
      try {
        const panel = page.getByRole("region", { name: "Share link" });
        await panel.getByRole("button", { name: "Share link" }).waitFor();
        await page.screenshot({ path: artifact(`share-panel-${mode}-${width}.png`) });
        await panel.getByRole("button", { name: "Connect phone" }).click();
        const dialog = page.getByRole("dialog", { name: "Connect your phone" });
        await dialog.getByRole("img", { name: "Code that connects your phone" }).waitFor();
        assert.equal(await dialog.getByRole("button", { name: "Close" }).evaluate((el) => el === document.activeElement), true);
        await page.screenshot({ path: artifact(`connect-phone-${mode}-${width}.png`) });
      } finally {
        await context.close();
      }
    }
  }
});
