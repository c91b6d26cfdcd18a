// The Organizer surface: the release organizer with the frame's takes and its way back here.
import { SurfaceHeader } from "../../components/SurfaceHeader";
import { useFrame } from "../../components/frameContext";
import { ReleasePreview } from "./preview";
import { ProjectOrganizerScreen } from "./screen";

export default function OrganizerScreen() {
  const frame = useFrame();
  return (
    <div className="surface-body organizer-surface">
      <SurfaceHeader title="Organizer" help="organizer" />
      <ProjectOrganizerScreen
        showNowPlaying
        sessions={frame.takes}
        onOpenOrganizer={frame.open_organizer}
        renderPreview={({ release, onChange, onClose, sessions, tourSample }) => (
          <ReleasePreview release={release} onChange={onChange} onClose={onClose} takes={sessions} tour={tourSample} />
        )}
      />
    </div>
  );
}
