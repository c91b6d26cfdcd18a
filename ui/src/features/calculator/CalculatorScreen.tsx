import { EmptyState } from "../../components/EmptyState";
import { SurfaceHeader } from "../../components/SurfaceHeader";

export default function CalculatorScreen() {
  return (
    <div className="surface-body">
      <SurfaceHeader title="Calculator" />
      <EmptyState
        title="Calculator is not in this build yet"
        body="It will hold studio formulas: delay times, tempo changes and other numbers you need at the desk."
      />
    </div>
  );
}
