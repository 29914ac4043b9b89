// Details of the real window that only show in it: where the calendar and the
// page stand after a month or screen switch, what is painted over an open
// dialog, how disabled day cells are drawn and where the focus lands when a
// dialog opens.
//
// One window for all cases, with twelve active apartments (a page taller than
// the window, a grid wider than its panel) and an archived one whose stay this
// month keeps its row, with disabled days, in the current month's grid.
//
// With TIDEWELL_SCREENSHOTS set to a folder, the screenshots compared below
// are written there for a person to look at.
import { after, afterEach, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { controlsOf } from './controls.mjs';
import { ELEMENT, Session } from './webdriver.mjs';

const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const shots = process.env.TIDEWELL_SCREENSHOTS;
const pad = (n) => String(n).padStart(2, '0');
const now = new Date();
const day = (d) => `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(d)}`;

let s;

const { waitUntil, press, navTo } = controlsOf(() => s);

/** Polls `check` (answering a boolean) until it holds or a few seconds have
 *  passed; the assertion after it says what was found. */
async function settle(check, timeoutMs = 30000) {
  const until = Date.now() + timeoutMs;
  while (!(await check()) && Date.now() < until) await sleep(50);
}

const monthTitle = () => s.execute("return document.querySelector('.month-title').textContent");
const dialogOpen = () => s.execute("return document.querySelector('dialog[open]') !== null");
const dialogClosed = () => waitUntil("return document.querySelector('dialog') === null");

/** The open dialog's focused element, described: its tag and its label. */
const focused = () =>
  s.execute(`const a = document.activeElement;
    if (!a.closest('dialog[open]')) return 'outside the dialog: ' + a.tagName;
    const label = a.getAttribute('aria-label') ?? a.closest('label')?.firstChild?.textContent ?? '';
    return a.tagName.toLowerCase() + (label ? ' ' + label.trim() : '');`);

// Decodes a PNG of 8-bit RGB or RGBA without interlacing (what the driver's
// screenshots are) into {width, height, channels, pixels}.
function decodePng(buffer) {
  let offset = 8;
  let header;
  const data = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('latin1', offset + 4, offset + 8);
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], color: body[9], interlace: body[12] };
    if (type === 'IDAT') data.push(body);
    offset += 12 + length;
  }
  assert.ok(header && header.depth === 8 && (header.color === 2 || header.color === 6) && header.interlace === 0, 'a plain 8-bit PNG');
  const channels = header.color === 6 ? 4 : 3;
  const stride = header.width * channels;
  const raw = inflateSync(Buffer.concat(data));
  const pixels = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let p = v;
      if (filter === 1) p = v + a;
      else if (filter === 2) p = v + b;
      else if (filter === 3) p = v + ((a + b) >> 1);
      else if (filter === 4) {
        const e = a + b - c;
        const pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
        p = v + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
      }
      pixels[y * stride + x] = p & 0xff;
    }
  }
  return { width: header.width, height: header.height, channels, pixels };
}

/** The pixels of two screenshots that differ inside a rectangle of CSS
 *  pixels, as "x,y" texts. */
function differences(one, two, rect, scale) {
  const found = [];
  const x0 = Math.round(rect.left * scale), x1 = Math.round(rect.right * scale);
  const y0 = Math.round(rect.top * scale), y1 = Math.round(rect.bottom * scale);
  for (let y = y0; y < y1; y++)
    for (let x = x0; x < x1; x++) {
      const i = (y * one.width + x) * one.channels;
      for (let k = 0; k < 3; k++)
        if (Math.abs(one.pixels[i + k] - two.pixels[i + k]) > 8) {
          found.push(`${x},${y}`);
          break;
        }
    }
  return found;
}

async function shot(name) {
  const png = await s.screenshot();
  if (shots) {
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, `${name}.png`), png);
  }
  return png;
}

