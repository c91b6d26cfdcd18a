import { EmptyState } from "../../components/EmptyState";
import { SurfaceHeader } from "../../components/SurfaceHeader";

export default function OrganizerScreen() {
  return (
    <div className="surface-body">
      <SurfaceHeader title="Organizer" help="organizer" />
      <EmptyState
        title="Organizer is not in this build yet"
        body="It will hold your releases: their songs in order, each song's set, and the mixes you bounced, with loudness measured."
      />
    </div>
  );
}
