export * from "./types";
export { applyBounceMove, MOVE_REFUSALS, type MoveResult } from "./move";
export { mapLegacyToNative, parseLegacyProjects } from "./legacy";
export { indexedDbRepository, nativeRepository, organizerRepository, BROWSER_DATABASE, IDB_FAILURES } from "./repository";
export {
  runLegacyMigration,
  runLegacyMigrationOnce,
  loadOrganizerProjects,
  migrateOrganizerAtLaunch,
  LEGACY_STORAGE_KEY,
  MIGRATION_MARKER_KEY,
  MIGRATION_UNVERIFIED,
  type MigrationOutcome,
  type StorageLike,
} from "./migration";
