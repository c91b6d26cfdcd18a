import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import CalculatorScreen from "./CalculatorScreen";

describe("calculator screen", () => {
  const writeText = vi.fn<(text: string) => Promise<void>>();
  beforeEach(() => {
    vi.useFakeTimers();
    writeText.mockReset();
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const tempoField = () => screen.getByLabelText("Tempo (BPM)") as HTMLInputElement;

  it("keeps the last good tempo under a problem, and Shift+Up stops at 999", () => {
    render(<CalculatorScreen />);
    fireEvent.change(tempoField(), { target: { value: "12a" } });
    expect(screen.getByRole("alert").textContent).toBe("Use numbers only, like 120 or 128.5.");
    expect(screen.getByRole("list", { name: "Straight note lengths at 120 BPM" })).toBeTruthy();
    fireEvent.change(tempoField(), { target: { value: "995" } });
    fireEvent.keyDown(tempoField(), { key: "ArrowUp", shiftKey: true });
    expect(tempoField().value).toBe("999");
    fireEvent.click(screen.getByRole("radio", { name: "Dotted" }));
    expect(screen.getByRole("list", { name: "Dotted note lengths at 999 BPM" })).toBeTruthy();
  });

  it("copies a value, says so, and clears the message; a refused copy says how to do it by hand", async () => {
    render(<CalculatorScreen />);
    writeText.mockResolvedValueOnce();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy Straight 1/4 note, 500 milliseconds" })));
    expect(writeText).toHaveBeenCalledWith("500");
    expect(screen.getByRole("status").textContent).toBe("Copied 500 ms");
    expect(screen.getByRole("button", { name: "Copy Straight 1/4 note, 500 milliseconds" }).textContent).toContain("Copied");
    await act(async () => vi.advanceTimersByTime(1600));
    expect(screen.getByRole("status").textContent).toBe("");

    writeText.mockRejectedValueOnce(new Error("denied"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy A3, 440 hertz" })));
    expect(screen.getByRole("status").textContent).toBe("Could not copy. Select 440 and copy it by hand.");
  });

  it("moves the note by semitones and octaves within C-2 to G8", () => {
    render(<CalculatorScreen />);
    const note = screen.getByLabelText("Note") as HTMLInputElement;
    fireEvent.change(note, { target: { value: "G8" } });
    expect((screen.getByRole("button", { name: "Octave up" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Up a semitone" }));
    expect(note.value).toBe("G8");
    fireEvent.keyDown(note, { key: "ArrowDown", shiftKey: true });
    expect(note.value).toBe("G7");
    expect(screen.getByRole("list", { name: "Notes from C7 to B7" })).toBeTruthy();
  });
});
