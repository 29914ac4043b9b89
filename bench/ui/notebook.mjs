// Interface speed in the real window on a busy notebook: 50 apartments and
// 20,000 reservations (about ten years back and one year ahead, half of them
// with a stored quote) and twelve monthly pricing periods with a rate for
// every apartment, written straight into the SQLite file before the window
// starts. WebDriver drives the window; every time is taken inside the page,
// from the event that starts the work to the end of the page's layout after
// it (so WebDriver's own round trips are not counted):
//
//   ui_first_render_ms      load_data answered → calendar rendered at its measured size (median of 7 page reloads)
//   ui_month_switch_ms      click on a month arrow → new month laid out (median of 50)
//   ui_search_keystroke_ms  key in the reservation search, all years shown → list laid out (median of 50)
//   editor_open_ms          click on a reservation's Open → editor laid out (median of 30)
//   quote_roundtrip_ms      click on Recalculate for a 30-night stay → quote shown (median of 30)
//
// A figure that fails is reported and the others are still measured.
//
// Usage: node bench/ui/notebook.mjs (under an X server; TIDEWELL_BINARY names the build)
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { ELEMENT, Session, tempDataHome } from '../../tests/e2e/webdriver.mjs';
import { createDatabase, measureFigure, median, pageLoaded, sqlString as q } from './lib/figures.mjs';

const APARTMENTS = 50;
const BOOKINGS = 20000;
const DAY_MS = 86_400_000;

const iso = (ms) => new Date(ms).toISOString().slice(0, 10);

/** The SQL that fills a freshly created database. */
function notebookSql() {
  const colors = ['sage', 'blue', 'terracotta', 'lavender'];
  const first = ['Ana', 'Ivo', 'Mia', 'Luka', 'Petra', 'Marko', 'Sara', 'Josip', 'Eva', 'Tomislav', 'Lena', 'Nikola'];
  const last = ['Horvat', 'Kovačević', 'Babić', 'Marić', 'Jurić', 'Novak', 'Rossi', 'Müller', 'Smith', 'Dubois', 'Knežević', 'Vuković'];
  const sources = ['Direct', 'Phone', 'Booking.com', 'Airbnb', 'Returning guest'];
  const lines = ['BEGIN;'];
  for (let a = 1; a <= APARTMENTS; a++) {
    lines.push(`INSERT INTO apartments(id,name,adults,children,color) VALUES(${a},'Apartment ${String(a).padStart(2, '0')}',4,2,'${colors[a % 4]}');`);
    lines.push(`INSERT INTO apartment_defaults VALUES(${a},2,0);`);
  }
  const monthDays = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  const periodName = (m) => new Date(Date.UTC(2000, m, 1)).toLocaleString('en-GB', { month: 'long', timeZone: 'UTC' });
  const centsOf = (a, m) => 6000 + 500 * ((m + 6) % 12) + 100 * (a % 7);
  for (let m = 0; m < 12; m++) {
    const mm = String(m + 1).padStart(2, '0');
    lines.push(`INSERT INTO pricing_periods VALUES(${m + 1},'${periodName(m)}','${mm}-01','${mm}-${monthDays[m]}');`);
    for (let a = 1; a <= APARTMENTS; a++) lines.push(`INSERT INTO apartment_rates VALUES(${a},${m + 1},${centsOf(a, m)});`);
  }
  // Each apartment: a stay of 3 to 9 nights every 10 days, the last one about
  // a year from now; stays in the past are paid, later ones part paid or not.
  const now = new Date();
  const today = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  const perApartment = BOOKINGS / APARTMENTS;
  const start = today + 365 * DAY_MS - perApartment * 10 * DAY_MS;
  let n = 0;
  for (let k = 0; k < perApartment; k++)
    for (let a = 1; a <= APARTMENTS; a++, n++) {
      const arrival = start + (k * 10 + (a % 3)) * DAY_MS;
      const nights = 3 + ((k + a) % 7);
      const departure = arrival + nights * DAY_MS;
      const night = [];
      let total = 0;
      for (let d = 0; d < nights; d++) {
        const date = new Date(arrival + d * DAY_MS);
        const cents = centsOf(a, date.getUTCMonth());
        night.push({ date: iso(date.getTime()), period: periodName(date.getUTCMonth()), cents });
        total += cents;
      }
      const deposit = Math.floor((total * 3000 + 5000) / 10000);
      const past = departure < today;
      const quote = n % 2
        ? q(JSON.stringify({ advancePercentBps: 3000, depositCents: deposit, apartmentId: a, arrival: iso(arrival), departure: iso(departure), totalCents: total, nights: night }))
        : 'NULL';
      const guest = `${first[n % 12]} ${last[(n * 7 + a) % 12]}`;
      lines.push(
        'INSERT INTO bookings(apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,total_cents,' +
          'deposit_cents,deposit_paid,balance_paid,notes,cancelled,pricing_snapshot) VALUES(' +
          [a, q(guest), q(`guest${n}@example.com`), q(`+385 91 ${String(n).padStart(6, '0')}`), q(n % 5 ? 'HR' : 'DE'), q(sources[n % 5]),
            q(iso(arrival)), q(iso(departure)), 2, n % 3 ? 0 : 1, total, deposit, past || n % 2 ? 1 : 0, past ? 1 : 0,
            q(n % 4 ? '' : 'Arrives late, needs a cot'), n % 40 === 0 ? 1 : 0, quote].join(',') + ');',
      );
    }
  lines.push('COMMIT;');
  return lines.join('\n');
}

