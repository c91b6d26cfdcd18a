// Settings, themes and translations through door 2: the real program, driven by Chromium.
// Screenshots of the four themes in dark and light land in BUILD/test-artifacts/theme-*.png.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { artifact, enter_frame, open_page, shared_program, until } from "./support.mjs";

const shared = shared_program();

const root_attributes = (page) =>
  page.evaluate(() => {
    const root = document.documentElement;
    const style = getComputedStyle(root);
    return {
      theme: root.getAttribute("data-tavrin-theme"),
      mode: root.getAttribute("data-tavrin-mode"),
      contrast: root.getAttribute("data-tavrin-contrast"),
      signal: style.getPropertyValue("--signal").trim(),
      ink: style.getPropertyValue("--ink").trim(),
      paper: style.getPropertyValue("--paper").trim(),
    };
  });

async function open_settings(page, section) {
  await page.getByRole("navigation").getByRole("button", { name: /^(Settings|Configurações)$/ }).click();
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  if (section) await dialog.getByRole("tab", { name: section }).click();
  return dialog;
}

test("choosing Português translates the frame and Settings, and survives a reload", async () => {
  const { page, errors } = await open_page(shared.context, shared.program.url);
  await enter_frame(page);
  const dialog = await open_settings(page, "Language");
  await dialog.getByRole("combobox", { name: "Interface language" }).selectOption("pt");

  await assert.doesNotReject(dialog.getByRole("heading", { level: 1, name: "Configurações" }).waitFor());
  assert.equal(await page.evaluate(() => document.documentElement.lang), "pt");
  assert.equal(await page.evaluate(() => localStorage.getItem("tavrin-studio.language")), "pt");
  await dialog.getByRole("button", { name: "Fechar configurações" }).click();
  const nav = page.getByRole("navigation");
  assert.equal(await nav.getByRole("button", { name: "Configurações" }).count(), 1);

  await page.reload();
  await enter_frame(page);
  assert.equal(await page.evaluate(() => document.documentElement.lang), "pt");
  assert.equal(await page.getByRole("navigation").getByRole("button", { name: "Configurações" }).count(), 1);

  const again = await open_settings(page, "Idioma");
  await again.getByRole("combobox").selectOption("en");
  await again.getByRole("heading", { level: 1, name: "Settings" }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

// The telling token values of each theme and mode.
const LOOKS = [
  ["midnight", "Midnight", "dark", "#8578ff", "#05060f", "#d1e4fa"],
  ["studio-blue", "Studio Blue", "dark", "#5e93ff", "#090c14", "#cdd0db"],
  ["analog", "Analog", "dark", "#e3a24a", "#0f0d0a", "#e6dac6"],
  ["graphite", "Graphite", "dark", "#c9ced8", "#0b0b0c", "#dcdcdf"],
  ["midnight", "Midnight", "light", "#5a4ddb", "#eef1f7", "#2a3142"],
  ["studio-blue", "Studio Blue", "light", "#2a5bcc", "#edf1f8", "#2a3142"],
  ["analog", "Analog", "light", "#8a520a", "#f3eee4", "#3a3126"],
  ["graphite", "Graphite", "light", "#3d4250", "#f1f1f2", "#2b2b2f"],
];

test("theme, mode and contrast set the root attributes and tokens, and survive a reload", async () => {
  const { page, errors } = await open_page(shared.context, shared.program.url);
  await enter_frame(page);
  assert.deepEqual(
    { ...(await root_attributes(page)), signal: undefined, ink: undefined, paper: undefined },
    { theme: "studio-blue", mode: "dark", contrast: "normal", signal: undefined, ink: undefined, paper: undefined },
  );
  const dialog = await open_settings(page);
  const modes = dialog.getByRole("radiogroup", { name: "Mode" });
  const themes = dialog.getByRole("radiogroup", { name: "Color theme" });

  for (const [theme, name, mode, signal, ink, paper] of LOOKS) {
    await modes.getByRole("radio", { name: mode === "dark" ? "Dark" : "Light", exact: true }).click();
    await themes.getByRole("radio", { name: new RegExp(`^${name}\\b`) }).click();
    assert.deepEqual(await root_attributes(page), { theme, mode, contrast: "normal", signal, ink, paper }, `${theme} ${mode}`);
    assert.equal(await themes.getByRole("radio", { checked: true }).count(), 1);
    await page.screenshot({ path: artifact(`theme-${theme}-${mode}.png`) });
  }

  // "Match system" follows the system's appearance while Settings is open.
  await modes.getByRole("radio", { name: "Match system" }).click();
  for (const scheme of ["dark", "light"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((m) => document.documentElement.getAttribute("data-tavrin-mode") === m, scheme);
  }

  // Analog, light, higher contrast: the theme's own contrast pair.
  await themes.getByRole("radio", { name: /^Analog\b/ }).click();
  await dialog.getByRole("switch", { name: /Higher contrast/ }).check();
  const chosen = { theme: "analog", mode: "light", contrast: "high", signal: "#8a520a", ink: "#fbf7ef", paper: "#1c150c" };
  assert.deepEqual(await root_attributes(page), chosen);

  // The stored choice is applied before the interface draws, so a reload shows no other look first.
  await page.reload({ waitUntil: "domcontentloaded" });
  assert.deepEqual(await root_attributes(page), chosen);
  await enter_frame(page);
  const reopened = await open_settings(page);
  assert.equal(await reopened.getByRole("radio", { name: "Match system" }).getAttribute("aria-checked"), "true");
  assert.equal(await reopened.getByRole("radio", { name: /^Analog\b/ }).getAttribute("aria-checked"), "true");
  assert.equal(await reopened.getByRole("switch", { name: /Higher contrast/ }).isChecked(), true);

  // Back to the defaults for whatever runs next in this browser.
  await reopened.getByRole("switch", { name: /Higher contrast/ }).uncheck();
  await reopened.getByRole("radio", { name: "Dark", exact: true }).click();
  await reopened.getByRole("radio", { name: /^Studio Blue\b/ }).click();
  assert.equal((await root_attributes(page)).contrast, "normal");
  assert.deepEqual(errors, []);
  await page.close();
});

test("keep running in the tray writes its settings file and reads back after reopening", async () => {
  const file = join(shared.home.data, "close-to-tray.json");
  const { page, errors } = await open_page(shared.context, shared.program.url);
  await enter_frame(page);
  let dialog = await open_settings(page, "Opening and closing");
  const keep = () => dialog.getByRole("switch", { name: /Keep running in the tray when closed/ });
  assert.equal(await keep().isChecked(), false);
  assert.equal(existsSync(file), false);

  await keep().check();
  await until("the settings file", () => existsSync(file));
  assert.equal(readFileSync(file, "utf8"), '{\n  "keep_in_tray": true\n}');

  await dialog.getByRole("button", { name: "Close settings" }).click();
  dialog = await open_settings(page, "Opening and closing");
  assert.equal(await keep().isChecked(), true);
  // With keep-in-tray on, Reminders tells how to stop them.
  await dialog.getByRole("tab", { name: "Reminders" }).click();
  assert.equal(await dialog.getByText("To stop all reminders, quit Tavrin from the tray.").count(), 1);
  assert.deepEqual(errors, []);
  await page.close();
});

