// The program's real window (WebKitGTK under Xvfb): real mixes decoded by its own Web Audio
// (GStreamer) and measured like ffmpeg, the waveform drawn at sample level, and the problem report
// holding the window's screenshot, shown as a thumbnail and sent as "files[1]"; a fast capture's
// confirmations reaching the page whole and in order, and its take counted by the edit counter's worker.
// Screenshots: BUILD/test-artifacts/window-problem-report-*.png.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { artifact, build, free_port, make_home, until } from "./support.mjs";
import { ffmpegLoudness, hasFfmpeg, MIX_FILES, real } from "./loudness_reference.mjs";
import { skip_without_real } from "./real_testdata.mjs";
import { checksScript, pageScript, runWindow, scriptResult, startWindow, windowMissing } from "./real_window.mjs";
import { start_inbox } from "./report_inbox.mjs";

const missing = windowMissing() || false;

test("the real window decodes real mixes and measures them like ffmpeg", { skip: missing || skip_without_real(...MIX_FILES) || (!hasFfmpeg && "needs ffmpeg") }, async () => {
  const home = make_home("tavrin-window-");
  try {
    const paths = MIX_FILES.map((file) => join(real, file));
    const measure = await checksScript(home.home, "measure.js", `measureFiles(${JSON.stringify(paths)})`);
    const draw = await checksScript(home.home, "draw.js", `drawSamples(${JSON.stringify(paths[2])})`);
    const { status, log } = await runWindow({ home: home.home, actions: [`script ${measure.file}`, `script ${draw.file}`, "tray quit"] });
    assert.equal(status, 0, log);

    const rows = [];
    for (const [i, ours] of scriptResult(log, measure.file).entries()) {
      const name = MIX_FILES[i].split("/").pop();
      const theirs = await ffmpegLoudness(paths[i], ours.rate);
      rows.push(
        `${name} @ ${ours.rate}: integrated ${ours.integratedLufs.toFixed(3)} vs ${theirs.integrated.toFixed(3)}, ` +
          `momentary ${ours.maxMomentaryLufs.toFixed(3)} vs ${theirs.maxMomentary.toFixed(3)}, true peak ${ours.truePeakDb?.toFixed(3)} vs ${theirs.truePeakDb.toFixed(3)}`,
      );
      assert.ok(Math.abs(ours.integratedLufs - theirs.integrated) < 0.1, rows.at(-1));
      assert.ok(Math.abs(ours.maxMomentaryLufs - theirs.maxMomentary) < 0.1, rows.at(-1));
      if (theirs.maxShortTerm !== null) assert.ok(Math.abs(ours.maxShortTermLufs - theirs.maxShortTerm) < 0.1, rows.at(-1));
    }
    console.log(`Loudness in the real window against ffmpeg:\n  ${rows.join("\n  ")}`);

    // Zoomed to 10 ms of bd_boom the view draws the decoded samples, not an empty lane.
    const drawn = scriptResult(log, draw.file);
    assert.notEqual(drawn.form, "envelope", "10 ms shows single samples");
    assert.ok(drawn.paintedColumns > drawn.width / 2, JSON.stringify(drawn));
  } finally {
    home.remove();
  }
});

