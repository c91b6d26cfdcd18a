// The frame as a producer first meets it, through door 2: everything reachable at the smallest window
// in both sidebar states, dialogs that hold keyboard focus, hints and switches readable in every look,
// and failures that reach the error log. Screenshots: BUILD/test-artifacts/fit-*.png.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, renameSync } from "node:fs";
import { join } from "node:path";
import { artifact, enter_frame, make_home, open_page, shared_program, start_program, still } from "./support.mjs";

const shared = shared_program();

const nav = (page) => page.getByRole("navigation");
const sidebar_button = (page, name) => nav(page).getByRole("button", { name, exact: true });

async function set_collapsed(page, collapsed) {
  const toggle = nav(page).getByRole("button", { name: collapsed ? "Collapse sidebar" : "Expand sidebar" });
  if (await toggle.count()) await toggle.click();
  // The pointer leaves the sidebar, so a collapsed one does not peek; then its width transition ends.
  const { width, height } = page.viewportSize();
  await page.mouse.move(width - 5, height - 5);
  await still(nav(page));
}

function assert_inside(box, { width, height }, what) {
  assert.ok(box, `${what} is not drawn`);
  const inside = box.x >= 0 && box.y >= 0 && box.x + box.width <= width + 0.5 && box.y + box.height <= height + 0.5;
  assert.ok(inside, `${what} at ${JSON.stringify(box)} is outside the ${width}×${height} window`);
}

test("readout, Settings and Report a problem stay in the window, sidebar open and collapsed, in dark and light", async () => {
  const { page, errors } = await open_page(shared.context, shared.program.url);
  await enter_frame(page);
  for (const mode of ["dark", "light"]) {
    await page.evaluate((m) => localStorage.setItem("tavrin-studio.mode", m), mode);
    await page.reload();
    await enter_frame(page);
    for (const [width, height] of [
      [900, 600],
      [1920, 1080],
    ]) {
      await page.setViewportSize({ width, height });
      for (const collapsed of [false, true]) {
        await set_collapsed(page, collapsed);
        const state = `${mode} ${width}×${height} ${collapsed ? "collapsed" : "open"}`;
        const view = { width, height };
        assert_inside(await nav(page).locator(".capture-readout").boundingBox(), view, `readout (${state})`);
        assert_inside(await sidebar_button(page, "Settings").boundingBox(), view, `Settings (${state})`);
        assert_inside(await sidebar_button(page, "Report a problem").boundingBox(), view, `Report a problem (${state})`);
        // Every sidebar button lies whole inside the sidebar and the window, and no text spills out of one.
        const bar = await nav(page).boundingBox();
        for (const button of await nav(page).getByRole("button").all()) {
          const name = (await button.getAttribute("title")) ?? (await button.getAttribute("aria-label"));
          const box = await button.boundingBox();
          assert_inside(box, view, `${name} (${state})`);
          assert.ok(box.x >= bar.x && box.x + box.width <= bar.x + bar.width + 0.5, `${name} is cut by the sidebar (${state})`);
          assert.ok(await button.evaluate((el) => el.scrollWidth <= el.clientWidth + 1), `${name} spills its text (${state})`);
        }
        await page.screenshot({ path: artifact(`fit-${mode}-${width}x${height}-${collapsed ? "collapsed" : "open"}.png`) });
      }
      await set_collapsed(page, false);
    }
  }
  await page.evaluate(() => localStorage.removeItem("tavrin-studio.mode"));
  await page.setViewportSize({ width: 1280, height: 800 });
  assert.deepEqual(errors, []);
  await page.close();
});

