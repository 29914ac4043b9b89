// Details of the real window that only show with real layout and real
// controls: the pricing editor points at the rate it refused and lets go of
// the refusal on Cancel; at the window's narrowest width (960 px) the
// reservation and payment lists and the statistics fit, in English and in
// Croatian; and the native date fields follow the interface language.
//
// With TIDEWELL_SCREENSHOTS set to a folder, PNGs of the X screen are written
// there for a person to look at.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { language, press, setValue, waitUntil } from './controls.mjs';
import { Session } from './webdriver.mjs';

const shots = process.env.TIDEWELL_SCREENSHOTS;

const MIN_WIDTH = 960;
const now = new Date();
const pad = (n) => String(n).padStart(2, '0');
const MONTH = `${now.getFullYear()}-${pad(now.getMonth() + 1)}`;

// The X screen as a person sees it (the window sits at its top left); taken
// from the X server, since the driver's screenshot can wait for a frame that
// an idle page never paints.
function shot(s, name, width, height) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+0+0`, join(shots, `${name}.png`)]);
}

async function ok(s, command, args) {
  const r = await s.invoke(command, args);
  assert.equal(r.ok, true, `${command}: ${r.error}`);
  return r.value;
}

const apartment = (name, color) => ({
  id: null, name, adults: 4, children: 2, color, archived: false, defaultAdults: 2, defaultChildren: 0,
});

const booking = (apartmentId, guest, arrival, departure, totalCents) => ({
  id: null, apartmentId, guest, email: 'guest@example.com', phone: '+385 91 234 5678', country: 'HR',
  source: 'Booking.com', arrival: `${MONTH}-${arrival}`, departure: `${MONTH}-${departure}`, adults: 2, children: 1,
  totalCents, depositCents: 30000, depositPaid: true, balancePaid: false, currency: 'EUR', notes: '',
  cancelled: false, pricingSnapshot: null,
});

/** Makes the page read the snapshot again, as it does when the window
 *  regains focus. */
async function reloadData(s) {
  await s.execute("window.dispatchEvent(new Event('focus'))");
}

async function setLanguage(s, lang) {
  await language(s, lang);
  await waitUntil(s, 'return document.documentElement.lang === arguments[0]', [lang]);
}

/** Opens the screen at `index` of the navigation (Calendar 0, Reservations 1,
 *  Apartments 2, Payments 3, ... Pricing 5). */
async function navTo(s, index) {
  const items = await s.findAll('nav .nav-item');
  await s.click(items[index]);
  await waitUntil(s, "return document.querySelectorAll('nav .nav-item')[arguments[0]].getAttribute('aria-current') === 'page'", [index]);
}

describe('the window at its narrowest, and its forms', () => {
  it('points at the rate input a save refused, and Cancel takes the refusal away', async () => {
    const s = await Session.start();
    try {
      await s.waitFor('.language-select');
      const names = Array.from({ length: 40 }, (_, i) => `Apartment ${pad(i + 1)}`);
      for (const name of names) await ok(s, 'save_apartment', { apartment: apartment(name, 'sage') });
      await reloadData(s);
      await navTo(s, 5);
      await s.waitFor('.pricing-panel');
      await waitUntil(s, "return document.querySelectorAll('.pricing-panel th').length === 43");

      await press(s, 'New pricing period');
      await s.waitFor('.period-form');
      const field = (name) => waitUntil(
        s,
        `return [...document.querySelectorAll('.period-form label')].find((l) => l.textContent.startsWith(arguments[0] + ' —'))?.querySelector('input') ?? null`,
        [name],
      );
      await setValue(s, await waitUntil(s, "return document.querySelector('.period-form input')"), 'June');
      await setValue(s, await field('Apartment 02'), '120');
      await setValue(s, await field('Apartment 33'), '12.345');
      await s.execute('window.scrollTo(0, 0)');
      await press(s, 'Save prices');

      const message = await waitUntil(s, "return document.querySelector('.pricing-panel [role=alert]')?.textContent ?? null");
      assert.equal(message, 'Error: Use an amount such as 120.00, with up to two decimal places.');
      // The one refused input is marked, focused and in view, and looks refused.
      await waitUntil(s, "return document.activeElement?.getAttribute('aria-invalid') === 'true'");
      const state = await s.execute(
        `const marked = [...document.querySelectorAll('[aria-invalid="true"]')];
         const el = marked[0];
         const r = el.getBoundingClientRect();
         const plain = document.querySelector('.period-form input:not([aria-invalid])');
         return {
           marked: marked.map((m) => m.closest('label').firstChild.textContent),
           focused: document.activeElement === el,
           inView: r.top >= 0 && r.bottom <= innerHeight,
           border: getComputedStyle(el).borderTopColor,
           plainBorder: getComputedStyle(plain).borderTopColor,
           describedBy: document.getElementById(el.getAttribute('aria-describedby'))?.textContent ?? null,
         };`,
      );
      assert.deepEqual(state.marked, ['Apartment 33']);
      assert.equal(state.focused, true);
      assert.equal(state.inView, true);
      assert.notEqual(state.border, state.plainBorder);
      assert.equal(state.describedBy, message);
      assert.equal((await ok(s, 'pricing_load')).periods.length, 0, 'nothing was sent');
      shot(s, 'pricing-refused-rate', 1320, 860);

      // A second refusal of another input moves the mark there.
      await setValue(s, await field('Apartment 33'), '');
      await setValue(s, await field('Apartment 07'), '1e3');
      await press(s, 'Save prices');
      await waitUntil(s, "return document.activeElement?.getAttribute('aria-invalid') === 'true'");
      assert.deepEqual(
        await s.execute(`return [...document.querySelectorAll('[aria-invalid="true"]')].map((m) => m.closest('label').firstChild.textContent)`),
        ['Apartment 07'],
      );

      await press(s, 'Cancel');
      await waitUntil(s, "return document.querySelector('.period-form') === null");
      assert.equal(await s.execute("return document.querySelector('.pricing-panel [role=alert]')"), null, 'the refusal went with the editor');
      await press(s, 'New pricing period');
      await s.waitFor('.period-form');
      assert.equal(await s.execute(`return document.querySelectorAll('[aria-invalid="true"]').length`), 0);
    } finally {
      await s.close();
    }
  });

  it(`fits the reservation and payment lists and the statistics into ${MIN_WIDTH} px, in English and Croatian`, async () => {
    const s = await Session.start();
    try {
      await s.waitFor('.language-select');
      await ok(s, 'save_apartment', { apartment: apartment('Apartman Lavanda s pogledom na more', 'lavender') });
      await ok(s, 'save_apartment', { apartment: apartment('Studio Maslina', 'sage') });
      const { apartments } = await ok(s, 'load_data');
      const [lavanda, maslina] = apartments.map((a) => a.id);
      await ok(s, 'save_booking', { booking: booking(lavanda, 'Maximilian Alexander Hohenberger-Schwarzenfeld', '03', '10', 1234567) });
      await ok(s, 'save_booking', { booking: booking(maslina, 'Ana Horvat', '12', '15', 45000) });
      await reloadData(s);
      await waitUntil(s, "return document.querySelector('.nav-count')?.textContent === '2'");

      await s.cmd('POST', '/window/rect', { width: MIN_WIDTH, height: 800 });
      await waitUntil(s, 'return innerWidth === arguments[0]', [MIN_WIDTH]);

      for (const lang of ['en', 'hr']) {
        await setLanguage(s, lang);
        for (const [index, name, tables, stats] of [[0, 'calendar', 0, 4], [1, 'reservations', 1, 0], [3, 'payments', 1, 3]]) {
          await navTo(s, index);
          await waitUntil(s, 'return document.querySelectorAll(".stat").length === arguments[0] && document.querySelectorAll("tbody tr").length === arguments[1]', [stats, tables ? 2 : 0]);
          const layout = await s.execute(
            `const fits = (el) => el.scrollWidth <= el.clientWidth;
             const within = (inner, outer) => {
               const a = inner.getBoundingClientRect(), b = outer.getBoundingClientRect();
               return a.left >= b.left && a.right <= b.right && a.width > 0;
             };
             return {
               tables: [...document.querySelectorAll('.table-scroll')].map((t) => ({
                 fits: fits(t),
                 open: [...t.querySelectorAll('.action-cell button')].map((b) => within(b, t) && within(b, document.querySelector('.page-content'))),
               })),
               labels: [...document.querySelectorAll('.stat .tiny-label')].filter((l) => !fits(l)).map((l) => l.textContent),
               page: fits(document.scrollingElement),
             };`,
          );
          shot(s, `${MIN_WIDTH}-${lang}-${name}`, MIN_WIDTH, 800);
          const where = `${name} in ${lang}`;
          assert.equal(layout.tables.length, tables, where);
          for (const t of layout.tables) {
            assert.equal(t.fits, true, `${where}: the table scrolls sideways`);
            assert.deepEqual(t.open, [true, true], `${where}: an Open button is cut`);
          }
          assert.deepEqual(layout.labels, [], `${where}: truncated statistic labels`);
          assert.equal(layout.page, true, `${where}: the page scrolls sideways`);
        }
      }
    } finally {
      await s.close();
    }
  });

  it('draws the date fields in the order of the interface language', async () => {
    const s = await Session.start();
    try {
      await s.waitFor('.language-select');
      await ok(s, 'save_apartment', { apartment: apartment('Studio Maslina', 'sage') });
      await reloadData(s);
      await navTo(s, 1);

      // The width a date field takes for its own text: "14. 06. 2026." in
      // Croatian is wider than "14/06/2026" in English (or than the
      // "06/14/2026" the engine draws when nobody told it the language).
      const fieldWidth = async (lang) => {
        await setLanguage(s, lang);
        await s.click(await s.waitFor('.heading-button'));
        await s.waitFor('dialog[open] input[type=date]');
        const width = await s.execute(
          `const field = document.querySelector('dialog[open] input[type=date]');
           field.style.cssText = 'width: auto; align-self: flex-start';
           const w = field.getBoundingClientRect().width;
           field.style.cssText = '';
           return w;`,
        );
        shot(s, `date-field-${lang}`, 1320, 860);
        assert.equal(await s.execute('return navigator.language'), lang === 'hr' ? 'hr-HR' : 'en-GB');
        await s.execute("document.querySelector('dialog[open] .modal-footer .button:not(.primary)')?.click()");
        await waitUntil(s, "return document.querySelector('dialog') === null");
        return width;
      };
      const en = await fieldWidth('en');
      const hr = await fieldWidth('hr');
      assert.ok(hr > en + 2, `Croatian date field ${hr} px, English ${en} px`);
      assert.equal(await fieldWidth('en'), en, 'back in English');
    } finally {
      await s.close();
    }
  });
});
