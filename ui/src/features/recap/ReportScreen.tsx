import { EmptyState } from "../../components/EmptyState";
import { LibraryGate } from "../../components/LibraryGate";
import { SurfaceHeader } from "../../components/SurfaceHeader";

export default function ReportScreen() {
  return (
    <div className="surface-body">
      <SurfaceHeader title="Report" help="recap" />
      <LibraryGate>
        <EmptyState
          title="The Report is not in this build yet"
          body="It will add up the time and edits of one session, one version or a whole song, with its log, overview and flow."
        />
      </LibraryGate>
    </div>
  );
}
