import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNoticeRoom } from "./noticeRoom";

// The room's height as layout would give it, and the resize observers' callbacks to run as layout would.
let height = 0;
let resized: (() => void)[] = [];
class FakeResizeObserver {
  constructor(private run: () => void) {
    resized.push(() => this.run());
  }
  observe() {}
  disconnect() {
    resized = resized.filter((r) => r !== this.run);
  }
}

function Screen() {
  const room = useNoticeRoom();
  return (
    <main data-testid="screen" onPointerEnter={room.onPointerEnter} onPointerLeave={room.onPointerLeave}>
      <div data-testid="room" ref={room.ref} />
    </main>
  );
}

const layout = (h: number) => {
  height = h;
  act(() => resized.forEach((r) => r()));
};

describe("notice room", () => {
  beforeEach(() => {
    height = 0;
    resized = [];
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(() => ({ height }) as DOMRect);
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("keeps its height while the pointer is over the screen and gives it all back once it leaves", () => {
    const { getByTestId } = render(<Screen />);
    const room = getByTestId("room");
    fireEvent.pointerEnter(getByTestId("screen"));
    layout(180);
    layout(0); // the notices left by themselves
    expect(room.style.minHeight).toBe("180px");
    fireEvent.pointerLeave(getByTestId("screen"));
    expect(room.style.minHeight).toBe("");
    // Growth and shrinking with the pointer away hold nothing back.
    layout(120);
    layout(0);
    expect(room.style.minHeight).toBe("");
    fireEvent.pointerEnter(getByTestId("screen"));
    expect(room.style.minHeight).toBe("");
  });
});
