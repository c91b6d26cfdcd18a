import { useEffect } from "react";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { first_screen_shown } from "../lib/bridge";
import { Frame } from "./Frame";

export function App() {
  // Once the first screen is painted: a frame's callback runs before its paint, a task after it.
  useEffect(() => {
    let task = 0;
    const frame = requestAnimationFrame(() => {
      task = window.setTimeout(first_screen_shown, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(task);
    };
  }, []);
  return (
    <ErrorBoundary>
      <Frame />
    </ErrorBoundary>
  );
}
