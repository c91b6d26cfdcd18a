// Each goal's small line icon; the steps of a series share their series' icon. Drawn on a 24-unit
// grid so one drawing serves the shelf, the list, the ladder and the celebration.

import type { Achievement } from "./goals";

const DRAWINGS: Record<string, string[]> = {
  hours: ["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18", "M12 7v5l3.5 2"],
  projects: ["M3 7h6l2 2h10v10H3z", "M3 7V5h6"],
  streak: ["M12 3c1 4 5 5 5 10a5 5 0 0 1-10 0c0-3 2-4 2-7c2 1 3 3 3 5", "M12 21v-3"],
  marathon: ["M7 3h10", "M7 21h10", "M8 3c0 5 8 5 8 9s-8 4-8 9", "M16 3c0 5-8 5-8 9s8 4 8 9"],
  "night-owl": ["M20 14A8 8 0 1 1 10 4a6 6 0 0 0 10 10z", "M17 4v3", "M15.5 5.5h3"],
  comeback: ["M9 7H4V2", "M4 7a9 9 0 1 1-1 6"],
  iterator: ["M12 3l9 5l-9 5l-9-5z", "M3 12l9 5l9-5", "M3 16l9 5l9-5"],
  fork: ["M6 3v6a4 4 0 0 0 4 4h4a4 4 0 0 1 4 4v4", "M6 9v12", "M18 3v4", "M18 7a3 3 0 1 0 0.01 0"],
  bounced: ["M3 12h2l2-5l3 10l3-14l3 12l2-3h3"],
  "release-ready": ["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18", "M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6", "M12 12h0.01"],
  tweaker: ["M12 5a7 7 0 1 0 0 14a7 7 0 1 0 0-14", "M12 12l3-4", "M12 2v1", "M4 12H3", "M21 12h-1"],
  "chain-builder": ["M4 9h5v6H4z", "M15 9h5v6h-5z", "M9 12h6"],
  "signature-sound": ["M3 16c3 0 3-8 6-8s2 8 5 8s3-6 7-6", "M3 20h18"],
  "final-polish": ["M12 3l2 5l5 2l-5 2l-2 5l-2-5l-5-2l5-2z", "M19 16l1 2l2 1l-2 1l-1 2l-1-2l-2-1l2-1z"],
  "mastering-engineer": ["M5 20V10", "M10 20V4", "M15 20V8", "M20 20v-6", "M3 20h18"],
  "mix-engineer": ["M6 3v18", "M12 3v18", "M18 3v18", "M4 8h4", "M10 15h4", "M16 10h4"],
  "last-touch": ["M9 11V5a2 2 0 0 1 4 0v6", "M13 10a2 2 0 0 1 4 0v3a7 7 0 0 1-7 7h-1a5 5 0 0 1-4-2l-2-4a2 2 0 0 1 3-2l2 2"],
  "tavrin-master": ["M3 8l4 4l5-7l5 7l4-4l-2 11H5z", "M5 21h14"],
  trophy: ["M8 4h8v5a4 4 0 0 1-8 0z", "M8 6H4a4 4 0 0 0 4 4", "M16 6h4a4 4 0 0 1-4 4", "M12 13v4", "M8 21h8", "M9 17h6v4H9z"],
};

export type EmblemSize = "shelf" | "list" | "ladder" | "celebration";

export function Drawing({ name, className }: { name: string; className?: string }) {
  return (
    <svg className={className} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
      {(DRAWINGS[name] ?? DRAWINGS.trophy).map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

export function Emblem({ goal, size }: { goal: Achievement; size: EmblemSize }) {
  return (
    <span
      className={`achievement-emblem achievement-emblem--${size} achievement-emblem--${goal.group}${goal.earned ? " is-earned" : ""}`}
      aria-hidden="true"
    >
      <Drawing name={goal.series ?? goal.id} />
    </span>
  );
}
