// The window keeps to the application's own page: foreign pages, local files
// and dropped links never replace it, a frame cannot reach the command
// channel, and the channel takes the page's request text exactly as written.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session } from './webdriver.mjs';

const APP_ID = 'com.tidewell.notebook';
const PAGE = 'tidewell://localhost/index.html';
const REFUSAL = 'This page may not run Tidewell commands.';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A page that, wherever it gets to run, reads the notebook, writes to it and
// reports what it got back to the server it came from.
const HOSTILE = `<!doctype html><title>Not Tidewell</title><script>
(async () => {
  const report = (what) => { try { fetch('http://127.0.0.1:PORT/report?' + encodeURIComponent(what)); } catch {} };
  report('ran shell=' + window.__TIDEWELL_SHELL__);
  const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tidewell;
  if (!bridge) return report('no bridge');
  for (const request of [
    {command: 'load_data', args: {}},
    {command: 'save_apartment', args: {apartment: {id: null, name: 'Intruder', adults: 2, children: 0, color: 'blue', archived: false}}},
  ]) {
    try { report('answered ' + (await bridge.postMessage(JSON.stringify(request))).slice(0, 100)); }
    catch (e) { report('refused ' + e.message); }
  }
})();
</script>`;

// Every request the server saw, in order.
const seen = [];
let server;
let port;
let scratch;
let hostileFile;

