// The overlay's dialog and announcements, mounted once by the frame. An unlock toast goes into the
// frame's toast stack when the frame names one (null: not there yet), else where the layer is.

import "./achievements.css";
import { AchievementsDialog } from "./AchievementsDialog";
import { Announcement } from "./Announcement";
import { useAchievementsContext } from "./useAchievements";

export function AchievementsLayer({ toastHost }: { toastHost?: HTMLElement | null }) {
  const a = useAchievementsContext();
  if (!a || !a.shown) return null;
  return (
    <>
      {a.dialog_open && <AchievementsDialog list={a.list} loggedMs={a.logged_ms} earnedAt={a.earned_at} onClose={a.close_dialog} />}
      <Announcement queue={a.queue} onSee={a.open_dialog} onClear={a.clear_queue} toastHost={toastHost} />
    </>
  );
}
