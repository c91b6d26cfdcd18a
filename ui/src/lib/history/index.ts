// The version history model shared by the Changelog and the other screens.
export * from "./versions";
export * from "./lineage";
export * from "./saves";
export * from "./gaps";
export { sittings, SITTING_GAP_MS, type Sitting } from "../takes";