describe('window details', () => {
  before(async () => {
    s = await Session.start();
    await s.waitFor('.calendar-panel');
    const colors = ['sage', 'blue', 'terracotta', 'lavender'];
    const ids = [];
    for (let i = 1; i <= 13; i++) {
      const r = await s.invoke('save_apartment', {
        apartment: { id: null, name: `Apartment ${pad(i)}`, adults: 2, children: 0, color: colors[i % 4], archived: false },
      });
      assert.equal(r.ok, true, r.error);
      ids.push(r.value);
    }
    // The last apartment had a stay this month and was archived since.
    const stay = await s.invoke('save_booking', {
      booking: {
        id: null, apartmentId: ids[12], guest: 'Iva Marić', email: '', phone: '', country: '', source: 'Direct',
        arrival: day(1), departure: day(3), adults: 2, children: 0, totalCents: 20000, depositCents: 6000,
        depositPaid: false, balancePaid: false, currency: 'EUR', notes: '', cancelled: false, pricingSnapshot: null,
      },
    });
    assert.equal(stay.ok, true, stay.error);
    const archived = await s.invoke('save_apartment', {
      apartment: { id: ids[12], name: 'Apartment 13', adults: 2, children: 0, color: 'sage', archived: true },
    });
    assert.equal(archived.ok, true, archived.error);
    await s.execute("window.dispatchEvent(new Event('focus'))");
    await s.waitFor('.calendar-row[data-row="1"]');
  });
  after(() => s?.close());
  // A case that failed with a dialog open leaves the page inert behind it.
  afterEach(async () => {
    if (await dialogOpen()) {
      await s.keys(ESCAPE);
      await dialogClosed();
    }
  });

  it('a month switch shows the new month from its first day, wherever the last one was scrolled', async () => {
    assert.equal(await s.execute("return document.querySelector('.calendar-scroll').scrollLeft"), 0, 'the first month opens at its first day');
    const wider = await s.execute("const c = document.querySelector('.calendar-scroll'); return c.scrollWidth > c.clientWidth");
    assert.equal(wider, true, 'the grid is wider than its panel');
    for (let i = 0; i < 12 && !(await monthTitle()).startsWith('December'); i++) await press('Next month');
    const year = Number((await monthTitle()).split(' ')[1]);
    assert.equal(await monthTitle(), `December ${year}`);

    // The first day of the month shown is at the grid's left, next to the
    // apartment column.
    const firstDayInView = `const c = document.querySelector('.calendar-scroll');
      const column = c.querySelector('.label-cell').getBoundingClientRect();
      const first = c.querySelector('.day-heading').getBoundingClientRect();
      return c.scrollLeft === 0 && Math.abs(first.left - column.right) < 2;`;
    // The current month is never January of next year.
    for (const [button, title] of [
      ['Next month', `January ${year + 1}`],
      ['Today', null],
      ['Previous month', null],
    ]) {
      await s.execute("const c = document.querySelector('.calendar-scroll'); c.scrollLeft = c.scrollWidth;");
      assert.notEqual(await s.execute("return document.querySelector('.calendar-scroll').scrollLeft"), 0);
      const shown = await monthTitle();
      await press(button);
      await waitUntil("return document.querySelector('.month-title').textContent !== arguments[0]", [shown]);
      if (title) assert.equal(await monthTitle(), title);
      await settle(() => s.execute(firstDayInView));
      assert.equal(await s.execute(firstDayInView), true, `after ${button} (${await monthTitle()}) the month starts at its first day`);
    }
  });

  it('a screen switch opens the new screen at its top', async () => {
    for (const [from, to] of [
      ['Apartments', 'Calendar'],
      ['Calendar', 'Apartments'],
    ]) {
      await navTo(from);
      await s.execute('window.scrollTo(0, document.documentElement.scrollHeight)');
      await waitUntil('return window.scrollY > 0');
      await navTo(to);
      await settle(async () => (await s.execute('return window.scrollY')) === 0);
      assert.equal(await s.execute('return window.scrollY'), 0, `${from} → ${to} opens at the top`);
      assert.equal(await s.execute("const r = document.querySelector('h1').getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight"), true);
    }
  });

  it('the calendar’s scrollbar is not painted over an open dialog', async () => {
    await navTo('Calendar');
    // The grid's horizontal scrollbar at the height of the dialog's middle, so
    // that it crosses the reservation editor's fields.
    await s.execute(`const c = document.querySelector('.calendar-scroll');
      window.scrollBy(0, c.getBoundingClientRect().bottom - innerHeight * 0.6);`);
    await s.execute("const c = document.querySelector('.calendar-scroll'); c.scrollLeft = c.scrollWidth;");
    // A free day in the middle of the window starts the reservation.
    const free = await s.execute("return document.elementFromPoint(innerWidth * 0.7, innerHeight * 0.4).closest('.day-cell:not(:disabled)')");
    assert.ok(free, 'a free day in the middle of the window');
    await s.click(free[ELEMENT]);
    await s.waitFor('dialog[open]');
    const { bar, box, scale } = await s.execute(`const c = document.querySelector('.calendar-scroll').getBoundingClientRect();
      const d = document.querySelector('dialog[open]');
      const r = d.getBoundingClientRect();
      // The strip of the grid's horizontal scrollbar, inside the dialog and
      // clear of the dialog's own border and vertical scrollbar.
      return { bar: { left: Math.max(c.left, r.left + 2), right: Math.min(c.right, r.right - 20), top: c.bottom - 12, bottom: c.bottom },
               box: { top: r.top, bottom: r.bottom }, scale: devicePixelRatio };`);
    assert.ok(bar.top > box.top + 100 && bar.bottom < box.bottom - 100 && bar.right - bar.left > 200, `the scrollbar crosses the dialog: ${JSON.stringify({ bar, box })}`);

    // Scrolling the grid shows its overlay scrollbar for a moment; the dialog
    // must stay in front of it.
    await s.execute("document.querySelector('.calendar-scroll').scrollLeft -= 40");
    const flashed = decodePng(await shot('dialog-over-scrolled-calendar'));
    await s.execute("const st = document.createElement('style'); st.id = 'no-grid'; st.textContent = '.calendar-scroll { display: none }'; document.head.append(st);");
    const reference = decodePng(await shot('dialog-without-calendar'));
    await s.execute("document.getElementById('no-grid').remove()");
    const found = differences(flashed, reference, bar, scale);
    assert.deepEqual(found.slice(0, 5), [], `${found.length} pixels of the dialog change with the calendar behind it`);
    await s.keys(ESCAPE);
    await dialogClosed();
  });

  it('an archived apartment’s day cells are drawn as disabled, like every disabled button', async () => {
    await navTo('Calendar');
    await press('Today');
    // The archived apartment's row is the last; rows far from view are not drawn.
    await s.execute('window.scrollTo(0, document.documentElement.scrollHeight)');
    const cells = await waitUntil(`const cells = [...document.querySelectorAll('.day-cell[aria-label^="New reservation in Apartment 13 "]')];
      return cells.length ? cells.map((c) => [c.disabled, getComputedStyle(c).opacity]) : null`);
    assert.deepEqual(new Set(cells.map(String)), new Set(['true,0.45']));
    const opacities = await s.execute("return [...new Set([...document.querySelectorAll('button:disabled')].map((b) => getComputedStyle(b).opacity))]");
    assert.deepEqual(opacities, ['0.45']);
  });

  it('an editor opens with the focus on its first field, so Enter does not close it', async () => {
    await navTo('Calendar');
    await press('New reservation');
    await s.waitFor('dialog[open]');
    await settle(async () => (await focused()) === 'select Apartment');
    assert.equal(await focused(), 'select Apartment');
    await s.keys(ENTER);
    await sleep(300);
    assert.equal(await dialogOpen(), true, 'Enter leaves a new reservation open');
    await s.keys(ESCAPE);
    await dialogClosed();

    // A saved reservation: its form's first field, not the documents above it.
    await press(`Open Iva Marić, ${day(1)} to ${day(3)}`);
    await s.waitFor('dialog[open] .form-body');
    await settle(async () => (await focused()) === 'select Apartment');
    assert.equal(await focused(), 'select Apartment');
    await s.keys(ESCAPE);
    await dialogClosed();

    await navTo('Apartments');
    await press('Add apartment');
    await s.waitFor('dialog[open]');
    await settle(async () => (await focused()) === 'input Apartment name');
    assert.equal(await focused(), 'input Apartment name');
    await s.keys(ESCAPE);
    await dialogClosed();
  });

  it('the About dialog opens with the focus on itself, not on its close button', async () => {
    await s.click(await s.waitFor('.about-button'));
    await s.waitFor('dialog[open]');
    await settle(async () => (await focused()) === 'dialog');
    assert.equal(await focused(), 'dialog');
    await s.keys(ENTER);
    await sleep(300);
    assert.equal(await dialogOpen(), true);
    await s.keys(ESCAPE);
    await dialogClosed();
  });
});
