// The organizer harness: a test-only page that mounts one organizer part over real data. Built into
// dist-harness, never into the bundle the program embeds (dist).
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { resolve } from "node:path";
import { shareAddressConstants } from "./shareAddresses";

export default defineConfig({
  plugins: [react()],
  define: shareAddressConstants(),
  root: resolve(__dirname, "src/features/organizer/harness"),
  base: "/harness/",
  build: { outDir: resolve(__dirname, "dist-harness"), emptyOutDir: true, assetsInlineLimit: 0 },
});
