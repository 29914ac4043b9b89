// The notebook's screens in the real window, from a fresh database: two
// apartments, two pricing periods with rates, a reservation priced from them
// with a hand-typed deposit, its block, rows and payment, an overlapping stay
// and the archive rule refused with the core's own words, and the same screens
// in Croatian.
//
// With TIDEWELL_SCREENSHOTS set to a folder, a PNG of each screen is written
// there for a person to look at.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { controlsOf } from './controls.mjs';
import { ELEMENT, Session } from './webdriver.mjs';

const shots = process.env.TIDEWELL_SCREENSHOTS;

// The local date the page calls today, and days of its month.
const now = new Date();
const pad = (n) => String(n).padStart(2, '0');
const MONTH = `${now.getFullYear()}-${pad(now.getMonth() + 1)}`;
const day = (d) => `${MONTH}-${pad(d)}`;
// A stay from the 10th to the 15th lies inside one of the two periods below
// whatever the month: June to September, or October to May.
const HIGH = now.getMonth() >= 5 && now.getMonth() <= 8;
const NIGHT_CENTS = HIGH ? 12050 : 8000;
const TOTAL_CENTS = 5 * NIGHT_CENTS;
const ADVANCE_BPS = 2500;
const DEPOSIT_CENTS = Math.floor((TOTAL_CENTS * ADVANCE_BPS + 5000) / 10000);
const amount = (cents) => `${Math.floor(cents / 100)}.${pad(cents % 100)}`;

let s;

const ui = controlsOf(() => s);
const { waitUntil, press, navTo, toastCount, toastAfter } = ui;

// Texts as written in the page (headings the stylesheet shows in capitals
// included), outside the page's hidden elements.
const shown = 'return document.body.textContent.includes(arguments[0])';
const visible = (text) => waitUntil(shown, [text]);
const absent = (text) => waitUntil('return !document.body.textContent.includes(arguments[0])', [text]);

/** The id of the control labelled `label` (see controls.mjs). */
const control = async (label) => (await ui.control(label))[ELEMENT];

/** Sets the value of the control labelled `label` as a person's edit does. */
const setValue = async (label, value) => ui.setValue({ [ELEMENT]: await control(label) }, value);

/** Selects what a control holds and types over it key by key. */
async function typeInto(label, text) {
  const el = await control(label);
  await s.execute('arguments[0].focus(); arguments[0].select();', [{ [ELEMENT]: el }]);
  await s.type(el, text);
}

/** Ticks or unticks the checkbox labelled `label`. */
async function tick(label) {
  const el = { [ELEMENT]: await control(label) };
  await s.execute("arguments[0].scrollIntoView({ block: 'center' })", [el]);
  await s.click(Object.values(el)[0]);
}

const dialogClosed = () => waitUntil("return document.querySelector('dialog') === null");
const dialogError = () => waitUntil("return document.querySelector('dialog .form-body > .form-error')?.textContent ?? null");

async function shot(name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, `${name}.png`), await s.screenshot());
}

async function snapshot() {
  const r = await s.invoke('load_data');
  assert.equal(r.ok, true, r.error);
  return r.value;
}

async function saveReservation() {
  await press('Save reservation', 'dialog');
}

