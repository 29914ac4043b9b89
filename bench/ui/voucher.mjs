// A voucher's PDF through the command channel in the real window: the page
// sends a 1 MiB PDF with voucher_complete and takes back the bytes the core
// answers, as the guest documents panel does after its layout. Each round
// trip is timed inside the page, from the request's building to the answer
// parsed (the layout itself is not counted):
//
//   voucher_complete_1mb_ms          JSON.stringify of the request (the bytes
//                                    as an array of numbers) → postMessage →
//                                    the core decodes, stores and answers the
//                                    bytes → JSON.parse (median of 30)
//   voucher_complete_vs_load_data    that median over the median round trip
//                                    of load_data answering a snapshot of
//                                    about 1 MiB of JSON (30 calls)
//
// The parts of each round trip (building the request, the channel and the
// core, parsing the answer) are printed on lines of their own.
//
// Usage: node bench/ui/voucher.mjs (under an X server; TIDEWELL_BINARY names the build)
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { Session, tempDataHome } from '../../tests/e2e/webdriver.mjs';
import { createDatabase, measureFigure, pageLoaded } from './lib/figures.mjs';

const PDF_SIZE = 1 << 20;
const SNAPSHOT_SIZE = 1 << 20;
const RUNS = 30;
const WARMUP = 3;

const q = (text) => `'${text.replace(/'/g, "''")}'`;

/** One apartment and `count` reservations of this year, the first with a stored quote. */
function notebookSql(count) {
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

// Times RUNS round trips of one command in the page; answers the medians of
// the whole trip and of its parts, and the sizes of request and answer.
const ROUND_TRIPS = `
  const [command, args, runs, warmup, done] = arguments;
  const post = (text) => window.webkit.messageHandlers.tidewell.postMessage(text);
  const totals = [], builds = [], channels = [], parses = [];
  let requestChars = 0, answerChars = 0;
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  // A number in place of the bytes stands for a laid-out PDF of that size:
  // the header, then bytes spread over 0..255 as compressed streams are
  // (fixed seed, so every run sends the same). A plain array, as the layout gives.
  if (typeof args.bytes === 'number') {
    const size = args.bytes, head = '%PDF-1.7\\n';
    args.bytes = new Array(size);
    for (let i = 0; i < head.length; i++) args.bytes[i] = head.charCodeAt(i);
    let x = 0x2545f491;
    for (let i = head.length; i < size; i++) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; args.bytes[i] = x & 255; }
  }
  (async () => {
    for (let i = 0; i < warmup + runs; i++) {
      const t0 = performance.now();
      const request = JSON.stringify({command, args});
      const t1 = performance.now();
      const answer = await post(request);
      const t2 = performance.now();
      const value = JSON.parse(answer);
      const t3 = performance.now();
      if (command === 'voucher_complete' && value.length !== args.bytes.length) throw new Error('the answer is not the bytes sent');
      if (i < warmup) continue;
      totals.push(t3 - t0); builds.push(t1 - t0); channels.push(t2 - t1); parses.push(t3 - t2);
      requestChars = request.length; answerChars = answer.length;
    }
    return {total: median(totals), build: median(builds), channel: median(channels), parse: median(parses), requestChars, answerChars};
  })().then(done, (e) => done({error: String(e)}));`;

async function roundTrips(s, command, args) {
  const r = await s.executeAsync(ROUND_TRIPS, [command, args, RUNS, WARMUP]);
  if (r.error) throw new Error(`${command}: ${r.error}`);
  const f = (v) => v.toFixed(2);
  console.log(`${command}: request ${r.requestChars} chars, answer ${r.answerChars} chars; ` +
    `build ${f(r.build)} ms, channel and core ${f(r.channel)} ms, parse ${f(r.parse)} ms (medians)`);
  return r.total;
}

async function invoke(s, command, args) {
  const r = await s.invoke(command, args);
  if (!r.ok) throw new Error(`${command}: ${r.error}`);
  return r.value;
}

const home = tempDataHome();
try {
  // One reservation first, to learn its size in load_data's answer; then
  // enough for an answer of about 1 MiB.
  const file = await createDatabase(home);
  execFileSync('sqlite3', [file], { input: notebookSql(1) });

  const s = await Session.start({ dataHome: home });
  try {
    await s.cmd('POST', '/timeouts', { script: 600000 });
    // The page's own load is over before anything is timed.
    await pageLoaded(s);
    // Reservations of about the size each adds to load_data's answer.
    const one = JSON.stringify((await invoke(s, 'load_data')).bookings[0]).length;
    execFileSync('sqlite3', [file], { input: notebookSql(Math.ceil(SNAPSHOT_SIZE / (one + 1))).replace(/INSERT INTO apartments[^;]*;/, '') });
    const prepared = JSON.parse(await invoke(s, 'document_prepare', { bookingId: 1, kind: 'voucher', snapshot: '{}' }));
    const snapshot = JSON.stringify({ booking: (await invoke(s, 'load_data')).bookings[0], apartment: 'Sea View', issueDate: '2026-06-01', details: { guestAddress: 'Hrvatska', advanceDueDate: '' } });

    const voucher = await measureFigure('voucher_complete_1mb_ms', 'ms', () =>
      roundTrips(s, 'voucher_complete', { id: prepared.id, snapshot, bytes: PDF_SIZE }));
    await measureFigure('voucher_complete_vs_load_data', 'ratio', async () => {
      const load = await roundTrips(s, 'load_data', {});
      if (voucher === null) throw new Error('voucher_complete was not measured');
      return voucher / load;
    });
  } finally {
    await s.close();
  }
} finally {
  rmSync(home, { recursive: true, force: true });
}
