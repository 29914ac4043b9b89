// The snapshot's way to the page on a large notebook (bench/notebook.h: 50
// apartments and 20,000 reservations, each with a stored quote; about 17 MB
// of load_data JSON), measured in the real window from the owner's side:
//
//   page_load_data_ms        focus event → the page holds the parsed snapshot
//                            (its reload from the window's focus; median of 7)
//   page_load_data_vs_core   that time against the core's own load_data time
//                            (snapshot plus its JSON text) on the same file in
//                            the same run
//   save_to_interactive_ms   click on Save in the reservation editor → the new
//                            guest name drawn in the list and the page's next
//                            task run (median of 5)
//   focus_reload_block_ms    the longest gap between the page's heartbeat
//                            tasks during a focus reload, until its data is
//                            drawn (median over 7 reloads)
//
// The core's side (filling the file, timing load_data) is bench_notebook_core.
// Usage: node bench/ui/reload.mjs (under an X server; TIDEWELL_BINARY names the
// build, TIDEWELL_NOTEBOOK_CORE the helper; both default to build/).
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { ELEMENT, Session, tempDataHome } from '../../tests/e2e/webdriver.mjs';

const APP_ID = 'com.tidewell.notebook';
const CORE = resolve(process.env.TIDEWELL_NOTEBOOK_CORE ?? new URL('../../build/bench-window/bench_notebook_core', import.meta.url).pathname);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const figure = (name, value, unit) => console.log(`FIGURE ${name} ${value.toFixed(3)} ${unit}`);
const el = (id) => ({ [ELEMENT]: id });

async function waitUntil(s, script, args = [], timeoutMs = 60000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const v = await s.execute(script, args);
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out: ${script}`);
    await sleep(20);
  }
}

// A heartbeat in the page: a chain of message tasks that records the longest
// gap between two of them, i.e. the longest time the page could not have
// handled an input event. `__beat.stop()` ends it and answers the gap.
const HEARTBEAT = `
  const channel = new MessageChannel();
  let last = performance.now(), longest = 0, running = true;
  channel.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  window.__beat = { stop: () => { running = false; return Math.max(longest, performance.now() - last); } };`;

// After `mark` appears (later than `since`): two frames drawn, then a quiet
// 300 ms, so that the render the new data causes is inside the measurement.
const SETTLED = `
  const [mark, since] = arguments;
  const hit = performance.getEntriesByName(mark).find((m) => m.startTime > since);
  if (!hit) return null;
  if (!window.__settle || window.__settle.mark !== hit.startTime) {
    window.__settle = { mark: hit.startTime, at: null };
    requestAnimationFrame(() => requestAnimationFrame(() => { window.__settle.at = performance.now(); }));
  }
  return window.__settle.at !== null && performance.now() - window.__settle.at > 300 ? hit.startTime : null;`;

/** One reload from the window's focus: [ms to the parsed snapshot, longest stall]. */
async function focusReload(s) {
  await s.execute(HEARTBEAT);
  await sleep(50);
  const t0 = await s.execute("const t0 = performance.now(); window.dispatchEvent(new Event('focus')); return t0;");
  const answered = await waitUntil(s, SETTLED, ['tidewell:load-data-answered', t0]);
  const stall = await s.execute('return window.__beat.stop()');
  return [answered - t0, stall];
}

/** One save in the reservation editor of the list's first row, to the new
 *  name drawn and the page's next task run. */
async function saveToInteractive(s, round) {
  const name = `Bench save ${round} ${Date.now()}`;
  const open = await s.waitFor('tbody button.small', 30000);
  await s.click(open);
  const guest = await s.waitFor('dialog[open] input[placeholder="Full name"]');
  await s.execute(
    `const [el, value] = arguments;
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
     el.dispatchEvent(new Event('input', { bubbles: true }));`,
    [el(guest), name],
  );
  await s.execute(
    `const name = arguments[0];
     window.__bench = { done: false, ms: null };
     const start = (e) => {
       if (!e.target.closest?.('dialog .modal-footer button[type=submit]')) return;
       document.removeEventListener('click', start, true);
       const t0 = performance.now();
       const drawn = () => [...document.querySelectorAll('tbody td')].some((td) => td.textContent.includes(name));
       const observer = new MutationObserver(() => {
         if (!drawn()) return;
         observer.disconnect();
         const channel = new MessageChannel();
         channel.port1.onmessage = () => { window.__bench = { done: true, ms: performance.now() - t0 }; };
         channel.port2.postMessage(0);
       });
       observer.observe(document.body, { subtree: true, childList: true, characterData: true });
     };
     document.addEventListener('click', start, true);`,
    [name],
  );
  await s.click(await s.find('dialog .modal-footer button[type=submit]'));
  const ms = (await waitUntil(s, 'return window.__bench.done && window.__bench')).ms;
  await waitUntil(s, "return document.querySelector('dialog') === null");
  return ms;
}

const home = tempDataHome();
try {
  // The first start creates the database file with its schema.
  const first = await Session.start({ dataHome: home });
  await first.waitFor('.calendar-panel', 30000);
  await first.close({ keepData: true });
  const file = join(home, APP_ID, 'tidewell.sqlite');
  execFileSync(CORE, ['fill', file]);
  const coreOut = execFileSync(CORE, ['time', file], { encoding: 'utf8' });
  const coreMs = Number(/CORE_LOAD_DATA_MS (\S+)/.exec(coreOut)[1]);
  const bytes = Number(/CORE_LOAD_DATA_BYTES (\S+)/.exec(coreOut)[1]);
  console.log(`load_data: ${(bytes / 1e6).toFixed(1)} MB of JSON; the core builds it in ${coreMs.toFixed(1)} ms`);

  const s = await Session.start({ dataHome: home });
  try {
    await s.execute('window.resizeTo(1320, 860)');
    await s.waitFor('.calendar-grid', 60000);
    await sleep(500);
    const loads = [];
    const stalls = [];
    for (let i = 0; i < 7; i++) {
      const [ms, stall] = await focusReload(s);
      loads.push(ms);
      stalls.push(stall);
    }
    console.log(`focus reloads: ${loads.map((v) => v.toFixed(0)).join(' ')} ms; stalls ${stalls.map((v) => v.toFixed(0)).join(' ')} ms`);

    // The list of the reservations, where the saved name shows.
    const button = await waitUntil(s, "return [...document.querySelectorAll('nav .nav-item')].find((b) => b.querySelector('.nav-label').textContent === 'Reservations')");
    await s.click(Object.values(button)[0]);
    await waitUntil(s, "return document.querySelector('.breadcrumb strong').textContent === 'Reservations'");
    const saves = [];
    for (let i = 0; i < 5; i++) saves.push(await saveToInteractive(s, i));
    console.log(`saves: ${saves.map((v) => v.toFixed(0)).join(' ')} ms`);

    figure('page_load_data_ms', median(loads), 'ms');
    figure('page_load_data_vs_core', median(loads) / coreMs, 'ratio');
    figure('save_to_interactive_ms', median(saves), 'ms');
    figure('focus_reload_block_ms', median(stalls), 'ms');
  } finally {
    await s.close();
  }
} finally {
  rmSync(home, { recursive: true, force: true });
}
