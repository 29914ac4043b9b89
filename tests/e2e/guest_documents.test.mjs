// The owner's document flow in the real window: the document settings in
// both languages with a signature, a voucher and an invoice issued for a
// reservation and saved through the save panel, their text read back with
// pdftotext, a re-issued voucher (a revision is kept), a re-issued invoice
// (its stored bytes come back unchanged), a voucher e-mailed through a stub
// mail program, and a preview that stores nothing. A second window without
// any mail program shows the handler's failure, and the draft stays.
//
// The save panel is scripted (TIDEWELL_DIALOG_SCRIPT) and what it was asked
// is read from TIDEWELL_DIALOG_LOG. The mail program is a .desktop handler
// for message/rfc822 under a temporary XDG_DATA_HOME, made the default in a
// temporary XDG_CONFIG_HOME; it copies the draft it receives.
//
// With TIDEWELL_SCREENSHOTS set to a folder, the settings screen and the
// panel are written there in English and Croatian.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { controlsOf } from './controls.mjs';
import { ELEMENT, Session, tempDataHome } from './webdriver.mjs';
import { signaturePng } from '../../ui/scripts/render-documents.mjs';

const APP_ID = 'com.tidewell.notebook';
const shots = process.env.TIDEWELL_SCREENSHOTS;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const SAVED = 'PDF saved.';
const EMAIL_DONE =
  'Email file opened. Some clients open it as a message: use Edit as new, or save the PDF and attach manually. Nothing has been sent.';
const PREVIEW_DONE = 'Preview uses current settings; issued documents are unchanged. / Pregled koristi trenutačne postavke.';

let s;

const { waitUntil, press, navTo, language, control, setValue } = controlsOf(() => s);

/** Presses a document action and waits for the panel's status to become `done`. */
async function action(name, done) {
  await waitUntil("return document.querySelector('.guest-documents [role=status]') !== null");
  await s.execute("document.querySelector('.guest-documents [role=status]').textContent = ''");
  await press(name);
  const status = await waitUntil(
    "const t = document.querySelector('.guest-documents [role=status]').textContent; return t && [...document.querySelectorAll('.guest-documents button')].every((b) => !b.disabled) ? t : null",
  );
  assert.equal(status, done);
}

async function shot(name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, `${name}.png`), await s.screenshot());
}

const pdfText = (path) => execFileSync('pdftotext', ['-layout', path, '-']).toString();
const sql = (db, query) => execFileSync('sqlite3', [db, query], { maxBuffer: 64 << 20 }).toString().trim();

