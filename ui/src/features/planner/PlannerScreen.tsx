import { EmptyState } from "../../components/EmptyState";
import { SurfaceHeader } from "../../components/SurfaceHeader";

export default function PlannerScreen() {
  return (
    <div className="surface-body">
      <SurfaceHeader title="Planner" help="planner" />
      <EmptyState
        title="Planner is not in this build yet"
        body="It will put the sessions you worked, the tasks you plan and your release dates on one calendar."
      />
    </div>
  );
}
