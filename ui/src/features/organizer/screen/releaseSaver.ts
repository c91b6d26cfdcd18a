// Automatic saving: each release is saved 300 ms after the last change of the list, one save at a
// time per release and in order; a release being moved is held back. The saver remembers what each
// release last saved, so a failed save is simply made again on the next change.
import type { OrganizerProject } from "../../../lib/organizer";
import { projectForStorage } from "./model";

export const SAVE_DELAY_MS = 300;

export interface SaverOptions {
  save(project: OrganizerProject): Promise<void>;
  // The release as it is now (the timer fires later than the change).
  current(id: string): OrganizerProject | undefined;
  // On the desktop only mixes measured since the last save send their waveforms.
  desktop: boolean;
  onFailed(project: OrganizerProject, error: unknown): void;
  delayMs?: number;
}

export class ReleaseSaver {
  private saved = new Map<string, number>();
  private measured = new Map<string, Set<string>>();
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  private chains = new Map<string, Promise<void>>();
  private moving = new Set<string>();

  constructor(private readonly options: SaverOptions) {}

  markSaved(id: string, updatedAtMs: number) {
    this.saved.set(id, updatedAtMs);
  }
  savedAt(id: string): number | undefined {
    return this.saved.get(id);
  }
  markMeasured(releaseId: string, mixId: string) {
    const marks = this.measured.get(releaseId) ?? new Set<string>();
    marks.add(mixId);
    this.measured.set(releaseId, marks);
  }
  forget(id: string) {
    this.cancel(id);
    this.saved.delete(id);
    this.measured.delete(id);
    this.chains.delete(id);
  }

  // After a change of the list: every release that differs from its saved state waits again.
  schedule(releases: readonly OrganizerProject[]) {
    for (const release of releases) {
      if (release.updated_at_ms === this.saved.get(release.id)) continue;
      this.cancel(release.id);
      this.timers.set(
        release.id,
        setTimeout(() => {
          this.timers.delete(release.id);
          void this.saveNow(release.id);
        }, this.options.delayMs ?? SAVE_DELAY_MS),
      );
    }
  }

  // Cancels the pending timer and waits for the running save, whatever its outcome.
  async settle(id: string) {
    this.cancel(id);
    await this.chains.get(id)?.catch(() => undefined);
  }

  hold(ids: readonly string[]) {
    for (const id of ids) this.moving.add(id);
  }
  unhold(ids: readonly string[]) {
    for (const id of ids) this.moving.delete(id);
  }
  isHeld(id: string) {
    return this.moving.has(id);
  }

  // A save outside the timers (a move saves both releases first), chained like the others.
  saveWhole(project: OrganizerProject): Promise<void> {
    return this.chain(project.id, () => this.options.save(projectForStorage(project)));
  }

  private saveNow(id: string): Promise<void> {
    if (this.moving.has(id)) return Promise.resolve();
    const release = this.options.current(id);
    if (!release || release.updated_at_ms === this.saved.get(id)) return Promise.resolve();
    // Only the marks this save carries are cleared: a mix measured meanwhile, or one measured before
    // the list holding it reached the screen, goes with the next save.
    const present = new Set(release.tracks.flatMap((t) => t.bounces.map((b) => b.id)));
    const marks = new Set([...(this.measured.get(id) ?? [])].filter((mixId) => present.has(mixId)));
    const stored = projectForStorage(release, this.options.desktop ? (mixId) => marks.has(mixId) : () => true);
    const done = this.chain(id, async () => {
      try {
        await this.options.save(stored);
      } catch (error) {
        this.options.onFailed(release, error);
        throw error;
      }
      this.saved.set(id, stored.updated_at_ms);
      const left = this.measured.get(id);
      for (const mixId of marks) left?.delete(mixId);
    });
    return done.catch(() => undefined);
  }

  private chain(id: string, step: () => Promise<void>): Promise<void> {
    const next = (this.chains.get(id) ?? Promise.resolve()).catch(() => undefined).then(step);
    this.chains.set(id, next);
    return next;
  }

  private cancel(id: string) {
    const timer = this.timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(id);
  }
}
