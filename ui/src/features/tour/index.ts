import { read_local, write_local } from "../../lib/storage";
import type { TourOutcome } from "./steps";

export { TourCard } from "./TourCard";
export { TOUR_STEPS, type TourOutcome, type TourWorld } from "./steps";
export { tour_library, TOUR_PROJECT_ID } from "./sampleLibrary";
export { tour_command_gate } from "./commandGate";
export { tour_organizer_sample } from "./organizerSample";

export const TOUR_KEY = "tavrin-studio.tour.v1";

export const tour_taken = () => read_local(TOUR_KEY) !== null;
export const store_tour_outcome = (outcome: TourOutcome) => write_local(TOUR_KEY, outcome);
export const tour_requested = () => {
  try {
    return new URLSearchParams(window.location.search).get("tour") === "1";
  } catch {
    return false;
  }
};
