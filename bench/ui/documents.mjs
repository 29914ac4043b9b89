// Document layout speed in the real window: a bilingual voucher that runs to
// two pages with a 340 × 130 signature, and the invoice of the same stay,
// laid out by the page's own PDF code under the window's security policy.
// Settings and the reservation are written straight into the SQLite file
// before the window starts; WebDriver opens the reservation's editor and
// presses a preview button, and the page times each layout itself (the
// performance measures "tidewell:voucher-rendered" and
// "tidewell:invoice-rendered", from the call of the layout to its bytes):
//
//   voucher_render_ms      median of 15 voucher layouts
//   invoice_render_ms      median of 15 invoice layouts
//   guest_panel_action_ms  median of 15 presses of "Save voucher PDF", from
//                          the click to the panel's "PDF saved." (the layout,
//                          the re-issue in the store, the scripted save panel
//                          and the file written), timed in the page
//
// A preview ends in the save panel, scripted to cancel; a save is scripted
// to a file in a temporary folder. A figure that fails is reported and the
// others are still measured.
//
// Usage: node bench/ui/documents.mjs (under an X server; TIDEWELL_BINARY names the build)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { signaturePng } from '../../ui/scripts/render-documents.mjs';
import { ELEMENT, Session, tempDataHome } from '../../tests/e2e/webdriver.mjs';
import { createDatabase, fileExists, measureFigure, median, pageLoaded, sqlString as q } from './lib/figures.mjs';

const RUNS = 15;
const saves = mkdtempSync(join(tmpdir(), 'tidewell-bench-saves-'));
const SAVE_PANEL_ENV = {
  TIDEWELL_DIALOG_SCRIPT: JSON.stringify([
    ...Array.from({ length: 2 * RUNS }, () => ({ kind: 'save', answer: null })),
    ...Array.from({ length: RUNS }, (_, i) => ({ kind: 'save', answer: join(saves, `voucher-${i}.pdf`) })),
  ]),
};

const el = (id) => ({ [ELEMENT]: id });

/** The settings and one reservation of this year with a stored quote. */
function documentSql() {
  const year = new Date().getFullYear();
  const nights = Array.from({ length: 14 }, (_, i) => ({
    date: `${year}-07-${String(i + 1).padStart(2, '0')}`,
    period: i < 7 ? 'Early July' : 'High season',
    cents: i < 7 ? 11000 : 13500,
  }));
  const total = nights.reduce((s, n) => s + n.cents, 0);
  const deposit = Math.floor((total * 3000 + 5000) / 10000);
  const quote = { advancePercentBps: 3000, depositCents: deposit, apartmentId: 1, arrival: `${year}-07-01`, departure: `${year}-07-15`, totalCents: total, nights };
  const note = (line) => Array.from({ length: 14 }, () => line).join('\n');
  const settings = {
    'Business name': 'Apartmani Đurđević',
    'Property address': 'Obala kneza Branimira 14, 23000 Zadar',
    'Owner name': 'Željka Šimić',
    'Owner address': 'Ulica Ivana Gundulića 3, 23000 Zadar',
    'Tax ID / OIB': '12345678903',
    Phone: '+385 91 234 5678',
    Email: 'zeljka@example.com',
    Website: 'apartmani.example.com',
    'Bank name': 'Zagrebačka banka',
    IBAN: 'HR1210010051863000160',
    SWIFT: 'ZABAHR2X',
    'Map link': 'https://maps.example.com/?q=Zadar',
    additionalLanguage: 'hr',
    'English note': note('Check-in from 14:00, check-out by 10:00. Parking is free in the courtyard behind the house.'),
    'Croatian note': note('Prijava od 14:00, odjava do 10:00. Parkiranje u dvorištu iza kuće je besplatno. Čćžšđ.'),
    signature: signaturePng(340, 130),
  };
  return [
    'BEGIN;',
    "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Sea View',4,2,'blue');",
    'INSERT INTO bookings(apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,total_cents,' +
      'deposit_cents,deposit_paid,balance_paid,notes,cancelled,pricing_snapshot) VALUES(' +
      [1, q('Ivana Kovačić'), q('ivana@example.com'), q('+385 98 765 432'), q('Hrvatska'), q('Direct'), q(`${year}-07-01`), q(`${year}-07-15`),
        2, 1, total, deposit, 0, 0, q(''), 0, q(JSON.stringify(quote))].join(',') + ');',
    'CREATE TABLE IF NOT EXISTS document_settings(id INTEGER PRIMARY KEY CHECK(id=1), value TEXT NOT NULL);',
    `INSERT INTO document_settings VALUES(1,${q(JSON.stringify(settings))});`,
    'COMMIT;',
  ].join('\n');
}

