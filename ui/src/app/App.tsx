export function App() {
  return (
    <main>
      <h1>Tavrin Studio</h1>
      <p>Session memory for Ableton Live</p>
    </main>
  );
}
