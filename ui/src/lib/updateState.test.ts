import { describe, expect, it, vi } from "vitest";
import coreFailures from "../../../tests/fakes/update_feed_failures.json";
import {
  NO_LONGER_AVAILABLE,
  SENTENCES,
  create_update_store,
  failure_sentence,
  progress_fraction,
  progress_label,
  raw_text,
  type AppUpdateStatus,
  type UpdateDeps,
} from "./updateState";

const offer = (version: string, checked = true): AppUpdateStatus => ({
  current_version: "1.1.1",
  available: true,
  version,
  notes: null,
  published_at: null,
  checked,
});
const none = (checked: boolean): AppUpdateStatus => ({ ...offer("x", checked), available: false, version: null });

function harness(replies: Array<AppUpdateStatus | boolean | Error | string | Promise<unknown>>) {
  const journey: Array<[string, unknown]> = [];
  const problems: Array<[string, string, unknown]> = [];
  const calls: string[] = [];
  const deps: UpdateDeps = {
    is_desktop: () => true,
    invoke: vi.fn(async (command: string) => {
      calls.push(command);
      const next = replies.shift();
      if (next instanceof Error || typeof next === "string") throw next;
      return next as never;
    }) as UpdateDeps["invoke"],
    listen: vi.fn(() => () => undefined) as UpdateDeps["listen"],
    journey: (name, details) => journey.push([name, details]),
    problem: (scope, message, detail) => problems.push([scope, message, detail]),
  };
  return { store: create_update_store(deps), deps, journey, problems, calls };
}

describe("failure sentences", () => {
  it.each([
    ["check", "Could not check for updates: network error: Could not resolve host: feed.example", SENTENCES.check_offline],
    ["check", "error sending request for url (https://x/latest.json)", SENTENCES.check_offline],
    ["check", "operation timedout", SENTENCES.check_offline],
    ["check", "tcp connect error: Connection refused (os error 111)", SENTENCES.check_offline],
    ["check", "No connection could be made (os error 10061)", SENTENCES.check_offline],
    ["check", "DNS lookup failed", SENTENCES.check_offline],
    ["check", "host unreachable", SENTENCES.check_offline],
    ["check", "connection reset by peer", SENTENCES.check_offline],
    ["check", "The computer is offline", SENTENCES.check_offline],
    ["check", "request time out", SENTENCES.check_offline],
    ["check", "Could not initialize the updater: this build has no update feed", SENTENCES.check_other],
    ["install", "network error while checking the signature", SENTENCES.install_offline],
    ["install", "Could not install the update: the update's Signature does not match the package", SENTENCES.install_signature],
    ["install", "Could not install the update: Download request failed with status: 404 Not Found", SENTENCES.install_other],
    ["check", "Could not check for updates: the update feed answered with status: 404 Not Found", SENTENCES.check_other],
  ] as const)("%s: %s", (kind, raw, sentence) => {
    expect(failure_sentence(kind, raw)).toBe(sentence);
  });

  // What the core really writes in the fake feed's scenarios (tests/setup/updates_test.cpp keeps it current).
  it.each(Object.entries(coreFailures as Record<string, { kind: "check" | "install"; text: string; offline: boolean }>))(
    "the core's %s text",
    (_, { kind, text, offline }) => {
      const sentence = failure_sentence(kind, text);
      if (offline) expect(sentence).toBe(kind === "check" ? SENTENCES.check_offline : SENTENCES.install_offline);
      else expect([SENTENCES.check_other, SENTENCES.install_other, SENTENCES.install_signature]).toContain(sentence);
    },
  );

  it("raw text of anything thrown", () => {
    expect(raw_text("plain")).toBe("plain");
    expect(raw_text(new Error("boom"))).toBe("boom");
    expect(raw_text({ message: "object" })).toBe("object");
    expect(raw_text(42)).toBe("Tavrin could not reach the update server.");
  });
});

describe("progress", () => {
  it.each([
    [{ phase: "downloading", downloaded: 1_250_000, total: 50_000_000 }, "1.3 MB of 50.0 MB", 0.025],
    [{ phase: "downloading", downloaded: 1_250_000, total: 0 }, "1.3 MB", null],
    [{ phase: "downloading", downloaded: 1_250_000, total: null }, "1.3 MB", null],
    [{ phase: "downloading", downloaded: 60, total: 50 }, "0.0 MB of 0.0 MB", 1],
    [{ phase: "installing", downloaded: 0, total: null }, "Installing…", 1],
  ] as const)("%j", (progress, label, fraction) => {
    expect(progress_label(progress)).toBe(label);
    expect(progress_fraction(progress)).toBe(fraction);
  });
});

