import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { mix, release, track } from "../../../lib/organizer/fixtures.test-support";
import type { OrganizerProject } from "../../../lib/organizer";
import { finalMixes } from "../../../lib/release";
import type { ShareBridge } from "../../../lib/sharing";
import { SharePanel } from "./SharePanel";

afterEach(cleanup);

interface Call {
  command: string;
  args?: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// Every command waits until the test answers it; "share-progress" is sent by the test.
function scriptedBridge() {
  const calls: Call[] = [];
  let progress: ((payload: unknown) => void) | null = null;
  const bridge: ShareBridge = {
    desktop: true,
    invoke: <T,>(command: string, args?: Record<string, unknown>) =>
      new Promise<T>((resolve, reject) => calls.push({ command, args, resolve: resolve as (v: unknown) => void, reject })),
    listen: <T,>(_: string, handler: (payload: T) => void) => ((progress = handler as (p: unknown) => void), () => (progress = null)),
  };
  const pending = (command: string) => {
    const call = calls.find((c) => c.command === command);
    if (!call) throw new Error(`no ${command} call among ${calls.map((c) => c.command)}`);
    calls.splice(calls.indexOf(call), 1);
    return call;
  };
  const answer = async (command: string, value: unknown) => act(async () => pending(command).resolve(value));
  const fail = async (command: string, error: unknown) => act(async () => pending(command).reject(error));
  const emit = async (payload: unknown) => act(async () => progress?.(payload));
  return { bridge, calls, pending, answer, fail, emit };
}

const ready = (id: string): OrganizerProject =>
  release(id, [track("t1", [mix("m1", { sourcePath: "/m/one.wav", durationSec: 60 })], { title: "One" })], { name: "Night Drive", artist: "Ana" });

function show(id: string, script: ReturnType<typeof scriptedBridge>) {
  const r = ready(id);
  return <SharePanel releaseId={id} release={r} tracks={finalMixes(r)} senderLabel="" bridge={script.bridge} />;
}

const link = (id: string, extra = {}) => ({ projectId: id, shareId: "sh1", url: `https://s.example/s/${id}`, version: 1, publishedAtMs: 1, fingerprint: "old", ...extra });

describe("SharePanel", () => {
  it("drops a late status answer for the release shown before", async () => {
    const script = scriptedBridge();
    const view = render(show("a", script));
    const first = script.pending("share_status");
    view.rerender(show("b", script));
    await script.answer("share_status", { configured: true, link: null });
    await act(async () => first.resolve({ configured: true, link: link("a") }));
    expect(screen.getByRole("button", { name: "Share link" })).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Link address" })).toBeNull();
  });

  it("shows nothing before the status, or when sharing is not configured", async () => {
    const script = scriptedBridge();
    const view = render(show("a", script));
    expect(view.container.innerHTML).toBe("");
    await script.answer("share_status", { configured: false, link: null });
    expect(view.container.innerHTML).toBe("");
  });

  it("offers Cancel until the commit starts, then shows the new link as up to date", async () => {
    const script = scriptedBridge();
    render(show("a", script));
    await script.answer("share_status", { configured: true, link: null });
    await script.answer("phone_list", []);
    fireEvent.click(screen.getByRole("button", { name: "Share link" }));
    expect(screen.getByRole("status").textContent).toBe("Starting...");
    await script.emit({ projectId: "other", stage: "uploading", done: 0, total: 2 });
    await script.emit({ projectId: "a", stage: "uploading", done: 2, total: 2 });
    expect(screen.getByRole("status").textContent).toBe("Publishing...");
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
    const prepare = script.pending("share_prepare");
    expect(prepare.args).toMatchObject({ projectId: "a", cover: null, files: [{ sourcePath: "/m/one.wav", outputName: "01 - One.wav" }] });
    await act(async () => prepare.resolve({ shareId: "sh1", url: "u", audio: [{ entryName: "audio/01 - One.wav", mediaUrl: "https://m/1.mp3" }], coverUrl: null }));
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    const commit = script.pending("share_commit");
    expect(String(commit.args?.html)).toContain('src="https://m/1.mp3"');
    expect(JSON.parse(String(commit.args?.manifest)).shareId).toBe("sh1");
    await act(async () => commit.resolve(link("a", { fingerprint: commit.args?.fingerprint })));
    expect((screen.getByRole("textbox", { name: "Link address" }) as HTMLInputElement).value).toBe("https://s.example/s/a");
    expect(screen.getByText("Up to date")).toBeTruthy();
  });

  it("says nothing for a cancelled upload and shows any other failure", async () => {
    const script = scriptedBridge();
    render(show("a", script));
    await script.answer("share_status", { configured: true, link: null });
    fireEvent.click(screen.getByRole("button", { name: "Share link" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await script.answer("share_cancel", null);
    await script.fail("share_prepare", { status: 0, code: "cancelled", message: "Sharing was cancelled." });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Share link" }));
    await script.fail("share_prepare", { status: 0, code: "network", message: "Couldn't reach Tavrin's share service." });
    expect(screen.getByRole("alert").textContent).toBe("Couldn't reach Tavrin's share service.");
  });

  it("asks before it stops sharing, then offers Share link again", async () => {
    const script = scriptedBridge();
    render(show("a", script));
    await script.answer("share_status", { configured: true, link: link("a") });
    expect(screen.getByRole("button", { name: "Update link" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Stop sharing" }));
    expect(screen.getByText("Turn this link off for everyone?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Keep it" }));
    expect(script.calls.some((c) => c.command === "share_revoke")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Stop sharing" }));
    fireEvent.click(screen.getByRole("button", { name: "Stop sharing" }));
    await script.answer("share_revoke", null);
    expect(screen.getByRole("button", { name: "Share link" })).toBeTruthy();
  });

  it("keeps Update link off while the artist is missing, and says why", async () => {
    const script = scriptedBridge();
    const r = { ...ready("a"), artist: "" };
    render(<SharePanel releaseId="a" release={r} tracks={finalMixes(r)} senderLabel="" bridge={script.bridge} />);
    await script.answer("share_status", { configured: true, link: link("a") });
    expect((screen.getByRole("button", { name: "Update link" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Add an artist before updating this link.")).toBeTruthy();
  });

  it("offers a phone until one has been seen; a failed list hides the offer", async () => {
    for (const [phones, offered] of [
      [[{ id: "p1", label: null, lastSeenAt: null }], true],
      [[{ id: "p1", label: null, lastSeenAt: 5 }], false],
    ] as const) {
      const script = scriptedBridge();
      render(show("a", script));
      await script.answer("share_status", { configured: true, link: null });
      await script.answer("phone_list", phones);
      expect(!!screen.queryByRole("button", { name: "Connect phone" })).toBe(offered);
      cleanup();
    }
    const script = scriptedBridge();
    render(show("a", script));
    await script.answer("share_status", { configured: true, link: null });
    await script.fail("phone_list", "offline");
    expect(screen.queryByRole("button", { name: "Connect phone" })).toBeNull();
  });
});
