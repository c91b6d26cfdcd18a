// The Settings section "Achievements": show or hide them, and try the toast and the celebration.

import { useSay } from "./say";
import { useAchievementsContext } from "./useAchievements";

export function AchievementsSettings({ onClose }: { onClose: () => void }) {
  const say = useSay();
  const a = useAchievementsContext();
  if (!a) return null;
  const run = (kind: "small" | "big") => {
    onClose();
    a.preview(kind);
  };
  return (
    <>
      <label className="switch-row">
        <span>
          <span className="switch-label">{say("Show achievements")}</span>
          <span className="switch-hint">{say("Milestones and your Ableton time in the sidebar.")}</span>
        </span>
        <input type="checkbox" role="switch" checked={a.enabled} onChange={(e) => a.set_enabled(e.target.checked)} />
      </label>
      <h3>{say("Try the celebration")}</h3>
      <div className="button-row">
        <button type="button" disabled={!a.shown} onClick={() => run("small")}>
          {say("Small unlock")}
        </button>
        <button type="button" disabled={!a.shown} onClick={() => run("big")}>
          {say("Big milestone")}
        </button>
      </div>
    </>
  );
}
