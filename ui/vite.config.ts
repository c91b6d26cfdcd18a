import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import type { ProxyOptions } from "vite";
import { shareAddressConstants } from "./shareAddresses";
import { LONG_WAIT_MS } from "../tests/e2e/waits.mjs";

// `make dev` (scripts/dev.sh) names a program serving door 2 and the development policy; the page's
// commands and events go there. The launch token travels as before, in the page's fragment.
const door = process.env.TAVRIN_DEV_DOOR;
const policy = process.env.TAVRIN_DEV_POLICY;

const forward: ProxyOptions | undefined = door
  ? {
      target: door,
      changeOrigin: true,
      // The program takes this page as its own through the token; an Origin of localhost:1420
      // would make it a remote page.
      configure: (proxy) => proxy.on("proxyReq", (request) => request.removeHeader("origin")),
    }
  : undefined;

export default defineConfig({
  plugins: [react()],
  define: shareAddressConstants(),
  base: "/",
  build: { outDir: "dist", emptyOutDir: true, assetsInlineLimit: 0 },
  server: {
    port: 1420,
    strictPort: true,
    hmr: { port: 1421 },
    headers: policy ? { "Content-Security-Policy": policy } : {},
    proxy: forward ? { "/ipc": forward, "/events": forward } : {},
  },
  // A test (and Testing Library's waits, src/test/waits.ts) ends on what it waits for, or after a
  // deadline no load reaches, in place of Vitest's 5 s.
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/waits.ts"],
    testTimeout: LONG_WAIT_MS,
    hookTimeout: LONG_WAIT_MS,
  },
});
