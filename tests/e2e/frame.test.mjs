// The interface frame in the real window: its script runs under the window's
// security policy, the language choice survives a restart, the native dialog
// closes on Escape only through the page, a focus reload waits while a dialog
// is open, and a failed load can be retried.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { waitUntil } from './controls.mjs';
import { Session, tempDataHome } from './webdriver.mjs';

const APP_ID = 'com.tidewell.notebook';
const ESCAPE = '\uE00C';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('the language chosen in the top bar is the language after a restart', async () => {
  const home = tempDataHome();
  let s = await Session.start({ dataHome: home });
  try {
    await s.waitFor('.language-select');
    assert.equal(await s.execute('return document.documentElement.lang'), 'en');
    await s.execute(`const select = document.querySelector('.language-select');
      select.value = 'hr';
      select.dispatchEvent(new Event('change', { bubbles: true }));`);
    await waitUntil(s, "return document.querySelector('nav[aria-label=\"Main navigation\"] button').textContent === 'Kalendar'");
    assert.equal(await s.execute('return document.documentElement.lang'), 'hr');
  } finally {
    await s.close({ keepData: true });
  }
  s = await Session.start({ dataHome: home });
  try {
    await s.waitFor('.language-select');
    assert.equal(await s.execute('return document.documentElement.lang'), 'hr');
    assert.equal(await s.execute("return document.querySelector('.language-select').value"), 'hr');
    assert.equal(await s.text(await s.find('.breadcrumb span')), 'Vaš radni prostor');
  } finally {
    await s.close();
  }
});

test('Escape closes an idle dialog through the page, and the frame stays usable', async () => {
  const s = await Session.start();
  try {
    await s.click(await s.waitFor('.about-button'));
    await s.waitFor('dialog[open]');
    assert.equal(await s.execute("return document.querySelector('dialog h2').textContent"), 'Your local booking notebook');
    await s.keys(ESCAPE);
    await waitUntil(s, "return document.querySelector('dialog') === null");
    await s.click(await s.find('.about-button'));
    await s.waitFor('dialog[open]');
    await s.click(await s.find('dialog .icon-button'));
    await waitUntil(s, "return document.querySelector('dialog') === null");
  } finally {
    await s.close();
  }
});

// The cases below need the data commands; until the command table serves
// load_data they are skipped with that reason.
async function startWithData(t) {
  const s = await Session.start();
  const probe = await s.invoke('load_data');
  if (!probe.ok && probe.error === 'Command load_data not found') {
    await s.close();
    t.skip('load_data is not in the command table yet');
    return null;
  }
  assert.equal(probe.ok, true, probe.error);
  return s;
}

const focusWindow = (s) => s.execute("window.dispatchEvent(new Event('focus'))");
const shown = (s, text) => s.execute('return document.body.innerText.includes(arguments[0])', [text]);

// True while another connection keeps even readers out of the file.
function locked(file) {
  try {
    execFileSync('sqlite3', ['-cmd', '.timeout 0', file, 'SELECT count(*) FROM sqlite_master'], { stdio: 'pipe' });
    return false;
  } catch (e) {
    return /locked/.test(String(e.stderr));
  }
}

async function sqliteLock(file) {
  // A second connection that holds the database's write lock until released;
  // answers once the lock is really held.
  const p = spawn('sqlite3', [file], { stdio: ['pipe', 'ignore', 'ignore'] });
  p.stdin.write('BEGIN EXCLUSIVE;\nSELECT 1;\n');
  for (let i = 0; !locked(file); i++) {
    if (i > 200) throw new Error('the test could not take the database lock');
    await sleep(25);
  }
  return async () => {
    p.stdin.end('COMMIT;\n');
    await new Promise((r) => p.once('exit', r));
  };
}

test('coming back to the window reloads the data, but not while a dialog is open', async (t) => {
  const s = await startWithData(t);
  if (!s) return;
  try {
    const file = join(s.dataHome, APP_ID, 'tidewell.sqlite');
    await s.waitFor('.calendar-panel, .error-state');
    await s.click(await s.find('nav[aria-label="Main navigation"] button:nth-child(3)'));
    await s.click(await s.find('.about-button'));
    await s.waitFor('dialog[open]');
    execFileSync('sqlite3', [file, "INSERT INTO apartments(name,adults,children,color) VALUES('Harbour Loft',2,0,'blue')"]);
    await focusWindow(s);
    await sleep(500);
    await s.keys(ESCAPE);
    await waitUntil(s, "return document.querySelector('dialog') === null");
    await sleep(300);
    assert.equal(await shown(s, 'Harbour Loft'), false, 'no reload while the dialog was open');
    await focusWindow(s);
    await waitUntil(s, "return document.body.innerText.includes('Harbour Loft')");
  } finally {
    await s.close();
  }
});

test('a failed load shows the error panel with the message, and Try again recovers', async (t) => {
  const s = await startWithData(t);
  if (!s) return;
  try {
    const file = join(s.dataHome, APP_ID, 'tidewell.sqlite');
    await s.waitFor('.calendar-panel');
    const release = await sqliteLock(file);
    await focusWindow(s);
    const panel = await s.waitFor('.error-state', 60000);
    const text = await s.text(panel);
    assert.match(text, /We couldn’t open your workspace/);
    assert.match(text, /database is locked/);
    await release();
    await s.click(await s.find('.error-state button'));
    await waitUntil(s, "return document.querySelector('.error-state') === null && document.querySelector('.calendar-panel') !== null");
  } finally {
    await s.close();
  }
});