test("in the real window the problem report shows the screenshot and sends it as files[1]", { skip: missing }, async () => {
  const home = make_home("tavrin-window-");
  const inboxFolder = join(home.home, "inbox");
  mkdirSync(inboxFolder);
  const inbox = await start_inbox(inboxFolder);
  try {
    const until = `const until = async (what, check, ms = Number(long_wait_ms)) => {
      const end = Date.now() + ms;
      for (;;) {
        const value = check();
        if (value) return value;
        if (Date.now() > end) throw new Error("timed out waiting for " + what);
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    const dialogOf = () => [...document.querySelectorAll("[role=dialog]")].find((d) => d.getAttribute("aria-label") === "Report a problem" || d.textContent.includes("Report a problem"));\n`;
    const open = pageScript(
      home.home,
      "open.js",
      `${until}
      const button = await until("the sidebar's button", () => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Report a problem"));
      button.click();
      const dialog = await until("the dialog", () => dialogOf());
      const thumb = await until("the screenshot thumbnail", () => {
        const image = dialog.querySelector("img.problem-thumb");
        return image && image.complete && image.naturalWidth > 0 ? image : null;
      });
      await until("the report's text", () => dialog.querySelector("[aria-label='Report contents']")?.textContent.includes("BACKEND LOG"));
      // Painted before the window's snapshot is taken.
      await thumb.decode();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return JSON.stringify({
        natural: thumb.naturalWidth + "x" + thumb.naturalHeight,
        shownWidth: Math.round(thumb.getBoundingClientRect().width),
        blob: thumb.src.startsWith("blob:"),
        privacy: dialog.querySelector(".problem-privacy").textContent,
      });`,
    );
    const send = pageScript(
      home.home,
      "send.js",
      `${until}
      const dialog = dialogOf();
      [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "Send report").click();
      const status = await until("the sent status", () => {
        const text = dialog.querySelector("[role=status]")?.textContent ?? "";
        return text && !text.startsWith("Sending") ? text : "";
      });
      dialog.querySelector("[role=status]").scrollIntoView({ block: "center" });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return JSON.stringify({ status });`,
    );
    // The smallest window: the contents box scrolled to is whole and nothing is drawn over it.
    const small = pageScript(
      home.home,
      "small.js",
      `${until}
      await until("the window at 900×600", () => innerWidth === 900 && innerHeight === 600);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const pre = dialogOf().querySelector("[aria-label='Report contents']");
      pre.scrollIntoView({ block: "nearest" });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const r = pre.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height - 8);
      return JSON.stringify({ height: Math.round(r.height), onTop: pre.contains(hit), viewport: innerWidth + "x" + innerHeight });`,
    );
    const mode = (name) => pageScript(home.home, `${name}.js`, `document.documentElement.setAttribute("data-tavrin-mode", "${name}"); return "${name}";`);
    const before = artifact("window-problem-report-before.png");
    const after = artifact("window-problem-report-sent.png");
    const { status, log } = await runWindow({
      home: home.home,
      actions: [
        "resize 1280 800",
        `script ${open}`,
        `snapshot ${before}`,
        "resize 900 600",
        `script ${small}`,
        `snapshot ${artifact("window-problem-report-900x600-dark.png")}`,
        `script ${mode("light")}`,
        `snapshot ${artifact("window-problem-report-900x600-light.png")}`,
        `script ${mode("dark")}`,
        "resize 1280 800",
        `script ${send}`,
        `snapshot ${after}`,
        "tray quit",
      ],
      env: {
        TAVRIN_TEST_REPORT_INBOX: `https://127.0.0.1:${inbox.port}/api/webhooks/7/SECRET-window/204`,
        TAVRIN_TEST_REPORT_CA: join(inboxFolder, "ca.pem"),
      },
    });
    assert.equal(status, 0, log);

    const opened = scriptResult(log, open);
    assert.equal(opened.natural, "1280x800", "the thumbnail is the window's own picture");
    assert.equal(opened.shownWidth, 240);
    assert.ok(opened.blob);
    assert.match(opened.privacy, /screenshot/);
    const fitted = scriptResult(log, small);
    assert.equal(fitted.viewport, "900x600");
    assert.ok(fitted.height >= 150 && fitted.onTop, JSON.stringify(fitted));
    assert.equal(scriptResult(log, send).status, "Report sent. Thank you — it's with the Tavrin team now.");

    assert.equal(inbox.requests.length, 1);
    const picture = inbox.requests[0].parts.find((p) => p.name === "files[1]");
    assert.ok(picture, JSON.stringify(inbox.requests[0].parts.map((p) => p.name)));
    assert.equal(picture.type, "image/jpeg");
    assert.match(picture.head, /^ffd8/i);
    assert.ok(!log.includes("SECRET-window"), "the inbox address reached the program's output");
    assert.ok(log.includes(`TEST snapshot saved ${after}`));
  } finally {
    inbox.stop();
    home.remove();
  }
});

