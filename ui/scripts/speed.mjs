// Indicative interface speed in Debian's chromium with a stand-in shell and a
// notebook of 50 apartments and about 20,000 reservations: the time from the
// load_data answer to the rendered calendar, and the medians of 50 month
// switches and of 50 search keystrokes in the reservation list. The page
// marks "tidewell:load-data-answered", "tidewell:calendar-rendered" and
// "tidewell:reservations-rendered"; the figures are the times between an
// action and its mark. The real window's benchmark reads the same marks.
//
// Usage: npm run build && node scripts/speed.mjs
// (APARTMENTS and PAST_DAYS change the notebook's size.)
import { fakeShell, launch, serve } from "./harness.mjs";

const { origin, close } = await serve();
const browser = await launch();
const context = await browser.newContext({ viewport: { width: 1320, height: 860 } });
await context.addInitScript(fakeShell, { language: "en", apartments: Number(process.env.APARTMENTS ?? 50), pastDays: Number(process.env.PAST_DAYS ?? 3650) });
const page = await context.newPage();
await page.goto(origin + "/");
await page.waitForSelector(".calendar-grid");

const figures = await page.evaluate(async () => {
  const last = (name) => performance.getEntriesByName(name).at(-1).startTime;
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const firstRender = last("tidewell:calendar-rendered") - last("tidewell:load-data-answered");

  const next = document.querySelector('button[aria-label="Next month"]');
  const previous = document.querySelector('button[aria-label="Previous month"]');
  const switches = [];
  for (let i = 0; i < 50; i++) {
    const t0 = performance.now();
    (i % 2 ? previous : next).click();
    await settle();
    switches.push(last("tidewell:calendar-rendered") - t0);
  }

  document.querySelectorAll('nav[aria-label="Main navigation"] button')[1].click();
  await settle();
  document.querySelector('select[aria-label="Arrival year"]').value = "all";
  document.querySelector('select[aria-label="Arrival year"]').dispatchEvent(new Event("change", { bubbles: true }));
  await settle();
  const listed = Number(document.querySelector(".nav-count").textContent);
  const input = document.querySelector('input[aria-label="Search reservations"]');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  const words = "sophie kovačević booking.com".split("");
  const keystrokes = [];
  let text = "";
  for (let i = 0; i < 50; i++) {
    text = i % words.length === 0 ? words[0] : text + words[i % words.length];
    const t0 = performance.now();
    setValue.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    keystrokes.push(last("tidewell:reservations-rendered") - t0);
  }
  return {
    bookings: listed,
    firstRender,
    monthSwitch: median(switches),
    keystroke: median(keystrokes),
  };
});
await browser.close();
close();
console.log(`notebook: 50 apartments, ${figures.bookings} active reservations`);
console.log(`FIGURE ui_first_render_ms ${figures.firstRender.toFixed(1)} ms`);
console.log(`FIGURE ui_month_switch_ms ${figures.monthSwitch.toFixed(1)} ms`);
console.log(`FIGURE ui_search_keystroke_ms ${figures.keystroke.toFixed(1)} ms`);
