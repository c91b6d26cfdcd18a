import { ErrorBoundary } from "../components/ErrorBoundary";
import { Frame } from "./Frame";

export function App() {
  return (
    <ErrorBoundary>
      <Frame />
    </ErrorBoundary>
  );
}
