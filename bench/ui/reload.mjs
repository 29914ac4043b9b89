// The snapshot's way to the page on the large notebooks of bench/notebook.h
// (50 apartments and 20,000 reservations, each with a stored quote, about
// 20 MB of load_data JSON; then 200 apartments and 200,000 reservations,
// about 200 MB), measured in the real window from the owner's side:
//
//   page_load_data_ms        focus event → the page holds the parsed snapshot
//                            (its reload from the window's focus; median of 7)
//   page_load_data_vs_core   that time against the core's own load_data time
//                            (the snapshot and its packed answer) on the same
//                            file in the same run
//   focus_reload_block_ms    the longest gap between the page's heartbeat
//                            tasks during a focus reload, until its data is
//                            drawn (median over the same 7 reloads)
//   window_pss_after_5_reloads_20k_mb
//                            the proportional set size of the window and the
//                            WebKit processes it started, after the fifth of
//                            those reloads
//   save_to_interactive_ms   click on Save in the reservation editor → the new
//                            guest name drawn in the list and the page's next
//                            task run (median of 5)
//   save_to_reloaded_ms      the same click → the reload that follows the save
//                            answered and its data drawn (median of the same 5)
//   page_load_data_200k_ms   at 200,000 reservations: focus event → the new
//                            snapshot drawn (median of 5 focus reloads)
//   page_load_data_200k_vs_core
//                            that time against the core's own load_data time
//   window_pss_after_5_reloads_200k_mb
//                            the window's PSS after those 5 reloads
//
// Each save starts once the previous save's reload is drawn, so that every
// one is measured from a page at rest. A figure that fails is reported and
// the others are still measured.
//
// The core's side (filling the file, timing load_data) is bench_notebook_core.
// Usage: node bench/ui/reload.mjs (under an X server; TIDEWELL_BINARY names the
// build, TIDEWELL_NOTEBOOK_CORE the helper; both default to build/).
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { ELEMENT, Session, tempDataHome } from '../../tests/e2e/webdriver.mjs';
import { createDatabase, measureFigure, median, pageLoaded, sleep } from './lib/figures.mjs';

const CORE = resolve(process.env.TIDEWELL_NOTEBOOK_CORE ?? new URL('../../build/bench-window/bench_notebook_core', import.meta.url).pathname);
const LIMIT_MS = 120000;
// A load at 200,000 reservations may take many times longer on a loaded machine.
const HUGE_LIMIT_MS = 900000;

const el = (id) => ({ [ELEMENT]: id });
const waitUntil = (s, script, args = [], what = script) => s.waitUntil(script, args, LIMIT_MS, what);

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
// Answers the mark's time, or null until then.
const SETTLED = `
  const [mark, since] = arguments;
  const hit = performance.getEntriesByName(mark).find((m) => m.startTime > since);
  if (!hit) return null;
  if (!window.__settle || window.__settle.mark !== hit.startTime) {
    window.__settle = { mark: hit.startTime, at: null };
    requestAnimationFrame(() => requestAnimationFrame(() => { window.__settle.at = performance.now(); }));
  }
  return window.__settle.at !== null && performance.now() - window.__settle.at > 300 ? hit.startTime : null;`;

const ANSWERED = 'tidewell:load-data-answered';

/** One reload from the window's focus: [ms to the parsed snapshot, longest
 *  stall, ms to the new data drawn]. */
async function focusReload(s, limitMs = LIMIT_MS) {
  await s.execute(HEARTBEAT);
  await sleep(50);
  const t0 = await s.execute("const t0 = performance.now(); window.dispatchEvent(new Event('focus')); return t0;");
  const answered = await s.waitUntil(SETTLED, [ANSWERED, t0], limitMs, "the focus reload's data drawn");
  const stall = await s.execute('return window.__beat.stop()');
  const drawn = await s.execute('return window.__settle.at');
  return [answered - t0, stall, drawn - t0];
}

/** The window's processes: the driver's descendants (the window and the
 *  WebKit processes it started), as [pid, name]. */
function windowProcesses(s) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [, name, rest] = /^\d+ \((.*)\) (.*)$/s.exec(stat);
      const parent = Number(rest.split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push([Number(entry), name]);
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (pid) => {
    for (const [child, name] of children.get(pid) ?? []) {
      out.push([child, name]);
      walk(child);
    }
  };
  walk(s.driver.pid);
  return out;
}

