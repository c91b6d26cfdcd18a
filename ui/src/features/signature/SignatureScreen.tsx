import { useFrame } from "../../components/frameContext";
import { MostUsed } from "./MostUsed";

export default function SignatureScreen() {
  const { desktop, open_project } = useFrame();
  return <MostUsed desktop={desktop} onOpenProject={open_project} />;
}
