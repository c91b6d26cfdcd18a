// The update card and the Settings "Updates" row through door 2: the test program installed in a
// temporary folder, the fake feed (tests/fakes/update_feed.py) and Chromium. Screenshots of the card
// offered, downloading and failed land in BUILD/test-artifacts/update-card-*.png.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { artifact, build, enter_frame, launch_browser, LONG_WAIT_MS, make_home, open_page, start_program } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const PROGRAM = "tavrin_studio_testhooks";

// A minisign key pair in `dir`; returns the configuration's form of the public key and a signer.
function make_key(dir) {
  mkdirSync(dir, { recursive: true });
  const run = (...args) => {
    const done = spawnSync("/usr/bin/minisign", args, { encoding: "utf8" });
    if (done.status !== 0) throw new Error(`minisign ${args[0]}: ${done.stderr}`);
  };
  run("-G", "-W", "-p", join(dir, "key.pub"), "-s", join(dir, "key.sec"));
  return {
    pubkey: readFileSync(join(dir, "key.pub")).toString("base64"),
    sign(file) {
      run("-S", "-s", join(dir, "key.sec"), "-m", file, "-x", `${file}.minisig`, "-t", "tavrin test");
      return readFileSync(`${file}.minisig`).toString("base64");
    },
  };
}

