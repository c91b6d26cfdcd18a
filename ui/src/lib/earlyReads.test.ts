import { describe, expect, it } from "vitest";
import { send_early, take_early } from "./earlyReads";

describe("early reads", () => {
  it("serve the first request with the same command and arguments once, then step aside", async () => {
    const sent: string[] = [];
    send_early(
      async (command, args) => (sent.push(command), `${command} ${JSON.stringify(args ?? {})}`),
      [["list_saved_sessions"], ["list_projects", { includeArchived: false }]],
    );
    expect(take_early("list_projects", { includeArchived: true })).toBeUndefined();
    expect(await take_early("list_projects", { includeArchived: false })).toBe('list_projects {"includeArchived":false}');
    expect(take_early("list_projects", { includeArchived: false })).toBeUndefined();
    expect(await take_early("list_saved_sessions", undefined)).toBe("list_saved_sessions {}");
    expect(sent).toEqual(["list_saved_sessions", "list_projects"]);
  });

  it("hand a failure to the request that takes it", async () => {
    send_early(() => Promise.reject("[LIBRARY_OPEN] locked"), [["is_onboarding_complete"]]);
    await expect(take_early("is_onboarding_complete", {})).rejects.toBe("[LIBRARY_OPEN] locked");
  });
});
