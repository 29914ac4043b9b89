// The real window: first start, refused databases, the data folder blocked by
// a file, and the command table's own answers over the bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Session, tempDataHome } from './webdriver.mjs';

const APP_ID = 'com.tidewell.notebook';

function sqlite(file, sql) {
  return execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();
}

test('a first start creates the data folder and a version-5 database', async () => {
  const s = await Session.start();
  try {
    const file = join(s.dataHome, APP_ID, 'tidewell.sqlite');
    assert.ok(existsSync(file));
    assert.equal(sqlite(file, 'PRAGMA user_version'), '5');
    assert.equal(await s.execute('return window.__TIDEWELL_SHELL__ === true'), true);
    const r = await s.invoke('load_data');
    assert.equal(r.ok, true, r.error);
    assert.deepEqual(r.value.apartments, []);
    assert.equal(r.value.databasePath, file);
  } finally {
    await s.close();
  }
});

test('a database written by a newer version opens the window and load_data answers the open error', async () => {
  const home = tempDataHome();
  const folder = join(home, APP_ID);
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'tidewell.sqlite');
  sqlite(file, 'CREATE TABLE t(x); PRAGMA user_version=6;');
  const before = readFileSync(file);
  const s = await Session.start({ dataHome: home });
  try {
    const r = await s.invoke('load_data');
    assert.deepEqual(r, {
      ok: false,
      error: 'Could not open local data: This database needs a newer version of Tidewell. No changes were made. Your existing files have been preserved.',
    });
    assert.deepEqual(readFileSync(file), before);
  } finally {
    await s.close();
  }
});

test('a plain file where the data folder should be gives the system error inside the same template', async () => {
  const home = tempDataHome();
  writeFileSync(join(home, APP_ID), 'not a folder');
  const s = await Session.start({ dataHome: home });
  try {
    for (const command of ['load_data', 'pricing_load']) {
      const r = await s.invoke(command);
      assert.equal(r.ok, false);
      assert.match(r.error, /^Could not open local data: .+ Your existing files have been preserved\.$/);
      assert.match(r.error, /File exists|Not a directory/);
    }
  } finally {
    await s.close();
  }
});

test('unknown commands and wrongly typed arguments are answered with the exact texts and change nothing', async () => {
  const s = await Session.start();
  try {
    const file = join(s.dataHome, APP_ID, 'tidewell.sqlite');
    const before = sqlite(file, '.dump');
    assert.deepEqual(await s.invoke('load'), { ok: false, error: 'Command load not found' });
    const wrong = await s.invoke('pricing_delete', { id: '1' });
    assert.equal(wrong.ok, false);
    assert.match(wrong.error, /^invalid args `id` for command `pricing_delete`: invalid type: string "1", expected /);
    assert.deepEqual(await s.invoke('save_booking', {}), {
      ok: false,
      error: 'invalid args `booking` for command `save_booking`: command save_booking missing required key booking',
    });
    const huge = await s.invoke('pricing_quote', { apartmentId: 1, arrival: 'x'.repeat(10_000_000), departure: '2026-01-02' });
    assert.equal(huge.ok, false);
    const deep = await s.executeAsync(
      `const done = arguments[0];
       const text = '{"command":"save_apartment","args":{"apartment":' + '['.repeat(100000) + ']'.repeat(100000) + '}}';
       window.webkit.messageHandlers.tidewell.postMessage(text).then(() => done('resolved'), e => done(e.message));`,
    );
    assert.notEqual(deep, 'resolved');
    assert.equal(sqlite(file, '.dump'), before);
    assert.equal((await s.invoke('load_data')).ok, true, 'the window is still alive');
  } finally {
    await s.close();
  }
});

test('the window opens at 1320 x 860 titled Tidewell and the page runs under its security policy', async () => {
  const s = await Session.start();
  try {
    const rect = await s.cmd('GET', '/window/rect');
    assert.equal(rect.width, 1320);
    assert.equal(rect.height, 860);
    assert.equal(await s.cmd('GET', '/title'), 'Tidewell');
    const checks = await s.executeAsync(`
      const done = arguments[0];
      const results = {};
      const img = (src) => new Promise((ok) => { const i = new Image(); i.onload = () => ok('loaded'); i.onerror = () => ok('refused'); i.src = src; });
      results.dataImage = await img('data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7');
      results.remoteImage = await img('https://example.com/x.png');
      try { await fetch('https://example.com/'); results.fetch = 'allowed'; } catch { results.fetch = 'refused'; }
      try { eval('1'); results.eval = 'allowed'; } catch { results.eval = 'refused'; }
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.append(s);
      results.inlineScript = window.__inlineRan ? 'ran' : 'refused';
      done(results);`);
    assert.deepEqual(checks, {
      dataImage: 'loaded', remoteImage: 'refused', fetch: 'refused', eval: 'refused', inlineScript: 'refused',
    });
  } finally {
    await s.close();
  }
});

test('the page cannot resize its window', async () => {
  const s = await Session.start();
  try {
    await s.execute('window.resizeTo(400, 300); window.moveTo(500, 500);');
    await new Promise((r) => setTimeout(r, 300));
    const rect = await s.cmd('GET', '/window/rect');
    assert.equal(rect.width, 1320);
    assert.equal(rect.height, 860);
    assert.equal((await s.invoke('load_data')).ok, true);
  } finally {
    await s.close();
  }
});
