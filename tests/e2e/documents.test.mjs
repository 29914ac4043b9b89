// The Documents screen in the real window: the settings load with their
// defaults, a PNG signature is read and shown under the window's security
// policy (a data: image, no blob: address), a file whose bytes are not the
// image its name claims is refused, and a save stores the whole object.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitUntil } from './controls.mjs';
import { Session, tempDataHome } from './webdriver.mjs';
import { signaturePng } from '../../ui/scripts/render-documents.mjs';

const APP_ID = 'com.tidewell.notebook';
const setValue = (s, selector, value) =>
  s.execute(
    `const el = document.querySelector(arguments[0]);
     const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
     el.dispatchEvent(new Event('input', { bubbles: true }));`,
    [selector, value],
  );

const status = (s) => s.execute("return document.querySelector('.document-settings [role=status]').textContent");

test('the Documents screen loads its defaults, takes a PNG signature, refuses a mislabelled one and saves the whole settings', async () => {
  const home = tempDataHome();
  const files = mkdtempSync(join(tmpdir(), 'tidewell-signature-'));
  const png = Buffer.from(signaturePng(120, 40).split(',')[1], 'base64');
  writeFileSync(join(files, 'signature.png'), png);
  writeFileSync(join(files, 'photo.png'), Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46]));
  const s = await Session.start({ dataHome: home });
  try {
    const nav = await waitUntil(s, "return [...document.querySelectorAll('nav .nav-item')].find((b) => b.querySelector('.nav-label').textContent === 'Documents') ?? null");
    await s.click(Object.values(nav)[0]);
    await waitUntil(s, "const b = document.querySelector('.document-settings button[type=submit]'); return b !== null && !b.disabled");
    const terms = await s.execute("return [...document.querySelectorAll('.document-settings textarea')].map((t) => t.value)");
    assert.deepEqual(terms, [
      '',
      'The advance payment of {{advanceAmount}} must be received by {{advanceDueDate}} to confirm the reservation. The remaining balance of {{remainingBalance}} is payable on arrival.',
    ]);

    const inputs = await s.execute("return [...document.querySelectorAll('.document-settings .form-row input')].map((i) => i.parentElement.firstChild.textContent)");
    assert.equal(inputs.length, 12);
    await setValue(s, `.document-settings .form-row label:nth-child(${inputs.indexOf('Owner name') + 1}) input`, 'Željka Šimić');
    await setValue(s, `.document-settings .form-row label:nth-child(${inputs.indexOf('Property address') + 1}) input`, 'Obala 14, Zadar');

    const picker = await s.find('.document-settings input[type=file]');
    await s.type(picker, join(files, 'photo.png'));
    await waitUntil(s, "return document.querySelector('.document-settings [role=status]').textContent === 'Invalid image.'");
    assert.equal(await s.execute("return document.querySelector('.signature-preview')"), null);

    await s.type(picker, join(files, 'signature.png'));
    await waitUntil(s, "const img = document.querySelector('.signature-preview img'); return img !== null && img.complete && img.naturalWidth === 120");

    await s.click(await s.find('.document-settings button[type=submit]'));
    await waitUntil(s, "return document.querySelector('.document-settings [role=status]').textContent === 'Saved / Spremljeno'");
    assert.equal(await status(s), 'Saved / Spremljeno');
  } finally {
    await s.close({ keepData: true });
  }
  try {
    const value = execFileSync('sqlite3', [join(home, APP_ID, 'tidewell.sqlite'), 'SELECT value FROM document_settings WHERE id=1']).toString();
    const stored = JSON.parse(value);
    assert.equal(stored['Owner name'], 'Željka Šimić');
    assert.equal(stored['Property address'], 'Obala 14, Zadar');
    assert.equal(stored.additionalLanguage, '');
    assert.ok(stored.signature.startsWith('data:image/png;base64,'));
    assert.deepEqual(Buffer.from(stored.signature.split(',')[1], 'base64'), png);
  } finally {
    rmSync(home, { recursive: true, force: true });
    rmSync(files, { recursive: true, force: true });
  }
});
