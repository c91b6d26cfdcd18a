/// <reference types="node" />
// Runs the built tavrin-cli against a throw-away library, for tests that compare with the core.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const cli = resolve(process.env.TAVRIN_BUILD_DIR ?? resolve(__dirname, "../../../../build"), "tavrin-cli");
export const coreBuilt = existsSync(cli);

export interface CoreLibrary {
  invoke(command: string, args: unknown): { ok: boolean; out: string };
  remove(): void;
}

export function coreLibrary(): CoreLibrary {
  const home = mkdtempSync(join(tmpdir(), "tavrin-core-"));
  return {
    invoke(command, args) {
      try {
        const out = execFileSync(cli, ["invoke", command, JSON.stringify(args)], {
          env: { ...process.env, XDG_DATA_HOME: join(home, "data"), HOME: home },
          encoding: "utf8",
          stdio: ["ignore", "pipe", "ignore"],
        });
        return { ok: true, out };
      } catch (error) {
        return { ok: false, out: String((error as { stdout?: string }).stdout ?? "") };
      }
    },
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
}