test("Settings and Report a problem take keyboard focus, keep it inside, and give it back on closing", async () => {
  const { page, errors } = await open_page(shared.context, shared.program.url);
  await enter_frame(page);
  for (const name of ["Settings", "Report a problem"]) {
    const opener = sidebar_button(page, name);
    await opener.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    const tabs = await dialog.getByRole("tab").count();
    const focus_inside = () => dialog.evaluate((d) => d.contains(document.activeElement));
    assert.ok(await focus_inside(), `${name}: focus did not move into the dialog`);
    for (const key of [...Array(20).fill("Tab"), ...Array(6).fill("Shift+Tab")]) {
      await page.keyboard.press(key);
      assert.ok(await focus_inside(), `${name}: ${key} took focus out of the dialog`);
    }
    // The tab list was complete from the start: nothing was added while it was open.
    assert.equal(await dialog.getByRole("tab").count(), tabs, `${name}: the tab list changed after opening`);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.ok(await opener.evaluate((el) => el === document.activeElement), `${name}: focus did not return to its button`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// Measured in the page: WCAG contrast of the sidebar's hints and Tools label on the sidebar, of the
// current entry's hint on its highlight, and of the switch's parts (3:1 for parts of a control).
function measure_look() {
  const probe = document.createElement("span");
  document.body.append(probe);
  const rgba = (css) => {
    probe.style.color = "";
    probe.style.color = css;
    const [r, g, b, a = 1] = getComputedStyle(probe).color.match(/[\d.]+/g).map(Number);
    return [r, g, b, a];
  };
  const over = (top, bottom) => top.slice(0, 3).map((c, i) => c * top[3] + bottom[i] * (1 - top[3])).concat(1);
  const luminance = (c) =>
    c.slice(0, 3).reduce((sum, v, i) => {
      const s = v / 255;
      return sum + [0.2126, 0.7152, 0.0722][i] * (s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4);
    }, 0);
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100;
  };
  const style = (selector) => getComputedStyle(document.querySelector(selector));
  const side = rgba(style(".sidebar").backgroundColor);
  const current = over(rgba(style(".surface-button.current").backgroundColor), side);
  const panel = rgba(style(".settings-panel").backgroundColor);
  const sw = style('input[role="switch"]');
  const token = (name) => over(rgba(sw.getPropertyValue(name).trim()), panel);
  const result = {
    hint: ratio(over(rgba(style(".surface-button:not(.current) .surface-hint").color), side), side),
    "current hint": ratio(over(rgba(style(".surface-button.current .surface-hint").color), current), current),
    tools: ratio(over(rgba(style(".sidebar-label").color), side), side),
    "switch edge": ratio(token("--switch-off-edge"), panel),
    "off knob": ratio(token("--switch-off-thumb"), token("--switch-off-track")),
    "on track": ratio(token("--switch-on-track"), panel),
    "on knob": ratio(token("--switch-on-thumb"), token("--switch-on-track")),
    drawn: sw.appearance === "none" && sw.backgroundImage.includes("gradient"),
  };
  probe.remove();
  return result;
}

test("hints, the Tools label and switches are readable in all 16 looks", async (t) => {
  const { page, errors } = await open_page(shared.context, shared.program.url);
  await enter_frame(page);
  await sidebar_button(page, "Settings").click();
  await page.getByRole("dialog").getByRole("tab", { name: "Opening and closing" }).click();
  await page.getByRole("switch").first().waitFor();
  const rows = [];
  for (const theme of ["midnight", "studio-blue", "analog", "graphite"])
    for (const mode of ["dark", "light"])
      for (const contrast of ["normal", "high"]) {
        await page.evaluate(
          ([theme, mode, contrast]) => {
            const root = document.documentElement;
            root.setAttribute("data-tavrin-theme", theme);
            root.setAttribute("data-tavrin-mode", mode);
            root.setAttribute("data-tavrin-contrast", contrast);
          },
          [theme, mode, contrast],
        );
        rows.push({ look: `${theme} ${mode} ${contrast}`, ...(await page.evaluate(measure_look)) });
      }
  const columns = Object.keys(rows[0]);
  for (const line of [columns, ...rows.map((r) => columns.map((c) => r[c]))]) t.diagnostic(line.join(" | "));
  const problems = [];
  for (const row of rows) {
    for (const [column, least] of [["hint", 4.5], ["current hint", 4.5], ["tools", 4.5], ["switch edge", 3], ["off knob", 3], ["on track", 3], ["on knob", 3]])
      if (row[column] < least) problems.push(`${row.look}: ${column} ${row[column]} < ${least}`);
    if (!row.drawn) problems.push(`${row.look}: the switch is drawn by the web view, not by the design tokens`);
  }
  assert.deepEqual(problems, []);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a failed keep-in-tray write and an unreadable library both reach the error log", async () => {
  const broken = make_home();
  // A folder where the settings file's temporary copy goes: saving keep-in-tray fails for real.
  mkdirSync(join(broken.data, "close-to-tray.json.tmp"), { recursive: true });
  const own = await start_program(broken);
  const page_context = await shared.browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page, errors } = await open_page(page_context, own.url);
    await enter_frame(page);
    // The library database replaced by a folder: every read of it fails from now on.
    for (const name of readdirSync(broken.data).filter((n) => n.startsWith("tavrin-studio.sqlite")))
      renameSync(join(broken.data, name), join(broken.data, `moved-${name}`));
    mkdirSync(join(broken.data, "tavrin-studio.sqlite"));
    await page.reload();
    await enter_frame(page);
    await page.getByRole("heading", { name: "Project library unavailable" }).waitFor();

    await sidebar_button(page, "Settings").click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("tab", { name: "Opening and closing" }).click();
    const keep = dialog.getByRole("switch", { name: /Keep running in the tray when closed/ });
    await keep.check({ force: true }).catch(() => undefined); // it springs back
    const notice = page.locator(".failure-notice");
    await notice.waitFor();
    assert.equal(await notice.locator(".failure-title").textContent(), "Tavrin couldn't save this setting");
    assert.equal(await keep.isChecked(), false);

    // The notice shows over Settings, where it was raised; Report this opens from there.
    await notice.getByRole("button", { name: "Report this" }).click();
    const report = await page.getByRole("dialog", { name: "Report a problem" }).getByLabel("Report contents").textContent();
    const recorded = report.slice(report.indexOf("PROBLEMS RECORDED"));
    assert.match(recorded, /^PROBLEMS RECORDED \(2\)\n\[[^\]]+\] [^:]+: Tavrin could not read the project library/);
    assert.match(recorded, /\n\[[^\]]+\] [^:\n]+: Tavrin couldn't save this setting/);
    assert.deepEqual(errors, []);
  } finally {
    await page_context.close();
    await own.stop();
    broken.remove();
  }
});
