// The overlay's dialog and announcements, mounted once by the frame.

import "./achievements.css";
import { AchievementsDialog } from "./AchievementsDialog";
import { Announcement } from "./Announcement";
import { useAchievementsContext } from "./useAchievements";

export function AchievementsLayer() {
  const a = useAchievementsContext();
  if (!a || !a.shown) return null;
  return (
    <>
      {a.dialog_open && <AchievementsDialog list={a.list} loggedMs={a.logged_ms} earnedAt={a.earned_at} onClose={a.close_dialog} />}
      <Announcement queue={a.queue} onSee={a.open_dialog} onClear={a.clear_queue} />
    </>
  );
}
