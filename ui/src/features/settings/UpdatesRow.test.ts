import { describe, expect, it } from "vitest";
import { INITIAL_UPDATE_STATE } from "../../lib/updateState";
import { DEFAULT_LINE, NO_SELF_UPDATE_LINE, updates_answer } from "./UpdatesRow";

describe("the Updates row's line", () => {
  // A copy the core knows never updates itself never says that it checks at start-up.
  it.each([
    ["unknown yet", { updatesItself: null }, DEFAULT_LINE],
    ["an installed copy with a feed", { updatesItself: true }, DEFAULT_LINE],
    ["a copy without a feed, before any click", { updatesItself: false }, NO_SELF_UPDATE_LINE],
    ["the same, while a check runs", { updatesItself: false, checking: true }, NO_SELF_UPDATE_LINE],
    ["a manual check the core put to no feed", { noSelfUpdate: true }, NO_SELF_UPDATE_LINE],
    ["up to date", { updatesItself: true, upToDate: true }, "Tavrin is up to date."],
  ])("%s", (_name, patch, line) => {
    expect(updates_answer({ ...INITIAL_UPDATE_STATE, ...patch }).text).toBe(line);
  });
});