describe('the notebook in the real window', () => {
  before(async () => {
    s = await Session.start();
    await s.waitFor('.calendar-panel');
  });
  after(() => s?.close());

  it('adds two apartments', async () => {
    await visible('Your first apartment starts here');
    await shot('01-calendar-empty');
    await press('Add your first apartment');
    await s.waitFor('dialog[open]');
    assert.equal(await s.execute("return document.activeElement === document.querySelector('dialog input')"), true, 'the name takes the focus');
    await s.keys('Sea View');
    await setValue('Calendar color', 'blue');
    await shot('02-apartment-editor');
    const toasts = await toastCount();
    await press('Save apartment', 'dialog');
    await dialogClosed();
    assert.equal(await toastAfter(toasts), 'Apartment saved');
    await visible('Sea View');

    await navTo('Apartments');
    await press('Add apartment');
    await s.waitFor('dialog[open]');
    await typeInto('Apartment name', 'Harbour Loft');
    await typeInto('Adult capacity', '4');
    assert.equal(await s.execute('return arguments[0].value', [{ 'element-6066-11e4-a52e-4f735466cecf': await control('Default adults') }]), '2');
    await setValue('Calendar color', 'terracotta');
    await press('Save apartment', 'dialog');
    await dialogClosed();
    await visible('Harbour Loft');
    await shot('03-apartments');

    const { apartments } = await snapshot();
    assert.deepEqual(
      apartments.map((a) => [a.name, a.adults, a.children, a.color, a.defaultAdults, a.defaultChildren]),
      [['Harbour Loft', 4, 0, 'terracotta', 2, 0], ['Sea View', 2, 0, 'blue', 2, 0]],
    );
  });

  it('defines two pricing periods with rates and an advance of 25 %', async () => {
    await navTo('Pricing');
    await visible('Add a period such as June or Top season.');
    await typeInto('Default advance payment (%)', '25');
    await press('Save advance percentage');
    await waitUntil("return document.querySelector('.advance-form input').value === '25' && !document.querySelector('.advance-form button').disabled");

    await press('New pricing period');
    await typeInto('Period name', 'High season');
    await typeInto('From (month-day)', '06-01');
    await typeInto('Through (month-day)', '09-30');
    await typeInto('Sea View — EUR / night', '120,5');
    await typeInto('Harbour Loft — EUR / night', '150');
    await shot('04-pricing-editor');
    await press('Save prices');
    await visible('€120.50');

    await press('New pricing period');
    await typeInto('Period name', 'Low season');
    await typeInto('From (month-day)', '10-01');
    await typeInto('Through (month-day)', '05-31');
    await typeInto('Sea View — EUR / night', '80');
    await typeInto('Harbour Loft — EUR / night', '95');
    await press('Save prices');
    await visible('€95.00');
    await shot('05-pricing');

    const r = await s.invoke('pricing_load');
    assert.equal(r.value.advance_percent_bps, ADVANCE_BPS);
    assert.deepEqual(r.value.periods.map((p) => [p.name, p.startDay, p.endDay]), [['High season', '06-01', '09-30'], ['Low season', '10-01', '05-31']]);
    assert.equal(r.value.rates.length, 4);
  });

  it('creates a reservation priced from the periods, with a typed deposit', async () => {
    await navTo('Calendar');
    await press(`New reservation in Sea View on ${day(10)}`);
    await s.waitFor('dialog[open]');
    await setValue('Departure', day(15));
    await typeInto('Guest name', 'Ana Horvat');
    await typeInto('Email', 'ana@example.com');
    await press('Recalculate using current prices', 'dialog');
    await visible('Saved prices: later price-list changes do not change this reservation.');
    assert.equal(await s.execute("return document.querySelectorAll('dialog .quote-nights li').length"), 5);
    assert.equal(await s.execute('return arguments[0].value', [{ 'element-6066-11e4-a52e-4f735466cecf': await control('Booking total (€)') }]), amount(TOTAL_CENTS));
    await visible(`Saved advance: 25% · €${(DEPOSIT_CENTS / 100).toFixed(2)}`);
    await shot('06-reservation-editor-quote');

    await typeInto('Deposit requested (€)', '100');
    await absent('Saved advance');
    await visible('Saved prices: later price-list changes do not change this reservation.');
    const toasts = await toastCount();
    await saveReservation();
    await dialogClosed();
    assert.equal(await toastAfter(toasts), 'Reservation saved');
    await s.waitFor(`.booking-block[aria-label="Open Ana Horvat, ${day(10)} to ${day(15)}"]`, 60000);

    const { bookings } = await snapshot();
    assert.equal(bookings.length, 1);
    const b = bookings[0];
    assert.deepEqual([b.guest, b.arrival, b.departure, b.totalCents, b.depositCents, b.adults], ['Ana Horvat', day(10), day(15), TOTAL_CENTS, 10000, 2]);
    const stored = JSON.parse(b.pricingSnapshot);
    assert.equal(stored.advancePercentBps, null);
    assert.equal(stored.depositCents, null);
    assert.equal(stored.totalCents, TOTAL_CENTS);
    assert.equal(stored.nights.length, 5);
  });

  it('shows the stay in the calendar, the reservations and the payments', async () => {
    const block = await s.waitFor(`.booking-block[aria-label="Open Ana Horvat, ${day(10)} to ${day(15)}"]`);
    assert.equal(await s.execute('return arguments[0].textContent', [{ 'element-6066-11e4-a52e-4f735466cecf': block }]), 'Ana Horvat5 nights');
    assert.equal(await s.execute('return arguments[0].className', [{ 'element-6066-11e4-a52e-4f735466cecf': block }]), 'booking-block blue');
    await shot('07-calendar');

    await navTo('Reservations');
    await visible('Ana Horvat');
    const row = () => s.execute("return [...document.querySelectorAll('tbody tr')].map((r) => r.innerText.replace(/\\s+/g, ' ').trim())");
    assert.match((await row())[0], new RegExp(`^Ana Horvat Sea View .* 5 nights 2 €[\\d,.]+ €[\\d,.]+ Unpaid`));
    await shot('08-reservations');

    await navTo('Payments');
    await visible('Ana Horvat');
    await shot('09-payments');
  });

  it('marks the deposit received, keeping the stored quote', async () => {
    const before = (await snapshot()).bookings[0].pricingSnapshot;
    await navTo('Reservations');
    await press('Edit reservation for Ana Horvat');
    await s.waitFor('dialog[open]');
    await visible('Reservation details');

    // Recalculating a saved reservation asks first; declining changes nothing.
    await press('Recalculate using current prices', 'dialog');
    assert.equal(await s.cmd('GET', '/alert/text'), 'Replace saved prices with current rates?');
    await s.cmd('POST', '/alert/dismiss', {});
    await visible('Saved prices: later price-list changes do not change this reservation.');

    await tick('Deposit received');
    await visible(`€100.00 received · €${((TOTAL_CENTS - 10000) / 100).toFixed(2)} outstanding`);
    await shot('10-reservation-editor-saved');
    await saveReservation();
    await dialogClosed();
    await visible('Part paid');

    const b = (await snapshot()).bookings[0];
    assert.equal(b.depositPaid, true);
    assert.equal(b.pricingSnapshot, before);
    await navTo('Payments');
    await visible('Part paid');
  });

  it('refuses an overlapping stay with the core\'s message', async () => {
    await navTo('Calendar');
    await press('New reservation in Harbour Loft on ' + day(12));
    await s.waitFor('dialog[open]');
    await setValue('Apartment', String((await snapshot()).apartments.find((a) => a.name === 'Sea View').id));
    await setValue('Arrival', day(12));
    await setValue('Departure', day(14));
    await typeInto('Guest name', 'Ivo Babić');
    await saveReservation();
    assert.equal(await dialogError(), 'These dates overlap the reservation for Ana Horvat.');
    await shot('11-overlap-refused');
    await press('Close', 'dialog');
    await dialogClosed();
  });

  it('archives an apartment, and the archive rule refuses a new stay and a reactivation there', async () => {
    // A stay in Harbour Loft, then cancelled, so it can be brought back.
    await press('New reservation in Harbour Loft on ' + day(3));
    await s.waitFor('dialog[open]');
    await typeInto('Guest name', 'Mia Rossi');
    await saveReservation();
    await dialogClosed();
    await press(`Open Mia Rossi, ${day(3)} to ${day(6)}`);
    await s.waitFor('dialog[open]');
    await tick('Reservation cancelled');
    await press('Save cancelled reservation', 'dialog');
    await dialogClosed();

    // A new stay opened while Harbour Loft was active, which is then archived.
    await press('New reservation in Harbour Loft on ' + day(20));
    await s.waitFor('dialog[open]');
    await typeInto('Guest name', 'Zora Kim');
    const loft = (await snapshot()).apartments.find((a) => a.name === 'Harbour Loft');
    const archived = await s.invoke('save_apartment', { apartment: { ...loft, archived: true } });
    assert.equal(archived.ok, true, archived.error);
    await saveReservation();
    assert.equal(await dialogError(), 'Restore this apartment before adding or reactivating a reservation.');
    await press('Close', 'dialog');
    await dialogClosed();
    await s.invoke('save_apartment', { apartment: { ...loft, archived: false } });

    // Archived through its editor: its only stay is cancelled, so it has no row.
    await navTo('Apartments');
    await waitUntil("return document.querySelectorAll('article').length === 2");
    await press('Edit apartment', 'document');
    await s.waitFor('dialog[open]');
    assert.equal(await s.execute("return document.querySelector('dialog h2').textContent"), 'Edit apartment');
    await tick('Archive apartment (keep reservation history)');
    await press('Save apartment', 'dialog');
    await dialogClosed();
    assert.equal((await snapshot()).apartments.find((a) => a.name === 'Harbour Loft').archived, true);
    await navTo('Calendar');
    await s.waitFor('.calendar-grid');
    assert.equal(await s.execute("return document.querySelector('.calendar-grid').innerText.includes('Harbour Loft')"), false);

    await navTo('Reservations');
    await tick('Show cancelled');
    await press('Edit reservation for Mia Rossi');
    await s.waitFor('dialog[open]');
    assert.equal(
      await s.execute("return [...document.querySelector('dialog select').options].map((o) => o.text).join('|')"),
      'Sea View|Harbour Loft (archived)',
    );
    await tick('Reservation cancelled');
    await saveReservation();
    assert.equal(await dialogError(), 'Restore this apartment before adding or reactivating a reservation.');
    await shot('12-archive-refused');
    await press('Close', 'dialog');
    await dialogClosed();
  });

  it('speaks Croatian on every screen', async () => {
    await s.execute(`const select = document.querySelector('.language-select');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'hr');
      select.dispatchEvent(new Event('change', { bubbles: true }));`);
    await visible('Vaš radni prostor');
    await navTo('Kalendar');
    await visible('APARTMAN');
    await visible('5 noćenja');
    await shot('13-hr-calendar');

    await navTo('Rezervacije');
    for (const text of ['Gost / apartman', 'Boravak', 'Ukupno', 'Preostalo', 'Djelomično plaćeno', 'Otkazano']) await visible(text);
    await shot('14-hr-reservations');

    await press('Edit reservation for Ana Horvat');
    await s.waitFor('dialog[open]');
    for (const text of ['Podaci rezervacije', 'BORAVAK', 'VAŠ GOST', 'CIJENA I PLAĆANJA', 'Izračunaj prema trenutačnom cjeniku', 'Spremljene cijene: kasnije promjene cjenika ne mijenjaju rezervaciju.', 'Predujam primljen', 'Spremi rezervaciju'])
      await visible(text);
    await shot('15-hr-reservation-editor');
    await press('Zatvori', 'dialog');
    await dialogClosed();

    await navTo('Plaćanja');
    await visible('Djelomično plaćeno');
    await navTo('Cjenik');
    for (const text of ['Zadani predujam (%)', 'Spremi predujam', 'Novo razdoblje', 'Razdoblje', 'Datumi', 'Radnje']) await visible(text);
    await press('Uredi');
    await visible('Harbour Loft — EUR / noć (archived)');
    await shot('16-hr-pricing');
    await press('Odustani');

    await navTo('Apartmani');
    await press('Uredi apartman');
    await s.waitFor('dialog[open]');
    for (const text of ['Uredi apartman', 'Naziv apartmana', 'Kapacitet odraslih', 'Zadani broj odraslih', 'Boja kalendara', 'Spremi apartman']) await visible(text);
    await shot('17-hr-apartment-editor');
    await press('Odustani', 'dialog');
    await dialogClosed();
  });
});
