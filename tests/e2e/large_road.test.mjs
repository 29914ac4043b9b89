// Large answers and requests through the application's own scheme: a large
// answer arrives intact, a ticket is good for one fetch with the channel's
// secret and only while it lives, and a large request (a PDF's bytes) reaches
// the core intact.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session } from './webdriver.mjs';

const APP_ID = 'com.tidewell.notebook';
const REFUSAL = 'This page may not run Tidewell commands.';
const CHANNEL = 'tidewell://localhost/.channel/';
// Short enough for the expiry case to wait it out, long enough for a ticket
// to be taken between two driver commands on a loaded machine.
const LIFETIME_MS = 6000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let s;
let scratch;

// The inflated text of a fetched answer (it comes gzip-compressed).
const INFLATE = "const inflate = (res) => new Response(res.body.pipeThrough(new DecompressionStream('gzip'))).text();";

// Runs `body` (an async function's source, given `h`, the sealed channel, and
// `args`) in the page and answers its value.
function inPage(body, args = []) {
  return s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = [...arguments].slice(0, -1);
     const h = window.webkit.messageHandlers.tidewell;
     ${INFLATE}
     (async (h, args) => { ${body} })(h, args).then(done, (e) => done({ thrown: e instanceof Error ? e.message : String(e) }));`,
    args,
  );
}

const waitUntil = (script, args = [], timeoutMs = 60000) => s.waitUntil(script, args, timeoutMs);

// A ticket for the answer of load_data.
const ticketOfLoad = () => inPage(`
  const a = await h.send(JSON.stringify({command: 'load_data', args: {}}), 1);
  return a.startsWith('#') ? a.slice(1) : 'not a ticket: ' + a.slice(0, 20);`);

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'tidewell-large-road-'));
  s = await Session.start({ env: { TIDEWELL_TICKET_LIFETIME_MS: String(LIFETIME_MS) } });
  await s.waitFor('#root > *', 60000);
  const apartment = await s.invoke('save_apartment', {
    apartment: { id: null, name: 'Lavanda', adults: 4, children: 2, color: 'blue', archived: false },
  });
  assert.equal(apartment.ok, true, apartment.error);
  // 40 stays this year with long notes beyond ASCII: about 600 kB of answer.
  const year = new Date().getFullYear();
  for (let i = 0; i < 40; i++) {
    const day = String(1 + (i % 28)).padStart(2, '0');
    const month = String(1 + Math.floor(i / 28) * 6).padStart(2, '0');
    const r = await s.invoke('save_booking', {
      booking: {
        id: null, apartmentId: apartment.value, guest: `Gost ${i} "Ž" [x]`, email: '', phone: '', country: 'HR', source: 'Direct',
        arrival: `${year}-${month}-${day}`, departure: `${year}-${month}-${day}`.replace(/-(\d\d)$/, (_, d) => `-${String(Number(d) + 1).padStart(2, '0')}`),
        adults: 2, children: 0, totalCents: 10000 + i, depositCents: 0, depositPaid: false, balancePaid: false, currency: 'EUR',
        notes: `Bilješka ${i} 😀 \\ " } ] `.repeat(350), cancelled: false, pricingSnapshot: null,
      },
    });
    assert.equal(r.ok, true, r.error);
  }
});

after(async () => {
  await s?.close();
  rmSync(scratch, { recursive: true, force: true });
});

test('a large answer arrives intact by ticket, and the page loads it', async () => {
  const r = await inPage(`
    const request = JSON.stringify({command: 'load_data', args: {}});
    const plain = await h.postMessage(request);
    const marked = await h.send(request, 1);
    const response = await h.answer(marked.slice(1));
    const type = response.headers.get('content-type');
    const text = await inflate(response);
    return {marked: marked.slice(0, 1), length: plain.length, status: response.status, type,
            ascii: /^[\\x00-\\x7f]*$/.test(text), same: JSON.stringify(JSON.parse(text)) === JSON.stringify(JSON.parse(plain))};`);
  assert.deepEqual(r, { marked: '#', length: r.length, status: 200, type: 'application/gzip', ascii: true, same: true });
  assert.ok(r.length > 300_000, `answer of ${r.length} characters`);
  // A small answer still comes as its text.
  const small = await inPage("return await h.send(JSON.stringify({command: 'pricing_load', args: {}}), 1);");
  assert.equal(typeof small, 'string');
  assert.notEqual(small[0], '#');

  // The page's own load takes the same road.
  await s.reload();
  await waitUntil("return document.querySelector('.nav-count')?.textContent === '40'");
  assert.equal(await s.execute("return document.querySelector('[role=alert]') === null"), true);
});

