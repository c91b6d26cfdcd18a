// Where releases are stored: the core's commands inside the desktop program, the web view's own
// database in a plain browser.
import { invoke, is_desktop } from "../bridge";
import { applyBounceMove } from "./move";
import type { MoveBounceRequest, OrganizerProject, OrganizerRepository } from "./types";

export function nativeRepository(): OrganizerRepository {
  return {
    load: () => invoke<OrganizerProject[]>("list_organizer_projects", {}),
    save: async (project) => {
      await invoke("save_organizer_project", { project });
    },
    remove: async (projectId) => {
      await invoke("delete_organizer_project", { projectId });
    },
    moveBounce: async (request) => {
      await invoke("move_organizer_bounce", { request });
    },
  };
}

export const BROWSER_DATABASE = "tavrin-studio-organizer";
const STORE = "projects";

export const IDB_FAILURES = {
  open: "IndexedDB open failed",
  request: "IndexedDB request failed",
  save: "IndexedDB save failed",
  remove: "IndexedDB delete failed",
  move: "Move was not saved.",
} as const;

const failure = (error: DOMException | null | undefined, fallback: string) => error ?? new Error(fallback);

function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(BROWSER_DATABASE, 1);
    } catch (error) {
      reject(error ?? new Error(IDB_FAILURES.open));
      return;
    }
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE, { keyPath: "id" });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(failure(request.error, IDB_FAILURES.open));
  });
}

// One connection per operation, closed whatever the outcome.
async function withDatabase<T>(factory: IDBFactory, run: (db: IDBDatabase) => Promise<T>): Promise<T> {
  const db = await openDatabase(factory);
  try {
    return await run(db);
  } finally {
    db.close();
  }
}

function writeOne(db: IDBDatabase, fallback: string, act: (store: IDBObjectStore) => void): Promise<void> {
  return new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, "readwrite");
    act(tx.objectStore(STORE));
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(failure(tx.error, fallback));
    tx.onabort = () => reject(failure(tx.error, fallback));
  });
}

export function indexedDbRepository(factory: IDBFactory = globalThis.indexedDB): OrganizerRepository {
  return {
    load: () =>
      withDatabase(
        factory,
        (db) =>
          new Promise<OrganizerProject[]>((resolve, reject) => {
            const request = db.transaction(STORE, "readonly").objectStore(STORE).getAll();
            request.onsuccess = () =>
              resolve((request.result as OrganizerProject[]).sort((a, b) => b.updated_at_ms - a.updated_at_ms));
            request.onerror = () => reject(failure(request.error, IDB_FAILURES.request));
          }),
      ),
    save: (project) => withDatabase(factory, (db) => writeOne(db, IDB_FAILURES.save, (s) => s.put(project))),
    remove: (projectId) => withDatabase(factory, (db) => writeOne(db, IDB_FAILURES.remove, (s) => s.delete(projectId))),
    moveBounce: (request: MoveBounceRequest) =>
      withDatabase(
        factory,
        (db) =>
          new Promise<void>((resolve, reject) => {
            const tx = db.transaction(STORE, "readwrite");
            const store = tx.objectStore(STORE);
            let refusal: string | null = null;
            const all = store.getAll();
            all.onsuccess = () => {
              const moved = applyBounceMove(all.result as OrganizerProject[], request);
              if (!moved.ok) {
                refusal = moved.error;
                tx.abort();
                return;
              }
              for (const p of moved.projects) {
                if (p.id === request.sourceProjectId || p.id === request.targetProjectId) store.put(p);
              }
            };
            tx.oncomplete = () => resolve();
            tx.onabort = () => reject(refusal !== null ? new Error(refusal) : failure(tx.error, IDB_FAILURES.move));
            tx.onerror = (event) => {
              // The abort that follows reports the outcome.
              event.preventDefault?.();
              if (refusal === null && tx.error === null) reject(new Error(IDB_FAILURES.move));
            };
          }),
      ),
  };
}

// The bridge tells whether the page runs inside the desktop program.
export function organizerRepository(): OrganizerRepository {
  return is_desktop() ? nativeRepository() : indexedDbRepository();
}
