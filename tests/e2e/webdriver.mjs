// A small W3C WebDriver client for driving the real Tidewell window through
// WebKitWebDriver. Each session gets its own driver process, port and data
// folder; the application is started by the driver with the environment given.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import net from 'node:net';

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const BINARY = resolve(process.env.TIDEWELL_BINARY ?? new URL('../../build/tidewell', import.meta.url).pathname);

function freePort() {
  return new Promise((ok, fail) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
    s.on('error', fail);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Makes the page paint once: a fixed one-pixel mark whose opacity swings
// between 0 and 0.001 (nothing a screenshot's 8-bit colours can show).
const PAINT_MARK = `let mark = document.getElementById('tidewell-paint-mark');
  if (!mark) {
    mark = document.createElement('div');
    mark.id = 'tidewell-paint-mark';
    mark.setAttribute('aria-hidden', 'true');
    mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;background:#000;opacity:0;pointer-events:none;z-index:2147483647';
    document.documentElement.appendChild(mark);
  }
  mark.style.opacity = mark.style.opacity === '0' ? '0.001' : '0';`;

export function tempDataHome() {
  return mkdtempSync(join(tmpdir(), 'tidewell-e2e-'));
}

export class Session {
  // Starts a driver and a window. `dataHome` becomes the application's
  // XDG_DATA_HOME; `env` adds variables for the application.
  static async start({ dataHome, env = {} } = {}) {
    const port = await freePort();
    const home = dataHome ?? tempDataHome();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, XDG_DATA_HOME: home, TIDEWELL_AUTOMATION: '1', ...env },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let driverErr = '';
    driver.stderr.on('data', (d) => { driverErr += d; });
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; ; i++) {
      try {
        const r = await fetch(`${base}/status`);
        if (r.ok) break;
      } catch { /* not up yet */ }
      if (i > 200) throw new Error(`WebKitWebDriver did not start: ${driverErr}`);
      await sleep(25);
    }
    const s = new Session(base, driver, home);
    const created = await s.raw('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: BINARY, args: [] } } },
    });
    s.id = created.sessionId;
    // A script may wait in the page (for a dialog to close, a load to end)
    // longer than the driver's default 30 s on a loaded machine.
    await s.cmd('POST', '/timeouts', { script: 120000 });
    return s;
  }

  constructor(base, driver, home) {
    this.base = base;
    this.driver = driver;
    this.dataHome = home;
  }

  async raw(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }

  cmd(method, path, body) {
    return this.raw(method, `/session/${this.id}${path}`, body);
  }

  // Runs an async script: the last argument is the callback.
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  // Calls a command through the page's bridge: {ok, value} or {ok:false, error}.
  invoke(command, args = {}) {
    return this.executeAsync(
      `const [command, args, done] = arguments;
       window.webkit.messageHandlers.tidewell.postMessage(JSON.stringify({command, args}))
         .then(text => done({ok: true, value: JSON.parse(text)}),
               err => done({ok: false, error: err instanceof Error ? err.message : String(err)}));`,
      [command, args],
    );
  }

  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENT];
  }

  async findAll(css) {
    const v = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return v.map((e) => e[ELEMENT]);
  }

  // Waits until `css` matches an element, answering it.
  async waitFor(css, timeoutMs = 60000) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const found = await this.findAll(css);
      if (found.length) return found[0];
      if (Date.now() > until) throw new Error(`no element matches ${css}`);
      await sleep(50);
    }
  }

  click(el) { return this.cmd('POST', `/element/${el}/click`, {}); }
  text(el) { return this.cmd('GET', `/element/${el}/text`); }
  type(el, text) { return this.cmd('POST', `/element/${el}/value`, { text }); }
  keys(text) {
    return this.cmd('POST', '/actions', {
      actions: [{ type: 'key', id: 'kb', actions: [...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }],
    });
  }

  // Polls the sync script until it answers a truthy value, answering that
  // value; fails after timeoutMs with `what` (or the script) in the message.
  async waitUntil(script, args = [], timeoutMs = 60000, what = script) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const v = await this.execute(script, args);
      if (v) return v;
      if (Date.now() > until) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
      await sleep(20);
    }
  }

  // Reloads the page and answers once a new document has replaced the old
  // one and finished loading: the old page is marked first, so nothing read
  // afterwards can come from it. Scripts that fail while the page is between
  // documents are retried until timeoutMs.
  async reload(timeoutMs = 60000) {
    await this.execute('window.__tidewellOldPage = true; location.reload();');
    const until = Date.now() + timeoutMs;
    for (;;) {
      let fresh = false;
      try {
        fresh = await this.execute("return window.__tidewellOldPage !== true && document.readyState === 'complete'");
      } catch { /* the page is between documents */ }
      if (fresh) return;
      if (Date.now() > until) throw new Error(`the page did not reload within ${timeoutMs} ms`);
      await sleep(20);
    }
  }

  // A PNG screenshot of the window, as a Buffer, taken within timeoutMs.
  // Waits up to two frames for a DOM change to be painted, but no longer
  // than a short while (a page may hold its frames back). The driver's
  // screenshot waits for the window's next paint, which a page at rest
  // never makes; while it waits, a one-pixel, practically transparent mark
  // in the top left corner is changed every 100 ms to make one, and taken
  // away afterwards. A hidden (minimized) window paints nothing at all: that
  // is an error at once.
  async screenshot(timeoutMs = 60000) {
    await this.executeAsync(
      `const done = arguments[0];
       let called = false;
       const once = () => { if (!called) { called = true; done(); } };
       requestAnimationFrame(() => requestAnimationFrame(once));
       setTimeout(once, 250);`,
    );
    if (await this.execute("return document.visibilityState === 'hidden'"))
      throw new Error('screenshot: the window is hidden (minimized), so it paints nothing to take');
    let pending = true;
    const shot = this.cmd('GET', '/screenshot').finally(() => { pending = false; });
    shot.catch(() => {}); // answered below, or dropped after the time limit
    const poke = (async () => {
      await sleep(150);
      while (pending) {
        await this.execute(PAINT_MARK).catch(() => {});
        await sleep(100);
      }
    })();
    let timer;
    try {
      const png = await Promise.race([
        shot,
        new Promise((_, fail) => {
          timer = setTimeout(() => fail(new Error(`screenshot: the window painted nothing within ${timeoutMs} ms`)), timeoutMs);
        }),
      ]);
      return Buffer.from(png, 'base64');
    } finally {
      clearTimeout(timer);
      pending = false;
      await poke;
      await this.execute("document.getElementById('tidewell-paint-mark')?.remove()").catch(() => {});
    }
  }

  async close({ keepData = false } = {}) {
    try { await this.cmd('DELETE', ''); } catch { /* the window may be gone */ }
    this.driver.kill();
    await new Promise((r) => this.driver.once('exit', r));
    if (!keepData) rmSync(this.dataHome, { recursive: true, force: true });
  }
}