const el = (id) => ({ [ELEMENT]: id });

/** Ends of a measured piece of work that outlast the event's own task. */
const UNTIL = {
  // The reservation editor is open and laid out.
  editor: "document.querySelector('dialog[open] .form-body') !== null",
  // The quote section lists 30 nights from the arrival given.
  nights: "document.querySelectorAll('dialog .quote-nights li').length === 30 && document.querySelector('dialog .quote-nights li').textContent.startsWith(arg)",
};

/** Arms a one-shot timer in the page: the next event of `type` whose target
 *  matches `selector` starts it; it stops once the task that handled the
 *  event is over and the page has laid itself out, or, with `until` (a key of
 *  UNTIL), at the first layout after which that condition holds. */
function arm(s, type, selector, until = null, arg = null) {
  return s.execute(
    `const [type, selector, until, arg] = arguments;
     window.__bench = { done: false, ms: null };
     const check = () => {
       ${Object.entries(UNTIL).map(([k, v]) => `if (until === ${JSON.stringify(k)}) return ${v};`).join('\n       ')}
       return true;
     };
     const stop = (t0) => {
       document.body.getBoundingClientRect();
       if (!check()) return false;
       window.__bench = { done: true, ms: performance.now() - t0 };
       return true;
     };
     const start = (e) => {
       if (!e.target.closest?.(selector)) return;
       document.removeEventListener(type, start, true);
       const t0 = performance.now();
       const channel = new MessageChannel();
       channel.port1.onmessage = () => {
         if (stop(t0)) return;
         const observer = new MutationObserver(() => { if (stop(t0)) observer.disconnect(); });
         observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
       };
       channel.port2.postMessage(0);
     };
     document.addEventListener(type, start, true);`,
    [type, selector, until, arg],
  );
}

async function measured(s, timeoutMs = 60000) {
  const r = await s.waitUntil('return window.__bench?.done ? window.__bench : null', [], timeoutMs, 'the end of the measured work');
  return r.ms;
}

const waitUntil = (s, script, args = [], timeoutMs = 60000) => s.waitUntil(script, args, timeoutMs);
const waitFor = (s, css) => s.waitFor(css, 60000);

const setValue = (s, element, value) =>
  s.execute(
    `const [el, value] = arguments;
     const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
     el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));`,
    [el(element), value],
  );

async function navTo(s, name) {
  const button = await waitUntil(s, `return [...document.querySelectorAll('nav .nav-item')].find((b) => b.querySelector('.nav-label').textContent === arguments[0])`, [name]);
  await s.click(Object.values(button)[0]);
  await waitUntil(s, "return document.querySelector('.breadcrumb strong').textContent === arguments[0]", [name]);
}

// On the page as loaded: the time from the first load_data answer to the
// last drawing of the calendar before any later answer (a reload on the
// window's focus), once the calendar's rows are drawn and no drawing has
// followed for a second; null until then. The calendar is drawn, measured
// for the rows in view and drawn again at the measured size in one go.
const FIRST_RENDER = `
  const answered = performance.getEntriesByName('tidewell:load-data-answered');
  if (answered.length === 0 || document.querySelector('.calendar-grid [data-row]') === null) return null;
  const from = answered[0].startTime;
  const to = answered.length > 1 ? answered[1].startTime : Infinity;
  const rendered = performance.getEntriesByName('tidewell:calendar-rendered').filter((m) => m.startTime >= from && m.startTime < to);
  if (rendered.length === 0) return null;
  const last = rendered[rendered.length - 1].startTime;
  return performance.now() - last >= 1000 ? { ms: last - from } : null;`;

