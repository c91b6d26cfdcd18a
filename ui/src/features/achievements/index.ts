// What the frame and Settings use of the achievements overlay.
export { AchievementsContext, useAchievements, refresh_key } from "./useAchievements";
export { AchievementsSidebarEntry } from "./SidebarEntry";
export { AchievementsLayer } from "./AchievementsLayer";
export { AchievementsSettings } from "./AchievementsSettings";
