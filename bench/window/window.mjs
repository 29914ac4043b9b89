// Window benchmarks under Xvfb: start to first paint of Tidewell against a bare
// WebKitGTK window (same run, alternating), the memory of the application and
// its WebKit processes once idle, and the bridge round trip of pricing_load.
// Each program's runs go on when the other's fail; a figure without its
// measurements is reported as failed and makes the process end non-zero.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { measureFigure, median, sleep } from '../ui/lib/figures.mjs';

const [tidewell, bare] = process.argv.slice(2);
const ROUNDS = 7;

function start(binary, env) {
  const t0 = performance.now();
  const child = spawn(binary, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  let buf = '';
  child.stdout.on('data', (d) => {
    buf += d;
    let i;
    while ((i = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, i);
      buf = buf.slice(i + 1);
      lines.push({ line, at: performance.now() - t0 });
      waiters.splice(0).forEach((w) => w());
    }
  });
  let exited = null;
  child.once('exit', (code, signal) => { exited = `exited with ${signal ?? code}`; waiters.splice(0).forEach((w) => w()); });
  child.once('error', (e) => { exited = `did not start: ${e.message}`; waiters.splice(0).forEach((w) => w()); });
  // Answers the first line starting with `prefix`; fails on a line starting
  // with `failure`, when the program has ended, or after timeoutMs.
  const waitFor = async (prefix, { failure = null, timeoutMs = 120000 } = {}) => {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const hit = lines.find((l) => l.line.startsWith(prefix));
      if (hit) return hit;
      const failed = failure && lines.find((l) => l.line.startsWith(failure));
      if (failed) throw new Error(`${binary}: ${failed.line}`);
      if (exited) throw new Error(`${binary} ${exited} before ${prefix}`);
      if (Date.now() > until) throw new Error(`${binary}: no ${prefix} within ${timeoutMs} ms`);
      await new Promise((r) => { waiters.push(r); setTimeout(r, 200); });
    }
  };
  return { child, waitFor };
}

async function stop(child) {
  const helpers = descendants(child.pid).slice(1);
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await exited;
  }
  for (const pid of helpers) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  await new Promise((r) => setTimeout(r, 200));
}

function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (ppid === all[i]) all.push(Number(entry));
      } catch { /* gone */ }
    }
  }
  return all;
}

/** CPU time, in clock ticks, used so far by the processes `pids`. */
function cpuTicks(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const [utime, stime] = stat.slice(stat.lastIndexOf(')') + 2).split(' ').slice(11, 13).map(Number);
      ticks += utime + stime;
    } catch { /* gone */ }
  }
  return ticks;
}

/** Waits until the program `pid` and its helpers have used less than 5% of
 *  a core over half a second (at most 2 ticks of 10 ms). */
async function idle(pid, timeoutMs = 60000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const before = cpuTicks(descendants(pid));
    await sleep(500);
    if (cpuTicks(descendants(pid)) - before <= 2) return;
    if (Date.now() > until) throw new Error(`the window was still busy after ${timeoutMs} ms`);
  }
}

function pssKb(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

/** A series of measurements and the first failure among its runs. */
const series = () => ({ values: [], failure: null });
const ours = series(), theirs = series(), invokes = series(), memories = series();

/** Runs `binary` once with `env`, handing it to `measure`; a failure is
 *  kept in `failed` (each series it spoils) and the run is over. */
async function run(binary, env, failed, measure) {
  const app = start(binary, env);
  try {
    await measure(app);
  } catch (e) {
    for (const s of failed) s.failure ??= e;
  } finally {
    await stop(app.child);
  }
}

for (let round = 0; round < ROUNDS; round++) {
  const home = mkdtempSync(join(tmpdir(), 'tidewell-bench-'));
  const env = { XDG_DATA_HOME: home, XDG_CACHE_HOME: join(home, 'cache'), TIDEWELL_BENCH: '1' };
  await run(bare, env, [theirs], async (app) => {
    theirs.values.push((await app.waitFor('FIRST_PAINT')).at);
  });
  await run(tidewell, env, [ours, invokes, memories], async (app) => {
    ours.values.push((await app.waitFor('FIRST_PAINT')).at);
    const inv = await app.waitFor('INVOKE_MEDIAN_US', { failure: 'INVOKE_ERROR' });
    invokes.values.push(Number(inv.line.split(' ')[1]));
    // The page has settled after its start and its calls.
    await sleep(2000);
    await idle(app.child.pid);
    memories.values.push(descendants(app.child.pid).reduce((sum, pid) => sum + pssKb(pid), 0) / 1024);
  });
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

/** The median of a series that had no failure. */
function medianOf({ values, failure }) {
  if (failure) throw failure;
  if (values.length < ROUNDS) throw new Error(`${values.length} of ${ROUNDS} runs measured`);
  return median(values);
}
await measureFigure('startup_first_paint_ms', 'ms', () => medianOf(ours));
await measureFigure('startup_bare_webview_ms', 'ms', () => medianOf(theirs));
await measureFigure('startup_vs_bare_webview', 'ratio', () => medianOf(ours) / medianOf(theirs));
await measureFigure('memory_pss_mb', 'MB', () => medianOf(memories));
await measureFigure('invoke_roundtrip_us', 'us', () => medianOf(invokes));
