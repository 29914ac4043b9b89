// Shared by the window benchmarks: printing figures so that one that fails
// is reported and the others are still measured, waiting for what a
// benchmark reads (the page's own load of its data, a file) with generous
// limits, since a loaded machine may be many times slower than an idle one,
// and the SQL of a notebook of many like reservations.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { Session } from '../../../tests/e2e/webdriver.mjs';

export const APP_ID = 'com.tidewell.notebook';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

/** `text` as an SQL string literal. */
export const sqlString = (text) => `'${text.replace(/'/g, "''")}'`;

/** The SQL of one apartment, "Sea View" (id 1), and `count` cancelled
 *  reservations of this year in it, alike but for the guest's name, e-mail
 *  and phone and a note on every third. */
export function reservationsSql(count) {
  const q = sqlString;
  const year = new Date().getFullYear();
  const lines = ['BEGIN;', "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Sea View',4,2,'blue');"];
  for (let n = 0; n < count; n++) {
    const day = n % 300;
    const arrival = new Date(Date.UTC(year, 0, 1 + day)).toISOString().slice(0, 10);
    const departure = new Date(Date.UTC(year, 0, 3 + day)).toISOString().slice(0, 10);
    lines.push(
      'INSERT INTO bookings(apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,total_cents,' +
        'deposit_cents,deposit_paid,balance_paid,notes,cancelled,pricing_snapshot) VALUES(' +
        [1, q(`Guest ${n} Kovačić`), q(`guest${n}@example.com`), q(`+385 98 ${String(n).padStart(6, '0')}`), q('HR'), q('Direct'),
          q(arrival), q(departure), 2, 0, 24000, 7200, 0, 0, q(n % 3 ? '' : 'Arrives late, needs a cot'), 1, 'NULL'].join(',') + ');',
    );
  }
  lines.push('COMMIT;');
  return lines.join('\n');
}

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
