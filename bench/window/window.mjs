// Window benchmarks under Xvfb: start to first paint of Tidewell against a bare
// WebKitGTK window (same run, alternating), the memory of the application and
// its WebKit processes once idle, and the bridge round trip of pricing_load.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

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
  const waitFor = async (prefix, timeoutMs = 30000) => {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const hit = lines.find((l) => l.line.startsWith(prefix));
      if (hit) return hit;
      if (Date.now() > until) throw new Error(`${binary}: no ${prefix}`);
      await new Promise((r) => { waiters.push(r); setTimeout(r, 200); });
    }
  };
  return { child, waitFor };
}

async function stop(child) {
  const helpers = descendants(child.pid).slice(1);
  child.kill('SIGTERM');
  await new Promise((r) => child.once('exit', r));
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

function pssKb(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const figure = (name, value, unit) => console.log(`FIGURE ${name} ${value.toFixed(3)} ${unit}`);

const ours = [], theirs = [];
const invokes = [], memories = [];
for (let round = 0; round < ROUNDS; round++) {
  const home = mkdtempSync(join(tmpdir(), 'tidewell-bench-'));
  const env = { XDG_DATA_HOME: home, XDG_CACHE_HOME: join(home, 'cache'), TIDEWELL_BENCH: '1' };
  {
    const app = start(bare, env);
    theirs.push((await app.waitFor('FIRST_PAINT')).at);
    await stop(app.child);
  }
  {
    const app = start(tidewell, env);
    ours.push((await app.waitFor('FIRST_PAINT')).at);
    const inv = await app.waitFor('INVOKE_MEDIAN_US');
    invokes.push(Number(inv.line.split(' ')[1]));
    await new Promise((r) => setTimeout(r, 2000));
    memories.push(descendants(app.child.pid).reduce((sum, pid) => sum + pssKb(pid), 0) / 1024);
    await stop(app.child);
  }
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
figure('startup_first_paint_ms', median(ours), 'ms');
figure('startup_bare_webview_ms', median(theirs), 'ms');
figure('startup_vs_bare_webview', median(ours) / median(theirs), 'ratio');
figure('memory_pss_mb', median(memories), 'MB');
figure('invoke_roundtrip_us', median(invokes), 'us');
