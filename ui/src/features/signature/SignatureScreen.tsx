import { useMemo } from "react";
import { useFrame } from "../../components/frameContext";
import { MostUsed } from "./MostUsed";
import { tour_sample_rows } from "./tourSample";

export default function SignatureScreen() {
  const { desktop, open_project, tour_project_id } = useFrame();
  // While the tour runs, its sample stands in until the producer's own sets can be read.
  const fallback = useMemo(() => (tour_project_id === undefined ? undefined : () => tour_sample_rows(tour_project_id)), [tour_project_id]);
  return <MostUsed desktop={desktop} onOpenProject={open_project} fallback={fallback} />;
}
