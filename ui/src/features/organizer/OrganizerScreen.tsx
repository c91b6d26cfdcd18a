// The Organizer surface: the release organizer with the frame's takes and its way back here.
import { SurfaceHeader } from "../../components/SurfaceHeader";
import { useFrame } from "../../components/frameContext";
import { ReleasePreview } from "./preview";
import { ProjectOrganizerScreen, type ProjectOrganizerScreenProps } from "./screen";

// `sample`: the tour's release, shown in place of the producer's own while the tour runs.
export default function OrganizerScreen({ sample }: Pick<ProjectOrganizerScreenProps, "sample">) {
  const frame = useFrame();
  return (
    <div className="surface-body organizer-surface">
      <SurfaceHeader title="Organizer" help="organizer" />
      <ProjectOrganizerScreen
        showNowPlaying
        sessions={frame.takes}
        onOpenOrganizer={frame.open_organizer}
        sample={sample}
        renderPreview={({ release, onChange, onClose, sessions, tourSample, sampleAudio }) => (
          <ReleasePreview release={release} onChange={onChange} onClose={onClose} takes={sessions} tour={tourSample} sampleAudio={sampleAudio} />
        )}
      />
    </div>
  );
}
