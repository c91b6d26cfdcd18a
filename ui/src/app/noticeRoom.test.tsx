import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNoticeRoom, useToastRoom } from "./noticeRoom";

// The room's height as layout would give it, and the resize observers' callbacks to run as layout would.
// A toast stack sits 24 px above the window's bottom.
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

function ToastScreen() {
  const room = useToastRoom();
  return (
    <main data-testid="screen" ref={room.screenRef} onPointerEnter={room.onPointerEnter} onPointerLeave={room.onPointerLeave}>
      <div ref={room.stackRef} />
    </main>
  );
}

describe("notice room", () => {
  beforeEach(() => {
    height = 0;
    resized = [];
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(
      () => ({ height, top: window.innerHeight - 24 - height }) as DOMRect,
    );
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

  it("keeps the screen's end room at the toast stack's reach, and gives none back under the pointer", () => {
    const { getByTestId } = render(<ToastScreen />);
    const screen = getByTestId("screen");
    const room = () => screen.style.getPropertyValue("--toast-room");
    expect(room()).toBe("0px");
    layout(150);
    expect(room()).toBe("174px");
    layout(0);
    expect(room()).toBe("0px");
    // Under the pointer the room grows with the stack and stays when toasts leave, until the pointer goes.
    fireEvent.pointerEnter(screen);
    layout(80);
    expect(room()).toBe("104px");
    layout(0);
    expect(room()).toBe("104px");
    fireEvent.pointerLeave(screen);
    expect(room()).toBe("0px");
  });
});