describe("update state", () => {
  it("a manual re-check offering the same version shows a dismissed card again", async () => {
    const { store } = harness([offer("9.9.9"), offer("9.9.9")]);
    await store.check(false);
    store.dismiss();
    await store.check(true);
    expect(store.get().dismissed).toBe(false);
    expect(store.get().offered?.version).toBe("9.9.9");
  });

  it.each([
    ["the same version", "9.9.9", true],
    ["a newer version", "9.9.10", false],
  ])("an automatic check after a dismissal of %s keeps it dismissed: %s", async (_, second, dismissed) => {
    const { store } = harness([offer("9.9.9"), offer(second)]);
    await store.check(true);
    store.dismiss();
    await store.check(false);
    expect(store.get().dismissed).toBe(dismissed);
  });

  it("only a manual check that asked the feed says up to date", async () => {
    const { store } = harness([none(false), none(true), none(true)]);
    await store.check(true);
    expect(store.get().upToDate).toBe(false);
    expect(store.get().noSelfUpdate).toBe(true);
    await store.check(false);
    expect(store.get().upToDate).toBe(false);
    await store.check(true);
    expect(store.get().upToDate).toBe(true);
  });

  it("keeps what the core says of this copy updating itself, from the automatic check on", async () => {
    const { store } = harness([{ ...none(false), updates_itself: false }, { ...none(false), updates_itself: null }]);
    expect(store.get().updatesItself).toBe(null);
    await store.check(false);
    expect(store.get().updatesItself).toBe(false);
    await store.check(false);
    expect(store.get().updatesItself).toBe(false);
  });

  it("a found update is logged; a failed check records the problem with the raw text", async () => {
    const { store, journey, problems } = harness([offer("9.9.9"), "Could not check for updates: network error: x"]);
    await store.check(false);
    expect(journey).toEqual([["update_available", { version: "9.9.9" }]]);
    await store.check(true);
    expect(store.get()).toMatchObject({ error: SENTENCES.check_offline, errorDetail: "Could not check for updates: network error: x" });
    expect(store.get().offered?.version).toBe("9.9.9");  // a failed check keeps the offer
    expect(problems).toEqual([["Updates", "Tavrin could not check for updates.", "Could not check for updates: network error: x"]]);
  });

  it("the automatic check runs once per page", async () => {
    const { store, calls } = harness([none(true), none(false)]);
    store.check_automatically();
    store.check_automatically();
    await Promise.resolve();
    expect(calls).toEqual(["check_for_app_update"]);
  });

  it("two quick presses of Update now start one install", async () => {
    let finish: (v: unknown) => void = () => undefined;
    const { store, calls, deps } = harness([offer("9.9.9"), new Promise((resolve) => (finish = resolve))]);
    await store.check(false);
    const first = store.install();
    const second = store.install();
    expect(await second).toBe(false);
    expect(calls.filter((c) => c === "install_app_update")).toHaveLength(1);
    expect(deps.listen).toHaveBeenCalledTimes(1);
    finish(true);
    await first;
  });

  it("an install answered false removes the offer and says so", async () => {
    const { store } = harness([offer("9.9.9"), false]);
    await store.check(false);
    expect(await store.install()).toBe(false);
    expect(store.get()).toMatchObject({ offered: null, installing: false, error: NO_LONGER_AVAILABLE });
  });

  it("a failed install keeps the card with its sentence", async () => {
    const raw = "Could not install the update: the update's signature was made with another key";
    const { store, journey, problems } = harness([offer("9.9.9"), raw]);
    await store.check(false);
    await store.install();
    expect(store.get()).toMatchObject({ installing: false, progress: null, error: SENTENCES.install_signature, errorDetail: raw });
    expect(store.get().offered?.version).toBe("9.9.9");
    expect(journey.map(([name]) => name)).toEqual(["update_available", "update_started", "update_failed"]);
    expect(problems).toEqual([["Updates", "Tavrin could not install the update.", raw]]);
  });

  it("a failed listener registration is tried again at the next install", async () => {
    const { store, deps } = harness([offer("9.9.9"), "failed", "failed"]);
    (deps.listen as ReturnType<typeof vi.fn>).mockImplementationOnce(() => {
      throw new Error("no events");
    });
    await store.check(false);
    await store.install();
    await store.install();
    expect(deps.listen).toHaveBeenCalledTimes(2);
  });

  it("outside the desktop shell nothing is asked", async () => {
    const { store, deps, calls } = harness([]);
    deps.is_desktop = () => false;
    expect(await store.check(true)).toBeNull();
    expect(await store.install()).toBe(false);
    expect(calls).toEqual([]);
  });
});