// The fake feed; `publish` serves a manifest for a version and a slow package.
async function start_feed(dir) {
  const child = spawn("/usr/bin/python3", [join(here, "..", "fakes", "update_feed.py"), dir], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((done, failed) => {
    let output = "";
    const timer = setTimeout(() => failed(new Error(`the fake feed did not start within ${LONG_WAIT_MS / 1000} s`)), LONG_WAIT_MS);
    child.stdout.on("data", (chunk) => {
      output += chunk;
      if (output.includes("\n")) (clearTimeout(timer), done(output.trim()));
    });
  });
  const [, url, ca] = line.match(/^update feed (\S+) ca (\S+)$/);
  return {
    url,
    ca,
    publish(version, signature, packagePath) {
      const manifest = { version, notes: null, platforms: { "linux-x86_64": { url: `${url}/package.zip`, signature } } };
      delete manifest.notes;
      const routes = {
        "/latest.json": { body: JSON.stringify(manifest) },
        "/package.zip": { file: packagePath, chunk: 16384, pause_ms: 250 },
      };
      writeFileSync(join(dir, "scenario.json"), JSON.stringify({ routes }));
    },
    stop: () => new Promise((done) => (child.once("exit", done), child.kill("SIGTERM"))),
  };
}

const shared = {};
before(async () => {
  shared.dir = mkdtempSync(join(tmpdir(), "tavrin-updates-"));
  const root = join(shared.dir, "tavrin-studio");
  mkdirSync(join(root, "1.1.1"), { recursive: true });
  cpSync(join(build, PROGRAM), join(root, "1.1.1", PROGRAM));
  cpSync(join(build, "resources"), join(root, "1.1.1", "resources"), { recursive: true });
  symlinkSync("1.1.1", join(root, "current"));

  const ours = make_key(join(shared.dir, "ours"));
  const stranger = make_key(join(shared.dir, "stranger"));
  shared.packagePath = join(shared.dir, "package.zip");
  writeFileSync(shared.packagePath, randomBytes(200_000));
  shared.strangerSignature = stranger.sign(shared.packagePath);
  mkdirSync(join(shared.dir, "feed"));
  shared.feed = await start_feed(join(shared.dir, "feed"));
  shared.feed.publish("9.9.9", shared.strangerSignature, shared.packagePath);

  shared.home = make_home();
  shared.program = await start_program(shared.home, {
    program: join(root, "1.1.1", PROGRAM),
    env: {
      TAVRIN_TEST_SECOND_INSTANCE: "open",
      TAVRIN_TEST_CAPTURE_PORT: "0",
      TAVRIN_TEST_UPDATE_FEED: `${shared.feed.url}/latest.json`,
      TAVRIN_TEST_UPDATE_PUBKEY: ours.pubkey,
      TAVRIN_TEST_UPDATE_CA: shared.feed.ca,
    },
  });
  shared.browser = await launch_browser();
  shared.context = await shared.browser.newContext({ viewport: { width: 1280, height: 800 } });
});
after(async () => {
  await shared.browser?.close();
  await shared.program?.stop();
  await shared.feed?.stop();
  shared.home?.remove();
  if (shared.dir) rmSync(shared.dir, { recursive: true, force: true });
});

const card = (page) => page.getByRole("region", { name: "Tavrin update available" });

async function updates_row(page) {
  await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("tab", { name: "What's running" }).click();
  return dialog.locator(".update-row");
}

test("the card offers the feed's version, Later hides it, and a reload shows none until a manual check", async () => {
  const { page, errors } = await open_page(shared.context, shared.program.url);
  await enter_frame(page);
  await card(page).waitFor();
  await card(page).getByRole("heading", { name: "Version 9.9.9 is ready." }).waitFor();
  assert.equal(await card(page).locator(".update-card-versions").textContent(), "You have 1.1.1 · 9.9.9 is available");
  assert.equal(await card(page).getByText("Includes the latest app and control surface.").count(), 1);
  await page.screenshot({ path: artifact("update-card-offered.png") });

  await card(page).getByRole("button", { name: "Later" }).click();
  assert.equal(await card(page).count(), 0);
  const row = await updates_row(page);
  await row.getByText("Version 9.9.9 is ready — see the update card.").waitFor();
  await page.keyboard.press("Escape");

  const checked = page.waitForResponse((reply) => reply.url().endsWith("/ipc/check_for_app_update"));
  await page.reload();
  await enter_frame(page);
  assert.match(await (await checked).text(), /"checked":false/);
  // A card would come with the frames that follow the answer.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await card(page).count(), 0, "the core skips a second automatic check");
  const again = await updates_row(page);
  await again.getByRole("button", { name: "Check for updates" }).click();
  await card(page).waitFor();
  await page.keyboard.press("Escape");
  assert.deepEqual(errors, []);
  shared.page = page;
});

test("a package signed by another key ends in the signature sentence and a recorded problem", async () => {
  const page = shared.page;
  await card(page).getByRole("button", { name: "Update now" }).click();
  await card(page).getByRole("progressbar", { name: "Update download progress" }).waitFor();
  await card(page).getByText(/^\d+\.\d MB of 0\.2 MB$/).waitFor();
  assert.equal(await card(page).getByRole("button", { name: "Later" }).isDisabled(), true);
  await page.screenshot({ path: artifact("update-card-downloading.png") });

  const alert = card(page).getByRole("alert");
  await alert.waitFor();
  assert.equal(
    await alert.textContent(),
    "The download didn't pass Tavrin's signature check, so it wasn't installed. Nothing was changed; try again later.",
  );
  assert.equal(await card(page).getByRole("button", { name: "Update now" }).isEnabled(), true);
  await page.screenshot({ path: artifact("update-card-failed.png") });

  await page.getByRole("navigation").getByRole("button", { name: "Report a problem" }).click();
  const dialog = page.getByRole("dialog", { name: "Report a problem" });
  await dialog.waitFor();
  assert.match(await dialog.getByLabel("Report contents").textContent(), /Updates: Tavrin could not install the update\./);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });
});

test("nothing newer reads up to date; a stopped feed reads offline", async () => {
  const page = shared.page;
  shared.feed.publish("1.1.1", shared.strangerSignature, shared.packagePath);
  const row = await updates_row(page);
  await row.getByRole("button", { name: "Check for updates" }).click();
  await row.getByText("Tavrin is up to date.").waitFor();
  assert.equal(await card(page).count(), 0);

  await shared.feed.stop();
  await row.getByRole("button", { name: "Check for updates" }).click();
  await row
    .getByText(
      "Tavrin couldn't reach the update server. This computer may be offline. Check again when you're online; Tavrin keeps working as it is.",
    )
    .waitFor();
  shared.feed = null;
});