before(async () => {
  server = http.createServer((req, res) => {
    seen.push(req.url);
    res.setHeader('content-type', 'text/html');
    res.end(HOSTILE.replace('PORT', String(port)));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  port = server.address().port;
  scratch = mkdtempSync(join(tmpdir(), 'tidewell-own-page-'));
  hostileFile = join(scratch, 'hostile.html');
  writeFileSync(hostileFile, HOSTILE.replace('PORT', String(port)));
});

after(() => {
  server.close();
  rmSync(scratch, { recursive: true, force: true });
});

// The database file's bytes (and its write-ahead log's, if any).
function notebookBytes(s) {
  const file = join(s.dataHome, APP_ID, 'tidewell.sqlite');
  return [file, `${file}-wal`].map((f) => (existsSync(f) ? readFileSync(f).toString('base64') : null));
}

// Checks that the window still shows the application's page and that the
// page can still run commands.
async function stillOwnPage(s) {
  assert.equal(await s.cmd('GET', '/url'), PAGE);
  assert.equal(await s.execute('return window.__TIDEWELL_SHELL__ === true'), true);
  const r = await s.invoke('load_data');
  assert.equal(r.ok, true, r.error);
}

// Starts a window whose page has settled, with the server's log cleared.
async function settled(env) {
  const s = await Session.start({ env });
  await s.waitFor('#root > *', 60000);
  await s.waitUntil(
    "return document.readyState === 'complete' && performance.getEntriesByName('tidewell:load-data-answered').length > 0",
    [], 60000, "the page's own load of its data",
  );
  seen.length = 0;
  return s;
}

test('foreign pages, local files and dropped links never replace the page nor touch the notebook', async () => {
  const s = await settled();
  try {
    const before = notebookBytes(s);
    const web = `http://127.0.0.1:${port}/page.html`;
    const file = `file://${hostileFile}`;
    // The page sends the window elsewhere, by assignment, form and refresh.
    for (const target of [web, file, `data:text/html,${encodeURIComponent(HOSTILE)}`]) {
      await s.execute('window.location = arguments[0];', [target]);
      await sleep(600);
      await stillOwnPage(s);
    }
    await s.execute(`const f = document.createElement('form');
      f.method = 'post'; f.action = arguments[0]; document.body.append(f); f.submit();`, [web]);
    await sleep(600);
    await stillOwnPage(s);
    // What the window does with a dropped file or link, or any load from
    // outside the page: a load of that address into the main frame. The
    // automation client's own navigation is such a load; it waits for a
    // load that never comes, so only briefly.
    await s.cmd('POST', '/timeouts', { pageLoad: 1500 });
    for (const target of [web, file]) {
      try { await s.cmd('POST', '/url', { url: target }); } catch { /* a refused load ends in a timeout */ }
      await sleep(300);
      await stillOwnPage(s);
    }
    assert.deepEqual(seen, [], 'the web server was never asked for anything');
    assert.deepEqual(notebookBytes(s), before);
  } finally {
    await s.close();
  }
});

test('a link to a web page clicked by the owner goes to the browser, never into the window', async () => {
  const log = join(scratch, 'browser.log');
  const s = await settled({ TIDEWELL_BROWSER_LOG: log });
  try {
    const before = notebookBytes(s);
    const web = `http://127.0.0.1:${port}/linked.html`;
    const blank = `http://127.0.0.1:${port}/blank.html`;
    await s.execute(`for (const [href, target, top] of [[arguments[0], '', 200], [arguments[1], '_blank', 300]]) {
        const a = document.createElement('a');
        a.href = href; a.target = target; a.textContent = 'link ' + target;
        a.className = 'test-link' + target;
        a.style = 'position:fixed;left:200px;z-index:99999;background:white;padding:8px;top:' + top + 'px';
        document.body.append(a);
      }`, [web, blank]);
    // Each click is handed to the browser: wait for it to be asked.
    const opened = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
    const browserAsked = async (count) => {
      for (const until = Date.now() + 60000; opened().length < count && Date.now() < until;) await sleep(50);
    };
    await s.click(await s.find('.test-link'));
    await browserAsked(1);
    await s.click(await s.find('.test-link_blank'));
    await browserAsked(2);
    // A script cannot send the owner's browser anywhere (given a while to
    // show that it did not).
    assert.equal(await s.execute('return window.open(arguments[0])', [web]), null);
    await s.execute("document.querySelector('.test-link').click()");
    await sleep(500);
    await stillOwnPage(s);
    assert.deepEqual((await s.cmd('GET', '/window/handles')).length, 1);
    assert.deepEqual(opened(), [web, blank]);
    assert.deepEqual(seen, []);
    assert.deepEqual(notebookBytes(s), before);
  } finally {
    await s.close();
  }
});

test('a frame cannot call the command channel, whatever its origin', async () => {
  const s = await settled();
  try {
    const before = notebookBytes(s);
    // A frame of another origin: refused before anything is asked of the server.
    await s.execute(`const f = document.createElement('iframe');
      f.src = arguments[0]; f.id = 'foreign'; document.body.append(f);`, [`http://127.0.0.1:${port}/frame.html`]);
    await sleep(800);
    assert.deepEqual(seen, []);
    // A frame of the page's own origin reaches only the bare handler, which
    // the shell refuses: no answer, no command run.
    const inFrame = await s.executeAsync(`const done = arguments[0];
      const f = document.createElement('iframe');
      document.body.append(f);
      const w = f.contentWindow;
      const request = JSON.stringify({command: 'save_apartment', args: {apartment:
        {id: null, name: 'Framed', adults: 2, children: 0, color: 'blue', archived: false}}});
      const bridge = w.webkit.messageHandlers.tidewell;
      Promise.allSettled([bridge.postMessage(request), bridge.postMessage(['0'.repeat(32), request])])
        .then((all) => done({shell: w.__TIDEWELL_SHELL__ ?? null, all: all.map((r) => r.status + ' ' + (r.reason?.message ?? r.value))}));`);
    assert.deepEqual(inFrame, { shell: null, all: [`rejected ${REFUSAL}`, `rejected ${REFUSAL}`] });
    assert.deepEqual(notebookBytes(s), before);
    // The page's own channel outlives the engine's collections of garbage.
    await s.execute('let junk = []; for (let i = 0; i < 3e6; i++) { junk.push({i}); if (junk.length > 1e5) junk = []; }');
    await sleep(500);
    await stillOwnPage(s);
  } finally {
    await s.close();
  }
});

test('the channel takes the request text whole: a NUL and what follows count, a lone surrogate is refused', async () => {
  const s = await settled();
  try {
    const before = notebookBytes(s);
    // NULs and surrogates travel to the page as <U+XXXX> and are put back there.
    const post = (text) => s.executeAsync(`const done = arguments[1];
      const text = arguments[0].replace(/<U\\+([0-9A-F]{4})>/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
      window.webkit.messageHandlers.tidewell.postMessage(text)
        .then((t) => done('answered ' + t.slice(0, 60)), (e) => done('refused ' + e.message));`,
    [text.replace(/[\u0000\uD800-\uDFFF]/g, (c) => `<U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}>`)]);
    const load = JSON.stringify({ command: 'load_data', args: {} });
    assert.match(await post(load), /^answered \{/);
    // Text after a NUL is part of the request, so it is not a JSON text.
    const nul = await post(`${load}\u0000${JSON.stringify({ junk: 1 })}`);
    assert.match(nul, /^refused /);
    assert.doesNotMatch(nul, /answered/);
    // The name goes in raw, as a page could write it; JSON.stringify would escape it.
    const apartment = (name) => JSON.stringify({ command: 'save_apartment', args: { apartment:
      { id: null, name: 'NAME', adults: 2, children: 0, color: 'blue', archived: false } } }).replace('NAME', name);
    assert.match(await post(apartment('Harbour\u0000Loft')), /^refused /);
    for (const [text, at] of [[`${load}\uD800`, load.length], [apartment('Loft \uDC00'), apartment('Loft \uDC00').indexOf('\uDC00')],
      [apartment('\uDBFF\uDBFF\uDFFF'), apartment('\uDBFF').indexOf('\uDBFF')]]) {
      assert.equal(await post(text),
        `refused The command request is not valid Unicode: it holds an unpaired surrogate at position ${at}.`);
    }
    assert.deepEqual(notebookBytes(s), before);
    // A well-formed pair is a character like any other.
    assert.match(await post(apartment('Loft 🏖')), /^answered \d+$/);
    const data = await s.invoke('load_data');
    assert.deepEqual(data.value.apartments.map((a) => a.name), ['Loft 🏖']);
  } finally {
    await s.close();
  }
});
