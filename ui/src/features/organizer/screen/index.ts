export { ProjectOrganizerScreen, type ProjectOrganizerScreenProps, type PreviewSlotProps, type TourSample } from "./ProjectOrganizerScreen";
export { normalizeProject, projectForStorage, isFreshProject } from "./model";
export { readMixBytes } from "../mixes/mixEnvironment";
export { isStalePlayRejection, commentsCrossed, mixFacts, masteringFlags, producerDynamicRangeDb, spotifyNormalPreview } from "../mixes/mixModel";