const waitUntil = (s, script, args = [], timeoutMs = 60000) => s.waitUntil(script, args, timeoutMs);

/** Presses a preview button RUNS times; answers the page's layout times. */
async function previews(s, kind, label) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    await s.execute("performance.clearMeasures(); document.querySelector('.guest-documents [role=status]').textContent = ''");
    const button = await waitUntil(
      s,
      "return [...document.querySelectorAll('.guest-documents button')].find((b) => b.textContent === arguments[0] && !b.disabled) ?? null",
      [label],
    );
    await s.click(Object.values(button)[0]);
    // The action is over once the buttons are enabled again.
    await waitUntil(s, "const b = [...document.querySelectorAll('.guest-documents button')]; return b.length > 0 && b.every((x) => !x.disabled) && document.querySelector('.guest-documents [role=status]').textContent !== ''");
    const ms = await s.execute('const m = performance.getEntriesByName(arguments[0]); return m.length ? m[m.length - 1].duration : null', [`tidewell:${kind}-rendered`]);
    if (ms === null) {
      const status = await s.execute("return document.querySelector('.guest-documents [role=status]').textContent");
      throw new Error(`the ${kind} was not laid out: ${status}`);
    }
    times.push(ms);
  }
  return median(times);
}

/** Presses "Save voucher PDF" RUNS times; answers the median time from the
 *  click to the saved status, both taken by the page's clock. */
async function saveActions(s) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    await s.execute(
      `const status = document.querySelector('.guest-documents [role=status]');
       status.textContent = '';
       window.__action = { start: null, end: null };
       document.addEventListener('click', () => { window.__action.start = performance.now(); }, { capture: true, once: true });
       const seen = new MutationObserver(() => {
         if (status.textContent === 'PDF saved.') { window.__action.end = performance.now(); seen.disconnect(); }
       });
       seen.observe(status, { childList: true, characterData: true, subtree: true });`,
    );
    const button = await waitUntil(
      s,
      "return [...document.querySelectorAll('.guest-documents button')].find((b) => b.textContent === 'Save voucher PDF' && !b.disabled) ?? null",
    );
    await s.click(Object.values(button)[0]);
    const r = await waitUntil(
      s,
      `const a = window.__action;
       const status = document.querySelector('.guest-documents [role=status]').textContent;
       return a.end !== null ? { ms: a.end - a.start } : status && status !== 'PDF saved.' ? { failed: status } : null;`,
    );
    if (r.failed) throw new Error(`the voucher was not saved: ${r.failed}`);
    await fileExists(join(saves, `voucher-${i}.pdf`));
    times.push(r.ms);
  }
  return median(times);
}

const home = tempDataHome();
try {
  execFileSync('sqlite3', [await createDatabase(home)], { input: documentSql() });

  // The save panel of a preview must answer by itself here: give the shell's
  // scripted answer (cancel) in SAVE_PANEL_ENV once the shell reads one.
  const s = await Session.start({ dataHome: home, env: SAVE_PANEL_ENV });
  try {
    await pageLoaded(s);
    await s.waitFor('.calendar-grid', 120000);
    const nav = await waitUntil(s, "return [...document.querySelectorAll('nav .nav-item')].find((b) => b.querySelector('.nav-label').textContent === 'Reservations') ?? null");
    await s.click(Object.values(nav)[0]);
    await s.click(await s.waitFor('tbody button.small', 60000));
    const due = await s.waitFor('dialog .guest-documents input[type=date]', 60000);
    await s.execute(
      `const el = arguments[0];
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event('input', { bubbles: true }));`,
      [el(due), `${new Date().getFullYear()}-06-15`],
    );
    await measureFigure('voucher_render_ms', 'ms', () => previews(s, 'voucher', 'Preview current voucher / Pregled potvrde'));
    await measureFigure('invoice_render_ms', 'ms', () => previews(s, 'invoice', 'Preview current invoice / Pregled računa'));
    await measureFigure('guest_panel_action_ms', 'ms', () => saveActions(s));
  } finally {
    await s.close();
  }
} finally {
  rmSync(home, { recursive: true, force: true });
  rmSync(saves, { recursive: true, force: true });
}
