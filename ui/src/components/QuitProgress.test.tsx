import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { set_bridge, type Bridge } from "../lib/bridge";
import { I18nProvider } from "../lib/i18n";
import { QUIT_PROGRESS_EVENT, QuitProgress } from "./QuitProgress";

// A core whose events the test sends by hand.
function fakeCore() {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const bridge: Bridge = {
    door: { kind: "app" },
    is_desktop: true,
    invoke: async () => undefined as never,
    listen: (event, handler) => {
      const set = handlers.get(event) ?? new Set();
      set.add(handler as (payload: unknown) => void);
      handlers.set(event, set);
      return () => set.delete(handler as (payload: unknown) => void);
    },
  };
  const send = (event: string, payload: unknown) =>
    act(() => {
      for (const handler of handlers.get(event) ?? []) handler(payload);
    });
  return { bridge, send };
}

afterEach(() => {
  cleanup();
  set_bridge(null);
});

describe("quit progress", () => {
  it.each([
    ["en", [12_400, 1], ["Storing what Live sent: 12,400 events left…", "Storing what Live sent: 1 event left…"]],
    ["de", [12_400], ["Speichere, was Live gesendet hat: noch 12.400 Ereignisse…"]],
  ])("in %s, shows the count the quitting core tells, then nothing once all is stored", (language, counts, lines) => {
    const core = fakeCore();
    set_bridge(core.bridge);
    render(
      <I18nProvider language={language}>
        <QuitProgress />
      </I18nProvider>,
    );
    expect(screen.queryByRole("status")).toBeNull();
    counts.forEach((left, i) => {
      core.send(QUIT_PROGRESS_EVENT, { left });
      expect(screen.getByRole("status").textContent).toBe(lines[i]);
    });
    core.send(QUIT_PROGRESS_EVENT, { left: "many" });
    expect(screen.getByRole("status").textContent).toBe(lines[lines.length - 1]);
    core.send(QUIT_PROGRESS_EVENT, { left: 0 });
    expect(screen.queryByRole("status")).toBeNull();
  });
});
