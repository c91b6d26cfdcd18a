// How the interface reads the failure of a share command: the core hands over an object with a
// code and a sentence; plain texts and anything else become local failures.
import { invoke, is_desktop, listen } from "./bridge";

export interface ShareFailure {
  status: number;
  code: string;
  message: string;
}

export const SHARE_FAILED = "Sharing failed. Try again.";

export function localShareError(message: string): ShareFailure {
  return { status: 0, code: "local", message };
}

export function readShareError(value: unknown): ShareFailure {
  if (typeof value === "string") return localShareError(value);
  if (value && typeof value === "object" && "message" in value && "code" in value) {
    const v = value as { status?: unknown; code: unknown; message: unknown };
    return { status: typeof v.status === "number" ? v.status : 0, code: String(v.code), message: String(v.message) };
  }
  return localShareError(SHARE_FAILED);
}

export const isCancelled = (error: ShareFailure) => error.code === "cancelled";

// Addresses fixed when the bundle is built (empty in test and development builds).
export const SHARE_BASE_URL: string = typeof __TAVRIN_SHARE_BASE__ === "string" ? __TAVRIN_SHARE_BASE__ : "";
export const PHONE_APP_URL: string = typeof __TAVRIN_PHONE_APP__ === "string" ? __TAVRIN_PHONE_APP__ : "";

// What the share panel and the phone pairing need of the bridge; tests hand in a scripted one.
export interface ShareBridge {
  desktop: boolean;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): () => void;
}

export function desktopShareBridge(): ShareBridge {
  return { desktop: is_desktop(), invoke, listen };
}