test("in the real window a fast capture's confirmations all reach the page, in order", { skip: missing }, async () => {
  const home = make_home("tavrin-window-");
  try {
    // Every event the shell hands the page, and how many scripts carried them (one script's calls
    // share one microtask checkpoint).
    const watch = pageScript(
      home.home,
      "watch.js",
      `const deliver = window.__tavrinEmit;
      window.__seen = [];
      window.__scripts = 0;
      let open = false;
      window.__tavrinEmit = (name, payload) => {
        if (!open) {
          open = true;
          window.__scripts++;
          queueMicrotask(() => (open = false));
        }
        window.__seen.push({ name, payload });
        deliver(name, payload);
      };
      return JSON.stringify(true);`,
    );
    const collect = pageScript(
      home.home,
      "collect.js",
      `const seen = window.__seen;
      for (let last = -1, still = 0, end = Date.now() + Number(long_wait_ms); still < 30 && Date.now() < end;) {
        await new Promise((r) => setTimeout(r, 100));
        still = seen.length > 0 && seen.length === last ? still + 1 : 0;
        last = seen.length;
      }
      const activity = seen.filter((e) => e.name === "tavrin-capture-activity").map((e) => e.payload.saved_at_ms);
      return JSON.stringify({
        events: seen.length,
        scripts: window.__scripts,
        activity: activity.length,
        ordered: activity.every((at, i) => i === 0 || at >= activity[i - 1]),
        missed: seen.filter((e) => e.name === "tavrin://events-missed").length,
      });`,
    );
    // The core counts the take in the background and stores its count, which the window reads.
    const counted = pageScript(
      home.home,
      "counted.js",
      `const read = async (command) => (await fetch("ipc/" + command, { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" })).json();
      let rows = [];
      for (const end = Date.now() + Number(long_wait_ms); rows.length === 0 && Date.now() < end;) {
        rows = await read("get_session_change_counts");
        if (rows.length === 0) await new Promise((r) => setTimeout(r, 100));
      }
      return JSON.stringify({ workers: typeof Worker, rows: rows.length, takes: (await read("list_saved_sessions")).length });`,
    );
    const capture = await free_port();
    const window = startWindow({
      home: home.home,
      actions: ["click Skip tour", `script ${watch}`, `script ${collect}`, `script ${counted}`, "tray quit"],
      env: { TAVRIN_TEST_CAPTURE_PORT: String(capture) },
    });
    const watching = () => existsSync(window.log) && readFileSync(window.log, "utf8").includes(`script ${watch}`);
    await until("the window's watch script running", watching);
    const knobs = join(dirname(fileURLToPath(import.meta.url)), "..", "fixtures", "scenarios", "knobs.jsonl");
    const sent = spawnSync(join(build, "live-sim"), [knobs, "--port", String(capture), "--rate", "10000", "--seconds", "3"], { encoding: "utf8" });
    assert.equal(sent.status, 0, sent.stderr);
    const { status, log } = await window.ended;
    assert.equal(status, 0, log);

    const seen = scriptResult(log, collect);
    assert.ok(seen.activity > 0, JSON.stringify(seen));
    assert.ok(seen.ordered, "confirmations arrive in the order they were stored");
    assert.equal(seen.missed, 0);
    assert.ok(seen.scripts <= seen.events, JSON.stringify(seen));
    console.log(`The real window's page got ${seen.events} events in ${seen.scripts} scripts`);
    const edits = scriptResult(log, counted);
    assert.deepEqual(edits, { workers: "function", rows: 1, takes: 1 }, log.split("\n").filter((l) => /worker|edit count/i.test(l)).join("\n"));
  } finally {
    home.remove();
  }
});
