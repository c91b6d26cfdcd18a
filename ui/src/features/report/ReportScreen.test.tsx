import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { FrameContext, type FrameApi } from "../../components/frameContext";
import { set_bridge } from "../../lib/bridge";
import ReportScreen from "./ReportScreen";

afterEach(() => {
  cleanup();
  set_bridge(null);
});

it("tells the core on leaving, once, so it gives back what it built for the screen", async () => {
  const sent: string[] = [];
  set_bridge({
    door: { kind: "app" },
    is_desktop: true,
    invoke: async <T,>(command: string) => {
      sent.push(command);
      return null as T;
    },
    listen: () => () => undefined,
  });
  // The library still opening: the screen draws its gate only, and still owns the Report's memory.
  const frame = { library: { loaded: false, status: "loading" }, retry_library: () => undefined } as unknown as FrameApi;
  const shown = render(
    <FrameContext.Provider value={frame}>
      <ReportScreen />
    </FrameContext.Provider>,
  );
  expect(await screen.findByRole("status")).toBeTruthy();
  expect(sent).not.toContain("close_report");
  shown.unmount();
  expect(sent.filter((command) => command === "close_report")).toHaveLength(1);
});
