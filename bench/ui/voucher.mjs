// A voucher's PDF through the page's own command road in the real window:
// the page sends a 1 MiB PDF with voucher_complete and takes back the bytes
// the core answers, as the guest documents panel does after its layout, by
// the interface's invoke (bundled from ui/src and put into the page: a
// request this large is uploaded under a ticket, a large answer fetched
// compressed and read). Each round trip is timed inside the page, from the
// call (the request not yet built) to the answer's value (the layout itself
// is not counted):
//
//   voucher_complete_1mb_ms          invoke('voucher_complete', {id,
//                                    snapshot, bytes}) with the bytes as an
//                                    array of numbers: the request built and
//                                    uploaded, the core decodes, stores and
//                                    answers the bytes, the answer fetched
//                                    and read (median of 30)
//   voucher_complete_vs_load_data    that median over the median of the
//                                    page's own load of its data (its data
//                                    client's load: load_data answering a
//                                    snapshot of about 1 MiB of JSON, read in
//                                    slices; 30 calls)
//
// Which roads the calls took and the voucher's parts (to the answer's
// arrival, reading it) are printed on lines of their own.
//
// Usage: node bench/ui/voucher.mjs (under an X server; TIDEWELL_BINARY names the build)
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { Session, tempDataHome } from '../../tests/e2e/webdriver.mjs';
import { createDatabase, measureFigure, pageLoaded, reservationsSql } from './lib/figures.mjs';
import { installPageRoad } from './lib/page_bridge.mjs';

const PDF_SIZE = 1 << 20;
const SNAPSHOT_SIZE = 1 << 20;
const RUNS = 30;
const WARMUP = 3;

// Times RUNS round trips of one command in the page through its own road
// (window.tidewellPage); answers the medians of the whole trip and of its
// parts, the sizes of request and answer and the roads taken. A command
// other than voucher_complete is the page's own load of its data.
const ROUND_TRIPS = `
  const [command, args, runs, warmup, done] = arguments;
  const { invoke, answerBody, LARGE_REQUEST, dataClient } = window.tidewellPage;
  const totals = [], arrivals = [], reads = [];
  let answerRoad = '';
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
  const requestChars = JSON.stringify({command, args}).length;
  (async () => {
    for (let i = 0; i < warmup + runs; i++) {
      let arrived = 0;
      // The page's own reading of an answer, with the moment it began noted.
      const read = async ({ text, response }) => {
        arrived = performance.now();
        answerRoad = response ? 'fetched by ticket (' + response.headers.get('content-type') + ')' : 'by the message';
        return response ? answerBody(response).json() : JSON.parse(text);
      };
      const t0 = performance.now();
      const value = command === 'voucher_complete' ? await invoke(command, args, read) : await dataClient.load();
      const t1 = performance.now();
      if (command === 'voucher_complete' && (value.length !== args.bytes.length || value[100] !== args.bytes[100]))
        throw new Error('the answer is not the bytes sent');
      if (i < warmup) continue;
      totals.push(t1 - t0);
      if (arrived) { arrivals.push(arrived - t0); reads.push(t1 - arrived); }
    }
    return {total: median(totals), arrival: arrivals.length ? median(arrivals) : null, read: reads.length ? median(reads) : null,
            requestChars, requestRoad: requestChars >= LARGE_REQUEST ? 'uploaded under a ticket' : 'by the message', answerRoad};
  })().then(done, (e) => done({error: e instanceof Error ? e.message : String(e)}));`;

async function roundTrips(s, command, args) {
  const r = await s.executeAsync(ROUND_TRIPS, [command, args, RUNS, WARMUP]);
  if (r.error) throw new Error(`${command}: ${r.error}`);
  const f = (v) => v.toFixed(2);
  if (command === 'voucher_complete')
    console.log(`voucher_complete: request ${r.requestChars} chars ${r.requestRoad}, answer ${r.answerRoad}; ` +
      `to the answer's arrival ${f(r.arrival)} ms, reading it ${f(r.read)} ms, whole ${f(r.total)} ms (medians)`);
  else console.log(`the page's load of its data: ${f(r.total)} ms (median)`);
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
  execFileSync('sqlite3', [file], { input: reservationsSql(1) });

  const s = await Session.start({ dataHome: home });
  try {
    await s.cmd('POST', '/timeouts', { script: 600000 });
    // The page's own load is over before anything is timed.
    await pageLoaded(s);
    // Reservations of about the size each adds to load_data's answer.
    const one = JSON.stringify((await invoke(s, 'load_data')).bookings[0]).length;
    execFileSync('sqlite3', [file], { input: reservationsSql(Math.ceil(SNAPSHOT_SIZE / (one + 1))).replace(/INSERT INTO apartments[^;]*;/, '') });
    const prepared = JSON.parse(await invoke(s, 'document_prepare', { bookingId: 1, kind: 'voucher', snapshot: '{}' }));
    const snapshot = JSON.stringify({ booking: (await invoke(s, 'load_data')).bookings[0], apartment: 'Sea View', issueDate: '2026-06-01', details: { guestAddress: 'Hrvatska', advanceDueDate: '' } });

    // The page as the owner has it: reloaded onto the full notebook, its
    // own load over, and its command road put in.
    await s.reload(120000);
    await pageLoaded(s);
    await installPageRoad(s);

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
