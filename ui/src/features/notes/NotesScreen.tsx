import { EmptyState } from "../../components/EmptyState";
import { SurfaceHeader } from "../../components/SurfaceHeader";

export default function NotesScreen() {
  return (
    <div className="surface-body">
      <SurfaceHeader title="Notes" help="notes" />
      <EmptyState
        title="Notes is not in this build yet"
        body="It will keep your ideas on this computer, linked to the songs they belong to."
      />
    </div>
  );
}
