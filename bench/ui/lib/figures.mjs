// Shared by the window benchmarks: printing figures so that one that fails
// is reported and the others are still measured, and waiting for what a
// benchmark reads (the page's own load of its data, a file) with generous
// limits, since a loaded machine may be many times slower than an idle one.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { Session } from '../../../tests/e2e/webdriver.mjs';

export const APP_ID = 'com.tidewell.notebook';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

/** Prints "FIGURE <name> <value> <unit>". */
export function figure(name, value, unit, digits = 3) {
  console.log(`FIGURE ${name} ${value.toFixed(digits)} ${unit}`);
}

/** Measures one figure with `measure` (answering its value) and prints it;
 *  a failure is printed on stderr as "FAILED <name>: <reason>", makes the
 *  process end non-zero, and is not thrown, so the next figure is measured.
 *  Answers the value, or null when it failed. */
export async function measureFigure(name, unit, measure, digits = 3) {
  try {
    const value = await measure();
    if (typeof value !== 'number' || !Number.isFinite(value)) throw new Error(`measured ${value}, not a number`);
    figure(name, value, unit, digits);
    return value;
  } catch (e) {
    console.error(`FAILED ${name}: ${e?.stack ?? e}`);
    process.exitCode = 1;
    return null;
  }
}

/** Waits until the page in `s` holds the answer of its own first load_data. */
export function pageLoaded(s, timeoutMs = 120000) {
  return s.waitUntil(
    "return performance.getEntriesByName('tidewell:load-data-answered').length > 0",
    [],
    timeoutMs,
    "the page's load_data answer",
  );
}

/** Waits until `path` exists. */
export async function fileExists(path, timeoutMs = 60000) {
  const until = Date.now() + timeoutMs;
  while (!existsSync(path)) {
    if (Date.now() > until) throw new Error(`${path} did not appear within ${timeoutMs} ms`);
    await sleep(50);
  }
}

/** Starts the window once on the data folder `home`, so that it creates its
 *  database with the schema, and closes it; answers the database's path. */
export async function createDatabase(home) {
  const first = await Session.start({ dataHome: home });
  try {
    await pageLoaded(first);
  } finally {
    await first.close({ keepData: true });
  }
  const db = join(home, APP_ID, 'tidewell.sqlite');
  await fileExists(db);
  return db;
}
