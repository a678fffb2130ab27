// Runs the browser tests with `node --test`, or exits 77 (skipped) saying what is missing for them.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";
const missing = !fs.existsSync(chromium)
  ? `no browser at ${chromium}: apt-get install chromium (scripts/setup.sh does)`
  : !fs.existsSync(path.join(here, "node_modules/puppeteer-core/package.json"))
    ? `tests/browser/node_modules is missing: npm ci in ${here} (scripts/setup.sh does)`
    : "";
if (missing) {
  console.log(`SKIP: browser viewer tests: ${missing}`);
  process.exit(77);
}
const run = spawnSync(process.execPath, ["--test", "viewer.test.mjs"], { cwd: here, stdio: "inherit" });
process.exit(run.status ?? 1);
