import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { I18nProvider, translate, type T } from "../../lib/i18n";
import { OFFLINE } from "../../lib/types";
import StartScreen, { greeting } from "./StartScreen";

const en: T = (text, values) => translate("en", text, values);

describe("start screen greeting", () => {
  it.each([
    ["Mara", false, "Welcome back, Mara."],
    ["  Mara  ", true, "Welcome, Mara."],
    ["DJ Mara!", false, "Welcome back, DJ Mara!"],
    ["Who?", true, "Welcome, Who?"],
    ["Mara…", false, "Welcome back, Mara…"],
    ["Mara.", false, "Welcome back, Mara."],
    ["   ", false, "Welcome back."],
    ["", true, "Welcome to Tavrin."],
  ])("%j (first time %s) reads %j", (name, first, want) => {
    expect(greeting(en, name, first)).toBe(want);
  });
});

describe("start screen library snapshot", () => {
  afterEach(cleanup);
  const show = (over: Partial<Parameters<typeof StartScreen>[0]> = {}) =>
    render(
      <I18nProvider language="en">
        <StartScreen
          connection={OFFLINE}
          openTake={null}
          loading={false}
          read={true}
          projectCount={3}
          sittingCount={12}
          edits={12345}
          capturing={0}
          onEnter={() => {}}
          {...over}
        />
      </I18nProvider>,
    );

  it("shows the four figures with grouped edits, and … while counting", () => {
    show();
    expect(screen.getByRole("heading", { name: "Library ready" })).toBeTruthy();
    expect(screen.getByText("edits captured").nextSibling?.textContent).toBe((12345).toLocaleString());
    cleanup();
    show({ edits: null });
    expect(screen.getByText("edits captured").nextSibling?.textContent).toBe("…");
  });

  it.each([
    ["en", "Sessions with edits"],
    ["fr", "Sessions avec modifications"],
    ["de", "Sitzungen mit Änderungen"],
  ] as const)("a project with no sitting yet says its sessions count edits (%s)", (language, hint) => {
    render(
      <I18nProvider language={language}>
        <StartScreen connection={OFFLINE} openTake={null} loading={false} read={true} projectCount={1} sittingCount={0} edits={0} capturing={0} onEnter={() => {}} />
      </I18nProvider>,
    );
    const figure = screen.getByText(translate(language, "sessions")).parentElement!;
    expect(figure.querySelector("dd")?.textContent).toBe("0");
    expect(figure.title.startsWith(hint)).toBe(true);
  });

  it.each([
    [{ loading: true }, "Opening your library", null],
    [{ read: false }, "Project library unavailable", "Tavrin could not read your projects. Open projects to retry."],
    [{ projectCount: 0 }, "No projects yet.", "Start a project, then save and work in Ableton while Tavrin is listening."],
  ])("%j heads %s", (over, heading, note) => {
    show(over);
    expect(screen.getByRole("heading", { name: heading })).toBeTruthy();
    if (note) expect(screen.getByText(note)).toBeTruthy();
    expect(screen.queryByText("edits captured")).toBeNull();
  });

  it("stores the producer name as it is typed", () => {
    show();
    const field = screen.getByPlaceholderText("Your name or alias") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "Mara!" } });
    expect(localStorage.getItem("tavrin-studio.producer-name")).toBe("Mara!");
    expect(screen.getByText("Welcome back, Mara!")).toBeTruthy();
  });
});
