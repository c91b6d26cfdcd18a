// Small line icons of the Planner: one per work type, and the release flag and capture wave.
const PATHS: Record<string, string> = {
  artist: "M9 18V5l10-2v13 M9 18a3 3 0 1 1-6 0a3 3 0 0 1 6 0z M19 16a3 3 0 1 1-6 0a3 3 0 0 1 6 0z",
  mix: "M4 21v-7 M4 10V3 M12 21v-9 M12 8V3 M20 21v-5 M20 12V3 M1 14h6 M9 8h6 M17 16h6",
  master: "M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20z M12 6v6l4 2",
  admin: "M4 4h16v16H4z M8 9h8 M8 13h8 M8 17h5",
  release: "M4 22V3 M4 4h13l-3 4l3 4H4",
  capture: "M2 12h3l3-8l4 16l4-12l3 4h3",
};

export function PlannerIcon({ name }: { name: string }) {
  return (
    <svg className="planner-icon" width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path d={PATHS[name] ?? PATHS.artist} fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
