// A save in the reservation editor as the owner sees it, on a notebook whose
// snapshot is large enough (some 3 MB) to come by the large texts' road: the
// saved values are shown once the editor closes, are still shown when the
// reload that follows the save has been drawn, and reloads on the window's
// focus around the save never bring the old values back, not even for a
// moment.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Session } from './webdriver.mjs';

const APP_ID = 'com.tidewell.notebook';
const YEAR = new Date().getFullYear();
const LIMIT_MS = 60000;

let s;

const waitUntil = (script, args = [], what = script) => s.waitUntil(script, args, LIMIT_MS, what);

// One apartment, one reservation this year (the Reservations list shows only
// it) and 5,000 cancelled ones of last year with long notes.
const NOTEBOOK_SQL = `
  INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Sea View',4,1,'blue');
  INSERT INTO bookings(apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents)
    VALUES(1,'Ana Horvat','${YEAR}-01-10','${YEAR}-01-14',2,0,40000,12000);
  WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 4999)
  INSERT INTO bookings(apartment_id,guest,email,arrival,departure,adults,children,total_cents,deposit_cents,notes,cancelled)
    SELECT 1,'Guest '||k,'guest'||k||'@example.com',date('${YEAR - 1}-01-01','+'||(k % 300)||' days'),
      date('${YEAR - 1}-01-03','+'||(k % 300)||' days'),2,0,24000,7200,hex(zeroblob(250)),1 FROM n;`;

// Whether the list shows a row whose guest name is exactly the text.
const ROW_SHOWN = "return [...document.querySelectorAll('tbody td > strong')].some((td) => td.textContent === arguments[0])";

// Once every load the page asked for has its text and the newest one's
// answer is drawn, and nothing has changed for 300 ms: answers true.
const LOADS_SETTLED = `
  const asked = performance.getEntriesByName('tidewell:load-data-asked');
  const read = performance.getEntriesByName('tidewell:load-data-read');
  const answered = performance.getEntriesByName('tidewell:load-data-answered');
  const last = asked[asked.length - 1]?.startTime ?? Infinity;
  if (read.length < asked.length || !answered.some((m) => m.startTime > last)) { window.__settledSince = null; return false; }
  window.__settledSince ??= performance.now();
  return performance.now() - window.__settledSince > 300;`;

/** Opens the editor of the reservation of `guest`, types `name` over its
 *  guest name and `total` over its total and saves, all inside one task
 *  chain of the page; with `focusAround`, the window's focus event comes
 *  just before the editor opens and just after the save. From then on the
 *  page notes whether the list ever shows the guest cell `shown` and loses
 *  it afterwards. */
function editAndSave(guest, name, total, shown, focusAround) {
  return s.executeAsync(
    `const [guest, name, total, shown, focusAround, done] = arguments;
     const has = () => [...document.querySelectorAll('tbody td > strong')].some((td) => td.textContent === shown);
     const watch = { seen: false, lost: false };
     window.__watch = watch;
     window.__watcher?.disconnect();
     window.__watcher = new MutationObserver(() => {
       if (has()) watch.seen = true;
       else if (watch.seen) watch.lost = true;
     });
     window.__watcher.observe(document.body, { subtree: true, childList: true, characterData: true });
     const until = async (find) => {
       // Within the driver's script limit (webdriver.mjs sets 120 s).
       for (const end = performance.now() + 100000; performance.now() < end; ) {
         const v = find();
         if (v) return v;
         await new Promise((r) => setTimeout(r, 5));
       }
       throw new Error('not found: ' + find);
     };
     const type = (input, value) => {
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
       input.dispatchEvent(new Event('input', { bubbles: true }));
     };
     (async () => {
       if (focusAround) window.dispatchEvent(new Event('focus'));
       document.querySelector('button[aria-label="Edit reservation for ' + guest + '"]').click();
       const input = await until(() => document.querySelector('dialog[open] input[placeholder="Full name"]'));
       type(input, name);
       const totalInput = [...document.querySelectorAll('dialog[open] label')]
         .find((l) => l.textContent.startsWith('Booking total')).querySelector('input');
       type(totalInput, total);
       await until(() => input.value === name && totalInput.value === total);
       document.querySelector('dialog .modal-footer button[type=submit]').click();
       await until(() => document.querySelector('dialog') === null);
       if (focusAround) window.dispatchEvent(new Event('focus'));
     })().then(() => done(null), (e) => done(String(e)));`,
    [guest, name, total, shown, focusAround],
  );
}

before(async () => {
  s = await Session.start();
  await s.waitUntil("return performance.getEntriesByName('tidewell:load-data-answered').length > 0", [], LIMIT_MS, 'the first load');
  execFileSync('sqlite3', [join(s.dataHome, APP_ID, 'tidewell.sqlite')], { input: NOTEBOOK_SQL });
  await s.reload();
  await s.execute('window.resizeTo(1320, 860)');
  const reservations = await waitUntil(
    "return [...document.querySelectorAll('nav .nav-item')].find((b) => b.querySelector('.nav-label').textContent === 'Reservations') ?? null",
  );
  await s.click(Object.values(reservations)[0]);
  await waitUntil(ROW_SHOWN, ['Ana Horvat'], 'the reservation in the list');
  await waitUntil(LOADS_SETTLED);
});

after(() => s?.close());

test('the saved values are shown at once, as stored, and still once the reload is drawn', async () => {
  assert.equal(await editAndSave('Ana Horvat', '  Ana Kovač ', '455,50', 'Ana Kovač', false), null);
  await waitUntil(ROW_SHOWN, ['Ana Kovač'], 'the saved name, trimmed');
  assert.match(await s.execute("return document.querySelector('tbody tr').textContent"), /€455\.50/);
  await waitUntil(LOADS_SETTLED, [], "the save's reload drawn");
  assert.equal(await s.execute(ROW_SHOWN, ['Ana Kovač']), true);
  assert.match(await s.execute("return document.querySelector('tbody tr').textContent"), /€455\.50/);
  assert.deepEqual(await s.execute('return window.__watch'), { seen: true, lost: false });
  // And that is what the core stored.
  const data = await s.invoke('load_data');
  assert.equal(data.ok, true, data.error);
  const ana = data.value.bookings.find((b) => b.arrival === `${YEAR}-01-10`);
  assert.deepEqual([ana.guest, ana.totalCents], ['Ana Kovač', 45550]);
});

test('reloads on focus just before and after a save never bring the old values back', async () => {
  for (const [from, to, total] of [['Ana Kovač', 'Ana Marić', '512,00'], ['Ana Marić', 'Ana Babić', '498,25']]) {
    assert.equal(await editAndSave(from, to, total, to, true), null);
    await waitUntil(LOADS_SETTLED, [], 'every reload answered and drawn');
    assert.equal(await s.execute(ROW_SHOWN, [to]), true, `${to} shown after the reloads`);
    assert.equal(await s.execute(ROW_SHOWN, [from]), false, `${from} gone`);
    assert.deepEqual(await s.execute('return window.__watch'), { seen: true, lost: false }, `${to} never lost once shown`);
  }
});
