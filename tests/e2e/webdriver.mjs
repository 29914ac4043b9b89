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
  async waitFor(css, timeoutMs = 10000) {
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

  // A PNG screenshot of the window, as a Buffer; waits two frames first.
  async screenshot() {
    await this.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  async close({ keepData = false } = {}) {
    try { await this.cmd('DELETE', ''); } catch { /* the window may be gone */ }
    this.driver.kill();
    await new Promise((r) => this.driver.once('exit', r));
    if (!keepData) rmSync(this.dataHome, { recursive: true, force: true });
  }
}
