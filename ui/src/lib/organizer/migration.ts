// Releases older versions kept in local storage move into the repository once, verified before the
// old copy is removed.
import { parseLegacyProjects } from "./legacy";
import { organizerRepository } from "./repository";
import type { OrganizerRepository } from "./types";

export const LEGACY_STORAGE_KEY = "tavrin-studio.organizer.v1";
export const MIGRATION_MARKER_KEY = "tavrin-studio.organizer.migrated.v1";
export const MIGRATION_UNVERIFIED = "Organizer migration could not be verified — your original data was preserved.";

export type StorageLike = Pick<Storage, "getItem" | "setItem" | "removeItem">;
export interface MigrationOutcome {
  status: "skipped" | "empty" | "migrated";
  migrated: number;
}

export async function runLegacyMigration(repository: OrganizerRepository, storage: StorageLike): Promise<MigrationOutcome> {
  if (storage.getItem(MIGRATION_MARKER_KEY) === "1") return { status: "skipped", migrated: 0 };
  const legacy = parseLegacyProjects(storage.getItem(LEGACY_STORAGE_KEY));
  if (legacy.length === 0) {
    storage.setItem(MIGRATION_MARKER_KEY, "1");
    return { status: "empty", migrated: 0 };
  }
  for (const project of legacy) await repository.save(project);
  const stored = new Set((await repository.load()).map((p) => p.id));
  if (legacy.some((p) => !stored.has(p.id))) throw new Error(MIGRATION_UNVERIFIED);
  storage.setItem(MIGRATION_MARKER_KEY, "1");
  storage.removeItem(LEGACY_STORAGE_KEY);
  return { status: "migrated", migrated: legacy.length };
}

const running = new WeakMap<object, Promise<MigrationOutcome>>();

// Calls for the same storage while a run is under way share that run.
export function runLegacyMigrationOnce(repository: OrganizerRepository, storage: StorageLike): Promise<MigrationOutcome> {
  const current = running.get(storage);
  if (current) return current;
  const run = runLegacyMigration(repository, storage).finally(() => {
    if (running.get(storage) === run) running.delete(storage);
  });
  running.set(storage, run);
  return run;
}

function webStorage(): StorageLike | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

export async function loadOrganizerProjects(
  repository: OrganizerRepository = organizerRepository(),
  storage: StorageLike | undefined = webStorage(),
) {
  if (storage) {
    try {
      await runLegacyMigrationOnce(repository, storage);
    } catch (error) {
      console.error("Organizer migration did not complete; showing stored projects:", error);
    }
  }
  return repository.load();
}

// The shell's one run at start-up; failures reach the developer console only.
export function migrateOrganizerAtLaunch(): void {
  const storage = webStorage();
  if (!storage) return;
  runLegacyMigrationOnce(organizerRepository(), storage).catch((error) => {
    console.error("Organizer migration did not complete at launch:", error);
  });
}
