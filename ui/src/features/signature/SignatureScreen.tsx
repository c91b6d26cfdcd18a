import { EmptyState } from "../../components/EmptyState";
import { SurfaceHeader } from "../../components/SurfaceHeader";

export default function SignatureScreen() {
  return (
    <div className="surface-body">
      <SurfaceHeader title="Most Used" help="signature" />
      <EmptyState
        title="Most Used is not in this build yet"
        body="It will read the newest saved set of each of your projects and rank the presets, samples, chains and plug-ins you reach for most."
      />
    </div>
  );
}