/** The window's proportional set size in MB, its processes' summed; prints
 *  the share of each. */
function windowPssMb(s, what) {
  let total = 0;
  const parts = [];
  for (const [pid, name] of windowProcesses(s)) {
    let kb;
    try {
      kb = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {
      continue;  // gone meanwhile
    }
    total += kb;
    parts.push(`${name} ${(kb / 1024).toFixed(0)}`);
  }
  if (parts.length === 0) throw new Error('no window process found');
  console.log(`window PSS ${what}: ${parts.join(', ')} MB`);
  return total / 1024;
}

/** Fills a new notebook of `reservations` and times the core's load_data on
 *  it; answers [data folder, core ms or null]. */
async function notebook(reservations) {
  const home = tempDataHome();
  const file = await createDatabase(home);
  const t0 = Date.now();
  execFileSync(CORE, ['fill', file, String(reservations)]);
  console.log(`notebook of ${reservations} reservations filled in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  let coreMs = null;
  try {
    const coreOut = execFileSync(CORE, ['time', file], { encoding: 'utf8' });
    coreMs = Number(/CORE_LOAD_DATA_MS (\S+)/.exec(coreOut)[1]);
    const bytes = Number(/CORE_LOAD_DATA_BYTES (\S+)/.exec(coreOut)[1]);
    console.log(`load_data: ${(bytes / 1e6).toFixed(1)} MB of JSON; the core answers it in ${coreMs.toFixed(1)} ms`);
  } catch (e) {
    console.error(`the core's load_data time: ${e?.message ?? e}`);
  }
  return [home, coreMs];
}

/** One save in the reservation editor of the list's first row: [ms to the
 *  new name drawn and the page's next task run, ms to the save's reload
 *  answered]. Answers once that reload is drawn and the page at rest. */
async function saveRound(s, round) {
  const name = `Bench save ${round} ${Date.now()}`;
  await s.click(await s.waitFor('tbody button.small', LIMIT_MS));
  const guest = await s.waitFor('dialog[open] input[placeholder="Full name"]', LIMIT_MS);
  await s.execute(
    `const [el, value] = arguments;
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
     el.dispatchEvent(new Event('input', { bubbles: true }));`,
    [el(guest), name],
  );
  await waitUntil(s, "return document.querySelector('dialog[open] input[placeholder=\"Full name\"]').value === arguments[0]", [name], 'the new name typed');
  await s.execute(
    `const name = arguments[0];
     window.__bench = { done: false, ms: null, t0: null };
     const start = (e) => {
       if (!e.target.closest?.('dialog .modal-footer button[type=submit]')) return;
       document.removeEventListener('click', start, true);
       const t0 = performance.now();
       window.__bench.t0 = t0;
       const drawn = () => [...document.querySelectorAll('tbody td')].some((td) => td.textContent.includes(name));
       const observer = new MutationObserver(() => {
         if (!drawn()) return;
         observer.disconnect();
         const channel = new MessageChannel();
         channel.port1.onmessage = () => { window.__bench = { ...window.__bench, done: true, ms: performance.now() - t0 }; };
         channel.port2.postMessage(0);
       });
       observer.observe(document.body, { subtree: true, childList: true, characterData: true });
     };
     document.addEventListener('click', start, true);`,
    [name],
  );
  await s.click(await s.waitFor('dialog .modal-footer button[type=submit]', LIMIT_MS));
  const { ms, t0 } = await waitUntil(s, 'return window.__bench.done && window.__bench', [], 'the saved name drawn');
  await waitUntil(s, "return document.querySelector('dialog') === null", [], 'the editor closed');
  const reloaded = await waitUntil(s, SETTLED, [ANSWERED, t0], "the save's reload drawn");
  // The reload drew the name as the core stored it.
  await waitUntil(s, "return [...document.querySelectorAll('tbody td')].some((td) => td.textContent.includes(arguments[0]))", [name], 'the saved name after the reload');
  return [ms, reloaded - t0];
}

try {
  const [home, coreMs] = await notebook(20000);
  try {
    const s = await Session.start({ dataHome: home });
    try {
      await s.execute('window.resizeTo(1320, 860)');
      await pageLoaded(s, LIMIT_MS);
      await s.waitFor('.calendar-grid', LIMIT_MS);
      await waitUntil(s, SETTLED, [ANSWERED, -1], 'the first snapshot drawn');

      const loads = [];
      const stalls = [];
      let pss = null;
      const loadMs = await measureFigure('page_load_data_ms', 'ms', async () => {
        for (let i = 0; i < 7; i++) {
          const [ms, stall] = await focusReload(s);
          loads.push(ms);
          stalls.push(stall);
          if (i === 4) pss = windowPssMb(s, 'after 5 reloads at 20,000');
        }
        console.log(`focus reloads: ${loads.map((v) => v.toFixed(0)).join(' ')} ms; stalls ${stalls.map((v) => v.toFixed(0)).join(' ')} ms`);
        return median(loads);
      });
      await measureFigure('page_load_data_vs_core', 'ratio', () => {
        if (loadMs === null || coreMs === null) throw new Error(loadMs === null ? 'no page load time' : "no core load_data time");
        return loadMs / coreMs;
      });
      await measureFigure('focus_reload_block_ms', 'ms', () => {
        if (stalls.length < 7) throw new Error(`only ${stalls.length} of 7 reloads measured`);
        return median(stalls);
      });
      await measureFigure('window_pss_after_5_reloads_20k_mb', 'MB', () => {
        if (pss === null) throw new Error(`only ${loads.length} reloads measured`);
        return pss;
      });

      // The list of the reservations, where the saved name shows.
      const saves = [];
      const reloads = [];
      const saveMs = await measureFigure('save_to_interactive_ms', 'ms', async () => {
        const button = await waitUntil(s, "return [...document.querySelectorAll('nav .nav-item')].find((b) => b.querySelector('.nav-label').textContent === 'Reservations')", [], 'the Reservations button');
        await s.click(Object.values(button)[0]);
        await waitUntil(s, "return document.querySelector('.breadcrumb strong').textContent === 'Reservations'", [], 'the Reservations screen');
        for (let i = 0; i < 5; i++) {
          const [ms, reloaded] = await saveRound(s, i);
          saves.push(ms);
          reloads.push(reloaded);
        }
        console.log(`saves: ${saves.map((v) => v.toFixed(0)).join(' ')} ms; their reloads ${reloads.map((v) => v.toFixed(0)).join(' ')} ms`);
        return median(saves);
      });
      await measureFigure('save_to_reloaded_ms', 'ms', () => {
        if (saveMs === null) throw new Error(`only ${reloads.length} of 5 saves measured`);
        return median(reloads);
      });
    } finally {
      await s.close();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
} catch (e) {
  console.error(`FAILED the window at 20,000 reservations: ${e?.stack ?? e}`);
  process.exitCode = 1;
}

// Ten times the notebook: five focus reloads, each to its data drawn, and
// what the window holds after them.
{
  let home = null;
  try {
    let coreMs;
    [home, coreMs] = await notebook(200000);
    const s = await Session.start({ dataHome: home });
    try {
      await s.execute('window.resizeTo(1320, 860)');
      await pageLoaded(s, HUGE_LIMIT_MS);
      await s.waitUntil(SETTLED, [ANSWERED, -1], HUGE_LIMIT_MS, 'the first snapshot drawn');
      const drawn = [];
      let pss = null;
      const loadMs = await measureFigure('page_load_data_200k_ms', 'ms', async () => {
        for (let i = 0; i < 5; i++) drawn.push((await focusReload(s, HUGE_LIMIT_MS))[2]);
        pss = windowPssMb(s, 'after 5 reloads at 200,000');
        console.log(`focus reloads at 200,000, to drawn: ${drawn.map((v) => v.toFixed(0)).join(' ')} ms`);
        return median(drawn);
      });
      await measureFigure('page_load_data_200k_vs_core', 'ratio', () => {
        if (loadMs === null || coreMs === null) throw new Error(loadMs === null ? 'no page load time' : "no core load_data time");
        return loadMs / coreMs;
      });
      await measureFigure('window_pss_after_5_reloads_200k_mb', 'MB', () => {
        if (pss === null) throw new Error(`only ${drawn.length} of 5 reloads measured`);
        return pss;
      });
    } finally {
      await s.close();
    }
  } catch (e) {
    for (const name of ['page_load_data_200k_ms', 'page_load_data_200k_vs_core', 'window_pss_after_5_reloads_200k_mb'])
      console.error(`FAILED ${name}: ${e?.stack ?? e}`);
    process.exitCode = 1;
  } finally {
    if (home) rmSync(home, { recursive: true, force: true });
  }
}
