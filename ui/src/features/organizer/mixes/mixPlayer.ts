// The one audio element of the Organizer: which mix is loaded, whether it plays, its progress
// (updated from animation frames at most every 33 ms) and the play token that makes a late answer
// to a superseded play request harmless. Playable addresses are kept per mix until released.
import { isStalePlayRejection } from "./mixModel";

export interface MediaLike {
  src: string;
  currentTime: number;
  readonly duration: number;
  volume: number;
  play(): Promise<void>;
  pause(): void;
  addEventListener(type: "ended", listener: () => void): void;
}

export interface Frames {
  request(callback: () => void): number;
  cancel(handle: number): void;
  now(): number;
}

export interface PlayerState {
  activeId: string | null;
  playing: boolean;
  progress: number;
}

export interface PlayableMix {
  id: string;
  durationSec: number;
  volume: number;
}

export type PlayOutcome = { ok: true } | { ok: false; ignored: true } | { ok: false; ignored: false; error: unknown };

export const PROGRESS_INTERVAL_MS = 33;

const browserFrames: Frames = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
  now: () => performance.now(),
};

export class MixPlayer {
  private state: PlayerState = { activeId: null, playing: false, progress: 0 };
  private listeners = new Set<() => void>();
  private addresses = new Map<string, string>();
  private loadedAddress: string | null = null;
  private lastPosition: { id: string; sec: number } | null = null;
  private frame: number | null = null;
  private lastTick = 0;
  private durationOf = 0;
  token = 0;

  constructor(
    private readonly media: MediaLike,
    private readonly frames: Frames = browserFrames,
    private readonly revoke: (address: string) => void = (a) => URL.revokeObjectURL(a),
  ) {
    media.addEventListener("ended", () => {
      this.stopLoop();
      this.set({ playing: false, progress: 0 });
    });
  }

  snapshot = () => this.state;
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  addressOf(id: string): string | undefined {
    return this.addresses.get(id);
  }
  setAddress(id: string, address: string) {
    const old = this.addresses.get(id);
    if (old && old !== address) this.revoke(old);
    this.addresses.set(id, address);
  }
  // Stops the mix when it is loaded and forgets its address (removed or replaced).
  release(id: string) {
    if (this.state.activeId === id) {
      this.token++;
      this.media.pause();
      this.stopLoop();
      this.loadedAddress = null;
      this.set({ activeId: null, playing: false, progress: 0 });
    }
    const address = this.addresses.get(id);
    if (address) this.revoke(address);
    this.addresses.delete(id);
  }
  releaseAll() {
    for (const id of [...this.addresses.keys()]) this.release(id);
  }

  // Seconds into the mix: the element's time for the loaded mix, 0 for any other.
  position(mix: PlayableMix): number {
    if (this.state.activeId !== mix.id) return 0;
    const length = this.length(mix);
    const time = Number.isFinite(this.media.currentTime) ? this.media.currentTime : this.state.progress * length;
    return Math.min(Math.max(0, time), length || time);
  }

  async play(mix: PlayableMix, listeningVolume = 1): Promise<PlayOutcome> {
    const address = this.addresses.get(mix.id);
    if (!address) return { ok: false, ignored: false, error: new Error("no playable address") };
    if (this.state.activeId !== mix.id) {
      this.load(address);
      this.set({ activeId: mix.id, progress: 0 });
    } else if (this.loadedAddress !== address) {
      this.load(address);
      if (this.lastPosition?.id === mix.id) this.media.currentTime = this.lastPosition.sec;
    }
    this.durationOf = mix.durationSec;
    this.media.volume = clamp01(mix.volume * listeningVolume);
    const token = ++this.token;
    this.set({ playing: true });
    this.startLoop();
    try {
      await this.media.play();
      return { ok: true };
    } catch (error) {
      if (isStalePlayRejection(token, this.token, error)) return { ok: false, ignored: true };
      this.stopLoop();
      this.set({ playing: false });
      return { ok: false, ignored: false, error };
    }
  }

  pause() {
    this.token++;
    this.media.pause();
    this.stopLoop();
    this.set({ playing: false });
  }

  // Loads the mix without starting it when it is not the loaded one, then moves its playhead.
  seek(mix: PlayableMix, fraction: number): boolean {
    const address = this.addresses.get(mix.id);
    if (!address) return false;
    if (this.state.activeId !== mix.id) {
      this.token++;
      if (this.state.playing) {
        this.media.pause();
        this.stopLoop();
      }
      this.load(address);
      this.durationOf = mix.durationSec;
      this.set({ activeId: mix.id, playing: false });
    }
    const f = clamp01(fraction);
    const sec = f * this.length(mix);
    this.media.currentTime = sec;
    this.lastPosition = { id: mix.id, sec };
    this.set({ progress: f });
    return true;
  }

  setVolume(mix: PlayableMix, volume: number, listeningVolume = 1) {
    if (this.state.activeId === mix.id) this.media.volume = clamp01(clamp01(volume) * listeningVolume);
  }

  private length(mix: PlayableMix) {
    return Number.isFinite(this.media.duration) && this.media.duration > 0 ? this.media.duration : mix.durationSec;
  }

  private load(address: string) {
    this.media.src = address;
    this.loadedAddress = address;
  }

  private startLoop() {
    if (this.frame !== null) return;
    this.lastTick = this.frames.now();
    const tick = () => {
      this.frame = this.frames.request(tick);
      const now = this.frames.now();
      if (now - this.lastTick < PROGRESS_INTERVAL_MS) return;
      this.lastTick = now;
      const length = Number.isFinite(this.media.duration) && this.media.duration > 0 ? this.media.duration : this.durationOf;
      const progress = length > 0 ? Math.min(1, this.media.currentTime / length) : 0;
      if (this.state.activeId) this.lastPosition = { id: this.state.activeId, sec: this.media.currentTime };
      this.set({ progress });
    };
    this.frame = this.frames.request(tick);
  }

  private stopLoop() {
    if (this.frame !== null) this.frames.cancel(this.frame);
    this.frame = null;
  }

  private set(change: Partial<PlayerState>) {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));
