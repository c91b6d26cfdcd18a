import { EmptyState } from "../../components/EmptyState";
import { SurfaceHeader } from "../../components/SurfaceHeader";

export default function KeyBpmScreen() {
  return (
    <div className="surface-body">
      <SurfaceHeader title="Key & BPM" />
      <EmptyState
        title="Key & BPM is not in this build yet"
        body="It will read a sample's key and tempo and compare them with the set open in Live."
      />
    </div>
  );
}