test('the owner saves, re-issues, e-mails and previews a voucher and an invoice', async () => {
  const home = tempDataHome();
  const work = mkdtempSync(join(tmpdir(), 'tidewell-guest-docs-'));
  const cache = join(work, 'cache');
  const config = join(work, 'config');
  const received = join(work, 'received');
  const saved = join(work, 'saved');
  for (const d of [config, received, saved, join(home, 'applications')]) mkdirSync(d, { recursive: true });
  writeFileSync(join(work, 'stub-mail.sh'), `#!/bin/sh\ncp "$1" "${received}/draft.eml"\nprintf '%s' "$1" > "${received}/path"\n`);
  chmodSync(join(work, 'stub-mail.sh'), 0o755);
  writeFileSync(
    join(home, 'applications', 'tidewell-stub-mail.desktop'),
    `[Desktop Entry]\nType=Application\nName=Stub mail\nExec=${join(work, 'stub-mail.sh')} %f\nMimeType=message/rfc822;\nNoDisplay=true\n`,
  );
  writeFileSync(join(config, 'mimeapps.list'), '[Default Applications]\nmessage/rfc822=tidewell-stub-mail.desktop\n');
  const png = Buffer.from(signaturePng(160, 48).split(',')[1], 'base64');
  writeFileSync(join(work, 'signature.png'), png);

  const at = (name) => join(saved, name);
  const script = [
    { kind: 'save', answer: at('voucher.pdf') },
    { kind: 'save', answer: at('invoice.pdf') },
    { kind: 'save', answer: at('voucher-again.pdf') },
    { kind: 'save', answer: at('invoice-again.pdf') },
    { kind: 'save', answer: at('voucher-preview.pdf') },
    { kind: 'save', answer: null },
  ];
  const log = join(work, 'dialogs.log');
  s = await Session.start({
    dataHome: home,
    env: { XDG_CACHE_HOME: cache, XDG_CONFIG_HOME: config, TIDEWELL_DIALOG_SCRIPT: JSON.stringify(script), TIDEWELL_DIALOG_LOG: log },
  });
  const db = join(home, APP_ID, 'tidewell.sqlite');
  try {
    const apartment = await s.invoke('save_apartment', {
      apartment: { id: null, name: 'Lavanda', adults: 4, children: 2, color: 'blue', archived: false },
    });
    assert.equal(apartment.ok, true, apartment.error);
    const booking = await s.invoke('save_booking', {
      booking: {
        id: null, apartmentId: apartment.value, guest: 'Marija Kovačević', email: 'marija@example.hr', phone: '+385 91 234 5678',
        country: 'Hrvatska', source: 'Direct', arrival: '2025-07-01', departure: '2025-07-05', adults: 2, children: 1,
        totalCents: 48000, depositCents: 12000, depositPaid: false, balancePaid: false, currency: 'EUR', notes: '',
        cancelled: false, pricingSnapshot: null,
      },
    });
    assert.equal(booking.ok, true, booking.error);
    const id = booking.value;
    // The page loaded its data before these were saved: load it again.
    await s.reload();

    // The settings, English and Croatian, with a signature.
    await navTo('Documents');
    await waitUntil("const b = document.querySelector('.document-settings button[type=submit]'); return b !== null && !b.disabled");
    await setValue(await control('Additional document language (English is always included)'), 'hr');
    await setValue(await control('Business name'), 'Apartmani Šimić');
    await setValue(await control('Owner name'), 'Željka Šimić');
    await setValue(await control('Property address'), 'Obala kneza Branimira 14, Zadar');
    await setValue(await control('IBAN'), 'HR1210010051863000160');
    await setValue(await control('Note in Croatian'), 'Dobrodošli! Ključ je kod susjede Đurđe.');
    await s.type((await s.find('.document-settings input[type=file]')), join(work, 'signature.png'));
    await waitUntil("const img = document.querySelector('.signature-preview img'); return img !== null && img.complete && img.naturalWidth === 160");
    await press('Save template / Spremi predložak');
    await waitUntil("return document.querySelector('.document-settings [role=status]').textContent === 'Saved / Spremljeno'");
    await s.execute("document.querySelector('.document-settings').scrollIntoView({ block: 'start' })");
    await shot('documents-settings-en');
    await language('hr');
    await waitUntil("return document.querySelector('.document-settings h2').textContent === 'Postavke potvrde rezervacije'");
    await s.execute("document.querySelector('.document-settings').scrollIntoView({ block: 'start' })");
    await shot('documents-settings-hr');
    await language('en');

    // The reservation's editor and its panel.
    await navTo('Reservations');
    await setValue({ [ELEMENT]: await s.find('select[aria-label="Arrival year"]') }, '2025');
    await press('Edit reservation for Marija Kovačević');
    await waitUntil("return document.querySelector('dialog[open] .guest-documents') !== null");
    await setValue(await control('Deposit due date / Rok uplate predujma'), '2025-06-15');
    await shot('guest-panel-en');

    await action('Save voucher PDF', SAVED);
    await action('Save invoice PDF', SAVED);
    const voucher = pdfText(at('voucher.pdf'));
    const invoice = pdfText(at('invoice.pdf'));
    const invoiceId = sql(db, "SELECT id FROM issued_documents WHERE kind='invoice'");
    const voucherId = sql(db, "SELECT id FROM issued_documents WHERE kind='voucher'");
    const year = new Date().getFullYear();
    for (const text of ['Marija Kovačević', 'Željka Šimić', 'Obala kneza Branimira 14, Zadar', '01.07.2025', '05.07.2025',
      '480.00 EUR', '120.00 EUR', '360.00 EUR', 'Dolazak', 'Lavanda', 'Ključ je kod susjede Đurđe', `${voucherId}/${year}`, '15.06.2025'])
      assert.ok(voucher.includes(text), `voucher shows ${text}:\n${voucher}`);
    for (const text of ['Marija Kovačević', 'Željka Šimić', 'Apartmani Šimić', 'RAČUN', '01.07.2025', '05.07.2025', '480.00 EUR',
      `${invoiceId}/${year}`])
      assert.ok(invoice.includes(text), `invoice shows ${text}:\n${invoice}`);
    const storedInvoice = sql(db, "SELECT hex(bytes) FROM issued_documents WHERE kind='invoice'");
    assert.equal(readFileSync(at('invoice.pdf')).toString('hex').toUpperCase(), storedInvoice);
    assert.equal(sql(db, 'SELECT count(*) FROM voucher_revisions'), '0');

    // Re-issued: the voucher keeps its earlier version; the invoice is final.
    await action('Save voucher PDF', SAVED);
    assert.equal(sql(db, 'SELECT count(*) FROM voucher_revisions'), '1');
    assert.equal(
      sql(db, 'SELECT hex(bytes) FROM voucher_revisions'),
      readFileSync(at('voucher.pdf')).toString('hex').toUpperCase(),
    );
    await action('Save invoice PDF', SAVED);
    assert.ok(readFileSync(at('invoice-again.pdf')).equals(readFileSync(at('invoice.pdf'))));
    assert.equal(sql(db, "SELECT hex(bytes) FROM issued_documents WHERE kind='invoice'"), storedInvoice);

    // E-mailed: the stub mail program receives the draft from the cache folder.
    await action('Email voucher', EMAIL_DONE);
    // The stub writes the path last, in one write: a file with text in it
    // means the draft's copy is whole.
    const written = () => existsSync(join(received, 'path')) && readFileSync(join(received, 'path')).length > 0;
    const deadline = Date.now() + 60000;
    while (!written() && Date.now() < deadline) await sleep(50);
    const draftPath = readFileSync(join(received, 'path')).toString();
    assert.match(draftPath, new RegExp(`^${join(cache, APP_ID)}/draft-\\d{18,}\\.eml$`));
    const draft = readFileSync(join(received, 'draft.eml'));
    assert.ok(draft.equals(readFileSync(draftPath)), 'the draft stays in the cache folder');
    const storedVoucher = Buffer.from(sql(db, "SELECT hex(bytes) FROM issued_documents WHERE kind='voucher'"), 'hex');
    const base64 = storedVoucher.toString('base64').match(/.{1,76}/g).join('\r\n');
    const expected =
      'To: marija@example.hr\r\nSubject: Tidewell document\r\nX-Unsent: 1\r\nMIME-Version: 1.0\r\n' +
      'Content-Type: multipart/mixed; boundary=TidewellAttachment\r\n\r\n--TidewellAttachment\r\n' +
      'Content-Type: text/plain; charset=UTF-8\r\n\r\n\r\n--TidewellAttachment\r\nContent-Type: application/pdf\r\n' +
      `Content-Disposition: attachment; filename="voucher-${id}.pdf"\r\nContent-Transfer-Encoding: base64\r\n\r\n` +
      `${base64}\r\n--TidewellAttachment--\r\n`;
    assert.ok(draft.equals(Buffer.from(expected, 'latin1')), 'the draft is byte for byte the message');
    assert.equal(sql(db, 'SELECT count(*) FROM voucher_revisions'), '2', 'e-mailing re-issues the voucher');

    // A preview stores nothing; a cancelled panel says so.
    const before = sql(db, 'SELECT id, kind, hex(sha3(bytes)), snapshot FROM issued_documents ORDER BY id') +
      sql(db, 'SELECT count(*) FROM voucher_revisions');
    await action('Preview current voucher / Pregled potvrde', PREVIEW_DONE);
    const preview = pdfText(at('voucher-preview.pdf'));
    assert.ok(preview.includes('DRAFT / NACRT') && preview.includes('Marija Kovačević'), preview);
    await action('Preview current invoice / Pregled računa', PREVIEW_DONE);
    const after = sql(db, 'SELECT id, kind, hex(sha3(bytes)), snapshot FROM issued_documents ORDER BY id') +
      sql(db, 'SELECT count(*) FROM voucher_revisions');
    assert.equal(after, before);

    await language('hr');
    await waitUntil("return [...document.querySelectorAll('.guest-documents button')].some((b) => b.textContent === 'Spremi potvrdu PDF')");
    await shot('guest-panel-hr');

    // What the panel was asked: no title, the suggested name, one PDF filter.
    const asked = readFileSync(log, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    const filter = { name: 'PDF', extension: 'pdf' };
    assert.deepEqual(asked, [
      `voucher-${id}.pdf`, `invoice-${id}.pdf`, `voucher-${id}.pdf`, `invoice-${id}.pdf`, 'voucher-preview.pdf', 'invoice-preview.pdf',
    ].map((suggestedName) => ({ kind: 'save', title: '', suggestedName, filter })));
    assert.deepEqual(readdirSync(saved).sort(),
      ['invoice-again.pdf', 'invoice.pdf', 'voucher-again.pdf', 'voucher-preview.pdf', 'voucher.pdf']);
  } finally {
    await s.close();
    rmSync(work, { recursive: true, force: true });
  }
});

test('without a mail program the e-mail fails with the handler\'s words and the draft stays; a panel not scripted fails at once', async () => {
  const work = mkdtempSync(join(tmpdir(), 'tidewell-no-mail-'));
  const cache = join(work, 'cache');
  const empty = join(work, 'empty');
  mkdirSync(empty);
  // No handler for message/rfc822 in the fresh data and configuration
  // folders, nor in the system's.
  s = await Session.start({ env: { XDG_CACHE_HOME: cache, XDG_CONFIG_HOME: empty, TIDEWELL_DIALOG_SCRIPT: '[]' } });
  try {
    const r = await s.invoke('email_pdf', { bytes: [37, 80, 68, 70], filename: 'voucher-1.pdf', email: '' });
    assert.equal(r.ok, false);
    assert.match(r.error, /^Could not open an email application: ./);
    const drafts = readdirSync(join(cache, APP_ID));
    assert.equal(drafts.length, 1);
    assert.match(drafts[0], /^draft-\d+\.eml$/);
    assert.ok(readFileSync(join(cache, APP_ID, drafts[0]), 'latin1').startsWith('To: \r\n'));

    assert.deepEqual(await s.invoke('export_pdf', { bytes: [37, 80, 68], filename: 'a.pdf' }), { ok: false, error: 'Invalid PDF' });
    assert.deepEqual(await s.invoke('export_pdf', { bytes: [37, 80, 68, 70], filename: 'a.pdf' }), {
      ok: false,
      error: 'No scripted answer is left for the save dialog.',
    });
    assert.equal((await s.invoke('load_data')).ok, true, 'the window still answers');
  } finally {
    await s.close();
    rmSync(work, { recursive: true, force: true });
  }
});
