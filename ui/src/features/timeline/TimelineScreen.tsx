import { EmptyState } from "../../components/EmptyState";
import { LibraryGate } from "../../components/LibraryGate";
import { SurfaceHeader } from "../../components/SurfaceHeader";

export default function TimelineScreen() {
  return (
    <div className="surface-body">
      <SurfaceHeader title="Changelog" help="timeline" />
      <LibraryGate>
        <EmptyState
          title="The Changelog is not in this build yet"
          body="It will line up every saved .als of a song in the order you made them, with the sessions and edits of each version."
        />
      </LibraryGate>
    </div>
  );
}