test('a ticket is refused without the secret, twice, unknown, after expiry and after a reload', async () => {
  const ticket = await ticketOfLoad();
  assert.match(ticket, /^[0-9a-f]{32}$/);
  const r = await inPage(`
    const [ticket, channel] = args;
    const get = async (t, headers) => { const res = await fetch(channel + 'answer/' + t, {headers, cache: 'no-store'}); return [res.status, (await res.text()).slice(0, 60)]; };
    const out = {};
    out.noSecret = await get(ticket, {});
    out.wrongSecret = await get(ticket, {'X-Tidewell-Secret': '0'.repeat(32)});
    const first = await h.answer(ticket);
    out.first = [first.status, (await inflate(first)).length > 300000];
    out.again = await get(ticket, {'X-Tidewell-Secret': 'x'});
    const again = await h.answer(ticket);
    out.againWithSecret = [again.status, await again.text()];
    const unknown = await h.answer('0'.repeat(32));
    out.unknown = unknown.status;
    const noUpload = await fetch(channel + 'request', {method: 'POST', body: '{}'});
    out.noUpload = [noUpload.status, await noUpload.text()];
    out.usedRequest = await h.send(ticket, 2).then((v) => 'answered ' + v, (e) => e.message);
    out.badMode = await h.send(JSON.stringify({command: 'pricing_load', args: {}}), 3).then((v) => 'answered', (e) => e.message);
    return out;`, [ticket, CHANNEL]);
  assert.deepEqual(r, {
    noSecret: [403, REFUSAL],
    wrongSecret: [403, REFUSAL],
    first: [200, true],
    again: [403, REFUSAL],
    againWithSecret: [404, 'This answer is no longer available.'],
    unknown: 404,
    noUpload: [403, REFUSAL],
    usedRequest: 'The command request could not be read.',
    badMode: REFUSAL,
  });

  // Longer than the lifetime since the ticket was given: the wait is the case.
  const expiring = await ticketOfLoad();
  await sleep(LIFETIME_MS + 300);
  assert.equal(await inPage('return (await h.answer(args[0])).status;', [expiring]), 404);

  // Taken by the old page, asked for by the new one.
  const reloaded = await ticketOfLoad();
  await s.reload();
  await s.waitFor('#root > *', 60000);
  assert.equal(await inPage('return (await h.answer(args[0])).status;', [reloaded]), 404);
});

test('a large request reaches the core intact through an upload', async () => {
  const booking = (await s.invoke('load_data')).value.bookings[0].id;
  const prepared = await s.invoke('document_prepare', { bookingId: booking, kind: 'invoice', snapshot: '{"n":1}' });
  assert.equal(prepared.ok, true, prepared.error);
  const id = JSON.parse(prepared.value).id;
  // A PDF of 1 MB: the header and every byte value.
  const bytes = [...Buffer.from('%PDF-1.7\n')];
  for (let i = 0; bytes.length < 1 << 20; i++) bytes.push((i * 131 + (i >> 8)) & 255);
  const r = await inPage(`
    const [id, bytes] = args;
    const request = JSON.stringify({command: 'document_complete', args: {id, bytes}});
    const uploaded = await h.upload(request);
    const ticket = await uploaded.text();
    const answer = await h.send(ticket, 2);
    const stored = JSON.parse(await inflate(await h.answer(answer.slice(1))));
    const reused = await h.send(ticket, 2).then(() => 'answered', (e) => e.message);
    return {status: uploaded.status, ticket: /^[0-9a-f]{32}$/.test(ticket), size: request.length, same: JSON.stringify(stored) === JSON.stringify(bytes), reused};`,
    [id, bytes]);
  assert.deepEqual(r, { status: 200, ticket: true, size: r.size, same: true, reused: 'The command request could not be read.' });
  assert.ok(r.size > 256 * 1024);

  // The bytes in the notebook's file are the page's, exactly.
  const out = join(scratch, 'stored.pdf');
  execFileSync('sqlite3', [join(s.dataHome, APP_ID, 'tidewell.sqlite'), `SELECT writefile('${out}', bytes) FROM issued_documents WHERE id=${id}`]);
  assert.deepEqual([...readFileSync(out)], bytes);
});