async function firstRender(s) {
  const times = [];
  for (let i = 0; i < 7; i++) {
    // Every page load measured is a reload that is waited for, so no mark
    // read can be the previous page's.
    await s.reload(120000);
    times.push((await s.waitUntil(FIRST_RENDER, [], 120000, 'the calendar drawn after the new page\'s load_data')).ms);
  }
  return median(times);
}

async function monthSwitch(s) {
  const times = [];
  for (let i = 0; i < 50; i++) {
    const label = i < 25 ? 'Previous month' : 'Next month';
    const button = await waitFor(s, `.month-nav button[aria-label="${label}"]`);
    await arm(s, 'click', '.month-nav');
    await s.click(button);
    times.push(await measured(s));
  }
  return median(times);
}

async function searchKeystroke(s) {
  await navTo(s, 'Reservations');
  await setValue(s, await waitFor(s, 'select[aria-label="Arrival year"]'), 'all');
  await waitUntil(s, "return document.querySelector('.nav-count').textContent === arguments[0]", [String(BOOKINGS - BOOKINGS / 40)]);
  const search = await waitFor(s, 'input[aria-label="Search reservations"]');
  await s.click(search);
  const BACKSPACE = '\uE003';
  const keys = [];
  for (const word of ['ana horvat', 'babić', 'apartment 07', 'phone']) keys.push(...word, ...Array(word.length).fill(BACKSPACE));
  const times = [];
  for (const key of keys.slice(0, 50)) {
    await arm(s, 'keydown', 'input[aria-label="Search reservations"]');
    await s.keys(key);
    times.push(await measured(s));
  }
  return median(times);
}

async function editorOpen(s) {
  const times = [];
  for (let i = 0; i < 30; i++) {
    await waitFor(s, 'tbody button.small');
    const buttons = await s.findAll('tbody button.small');
    await arm(s, 'click', 'tbody button.small', 'editor');
    await s.click(buttons[(i * 7) % buttons.length]);
    times.push(await measured(s));
    await s.click(await waitFor(s, 'dialog .modal-footer button[type=button]'));
    await waitUntil(s, "return document.querySelector('dialog') === null");
  }
  return median(times);
}

async function quoteRoundtrip(s) {
  await navTo(s, 'Calendar');
  await s.click(await waitFor(s, '.heading-button'));
  await waitUntil(s, "return document.querySelectorAll('dialog[open] input[type=date]').length === 2 && document.querySelector('dialog .quote-section button') !== null");
  const [arrivalInput, departureInput] = await s.findAll('dialog input[type=date]');
  const recalculate = await s.find('dialog .quote-section button');
  const year = new Date().getFullYear() + 2;
  const stays = [
    [`${year}-07-01`, `${year}-07-31`],
    [`${year}-08-01`, `${year}-08-31`],
  ];
  const times = [];
  for (let i = 0; i < 30; i++) {
    const [arrival, departure] = stays[i % 2];
    await setValue(s, arrivalInput, arrival);
    await setValue(s, departureInput, departure);
    await waitUntil(s, "return document.querySelector('dialog .quote-nights') === null");
    await arm(s, 'click', '.quote-section button', 'nights', arrival);
    // Out from under the dialog's sticky footer, as a person would scroll it.
    await s.execute("arguments[0].scrollIntoView({ block: 'center' })", [el(recalculate)]);
    await s.click(recalculate);
    times.push(await measured(s));
  }
  return median(times);
}

const home = tempDataHome();
try {
  execFileSync('sqlite3', [await createDatabase(home)], { input: notebookSql() });

  const s = await Session.start({ dataHome: home });
  try {
    await pageLoaded(s);
    await s.waitFor('.calendar-grid', 120000);
    await measureFigure('ui_first_render_ms', 'ms', () => firstRender(s));
    await measureFigure('ui_month_switch_ms', 'ms', () => monthSwitch(s));
    await measureFigure('ui_search_keystroke_ms', 'ms', () => searchKeystroke(s));
    await measureFigure('editor_open_ms', 'ms', () => editorOpen(s));
    await measureFigure('quote_roundtrip_ms', 'ms', () => quoteRoundtrip(s));
  } finally {
    await s.close();
  }
} finally {
  rmSync(home, { recursive: true, force: true });
}
