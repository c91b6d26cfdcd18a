// The sidebar's trophy button with the hours logged; it opens the achievements dialog.

import { Drawing } from "./Emblem";
import { sidebar_logged, useSay } from "./say";
import { useAchievementsContext } from "./useAchievements";

export function AchievementsSidebarEntry() {
  const say = useSay();
  const a = useAchievementsContext();
  if (!a || !a.shown || !a.read) return null;
  const logged = say(sidebar_logged(a.logged_ms));
  const earned = a.list.filter((g) => g.earned).length;
  return (
    <button
      type="button"
      className="tavrin-sidebar__utility tavrin-sidebar__achievements"
      title={say("Achievements")}
      aria-label={say("Achievements. Hours logged {value}{unit}. {earned} of {total} earned.", {
        value: logged,
        unit: "",
        earned,
        total: a.list.length,
      })}
      onClick={a.open_dialog}
    >
      <Drawing name="trophy" className="sidebar-icon" />
      <span className="sidebar-text tavrin-sidebar__achievements-text">
        <span>{say("Hours logged")}</span>
        <strong>{logged}</strong>
      </span>
    </button>
  );
}
