// The share service's base address and the phone web app's address, fixed when the bundle is built:
// `make` hands over the file the CMake configuration writes (TAVRIN_SHARE_BASE_URL,
// TAVRIN_PHONE_APP_URL). Without it (tests, `make dev`), both are empty.
import { existsSync, readFileSync } from "node:fs";

export function shareAddressConstants(): Record<string, string> {
  const file = process.env.TAVRIN_SHARE_ADDRESSES;
  const read = file && existsSync(file) ? (JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>) : {};
  const text = (v: unknown) => JSON.stringify(typeof v === "string" ? v : "");
  return { __TAVRIN_SHARE_BASE__: text(read.shareBase), __TAVRIN_PHONE_APP__: text(read.phoneApp) };
}
