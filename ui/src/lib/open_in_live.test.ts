import { afterEach, describe, expect, it, vi } from "vitest";
import { set_bridge, type Bridge } from "./bridge";
import { requestOpenInLive } from "./open_in_live";

function fake_core(answer: (args: Record<string, unknown> | undefined) => unknown, desktop = true) {
  const invoke = vi.fn(async (_command: string, args?: Record<string, unknown>) => answer(args));
  const bridge: Bridge = {
    door: desktop ? { kind: "app" } : { kind: "none" },
    is_desktop: desktop,
    invoke: invoke as Bridge["invoke"],
    listen: () => () => {},
  };
  set_bridge(bridge);
  return invoke;
}

afterEach(() => set_bridge(null));

const SONG = "/Users/me/Music/Demo Project/Song.als";

describe("requestOpenInLive", () => {
  it.each([
    [{ outcome: "already_open" }, true, "This set is already open in Live."],
    [{ outcome: "already_open" }, false, "This set is already open in Live."],
    [
      { outcome: "opened", live_running: true, replaces_open_set: true },
      true,
      "Sent to Live. Live will ask whether to save the set that's open now.",
    ],
    [
      { outcome: "opened", live_running: true, replaces_open_set: true },
      false,
      "Sent to Live. Live will ask whether to save the set that's open now. This is an older version; saving in Live writes over it.",
    ],
    [{ outcome: "opened", live_running: true, replaces_open_set: false }, true, "Sent to Live."],
    [{ outcome: "opened", live_running: false, replaces_open_set: false }, true, "Opening in Live. Live can take a moment to start."],
    [
      { outcome: "opened", live_running: false, replaces_open_set: false },
      false,
      "Opening in Live. Live can take a moment to start. This is an older version; saving in Live writes over it.",
    ],
  ])("outcome %j with latest %s", async (reply, latest, message) => {
    const invoke = fake_core(() => reply);
    await expect(requestOpenInLive(SONG, { latest })).resolves.toEqual({ ok: true, message });
    expect(invoke).toHaveBeenCalledWith("open_set_in_live", { alsPath: SONG });
  });

  it("defaults latest to true and sends the path untrimmed", async () => {
    const invoke = fake_core(() => ({ outcome: "opened", live_running: false, replaces_open_set: false }));
    const padded = `  ${SONG} `;
    await expect(requestOpenInLive(padded)).resolves.toEqual({
      ok: true,
      message: "Opening in Live. Live can take a moment to start.",
    });
    expect(invoke).toHaveBeenCalledWith("open_set_in_live", { alsPath: padded });
  });

  it.each([
    ["[OPEN_IN_LIVE_PATH] Opening the set in Live: no file path is known for this version", SONG,
      "Tavrin has no file path for this version, so it can't open it."],
    ["[OPEN_IN_LIVE_NOT_A_SET] Opening the set in Live “Song.als”: that path is a folder, not a set", SONG,
      "“Song.als” isn't a Live set (.als), so Tavrin won't open it."],
    ["[OPEN_IN_LIVE_FIND/PERMISSION_DENIED] Finding the set “Song.als”: Permission denied (os error 13)", SONG,
      "Tavrin isn't allowed to read “Song.als”."],
    ["[OPEN_IN_LIVE_FIND/NOT_FOUND] Finding the set “Song.als”: No such file or directory (os error 2)", SONG,
      "Couldn't find “Song.als”. It may have been moved or renamed."],
    ["[OPEN_IN_LIVE_FIND] Finding the set “Song.als”: Input/output error (os error 5)", SONG,
      "Couldn't find “Song.als”. It may have been moved or renamed."],
    ["[OPEN_IN_LIVE_LAUNCH] Opening the set in Live “Song.als”: no application", SONG,
      "Couldn't open “Song.als”. Check that Ableton Live is installed and opens .als files."],
    ["Command open_set_in_live not found", SONG, "Couldn't open “Song.als” in Live."],
    ["[OTHER_STEP] Something: broke", "C:\\Sets\\Old.als\\", "Couldn't open “Old.als” in Live."],
    ["[OPEN_IN_LIVE_LAUNCH] x", "///", "Couldn't open this set. Check that Ableton Live is installed and opens .als files."],
  ])("failure %s", async (failure, path, message) => {
    fake_core(() => {
      throw failure;
    });
    await expect(requestOpenInLive(path)).resolves.toEqual({ ok: false, message });
  });

  it("answers blank paths and plain browsers without calling the core", async () => {
    for (const path of [undefined, null, "", "   \t"]) {
      const invoke = fake_core(() => ({ outcome: "already_open" }));
      await expect(requestOpenInLive(path)).resolves.toEqual({
        ok: false,
        message: "Tavrin has no file path for this version, so it can't open it.",
      });
      expect(invoke).not.toHaveBeenCalled();
    }
    const invoke = fake_core(() => ({ outcome: "already_open" }), false);
    await expect(requestOpenInLive(SONG)).resolves.toEqual({
      ok: false,
      message: "Opening a set in Live works in the Tavrin desktop app.",
    });
    expect(invoke).not.toHaveBeenCalled();
  });
});
