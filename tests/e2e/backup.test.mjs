// Backups in the real window: a manual backup saved through the scripted
// save panel, a reservation added after it, the backup restored (the
// reservation is gone, a safety archive lies beside the database and the
// calendar shows the restored data without a restart), a damaged folder
// refused with its message before any confirmation, an automatic folder
// chosen (a backup appears at once, none is repeated after a restart within
// the day) and an unavailable automatic folder shown as the error line; and
// backup folders whose files are a FIFO or a link to /dev/zero, refused at
// once while the window stays usable.
//
// The panels and the confirmation are scripted (TIDEWELL_DIALOG_SCRIPT) and
// what was asked is read from TIDEWELL_DIALOG_LOG. With TIDEWELL_SCREENSHOTS
// set to a folder, the screen is written there in English and Croatian.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, unlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { controlsOf } from './controls.mjs';
import { BINARY, Session, tempDataHome } from './webdriver.mjs';

const APP_ID = 'com.tidewell.notebook';
const shots = process.env.TIDEWELL_SCREENSHOTS;
let s;

const { waitUntil, press, navTo, language } = controlsOf(() => s);

/** Presses a manual action and answers the message line it brought, once the
 *  screen is no longer working. The lines shown before are marked first, so
 *  an earlier message is never taken for this one. */
async function manual(name) {
  await s.execute("document.querySelectorAll('section.panel p[role=status]').forEach((p) => { p.tidewellEarlier = true; })");
  await press(name);
  return waitUntil(
    `const panel = document.querySelector('section.panel');
     if (!panel || panel.getAttribute('aria-busy') === 'true') return null;
     const lines = [...panel.querySelectorAll('p[role=status]')];
     const last = lines[lines.length - 1];
     return last && !last.tidewellEarlier ? last.textContent : null;`,
  );
}

async function shot(name) {
  if (!shots) return;
  await s.execute("document.querySelector('section.panel').scrollIntoView({ block: 'start' })");
  writeFileSync(join(shots, `${name}.png`), await s.screenshot());
}

const sql = (db, query) => execFileSync('sqlite3', [db, query]).toString().trim();
const iso = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const autoFiles = (folder) => readdirSync(folder).filter((n) => /^Tidewell-auto-\d+\.zip$/.test(n));

function booking(apartmentId, guest, arrivalOffset) {
  // Stays in the current month, so the calendar shows them.
  const now = new Date();
  const day = Math.min(now.getDate(), 20);
  const arrival = new Date(now.getFullYear(), now.getMonth(), day + arrivalOffset);
  const departure = new Date(now.getFullYear(), now.getMonth(), day + arrivalOffset + 2);
  return {
    id: null, apartmentId, guest, email: '', phone: '', country: 'Hrvatska', source: 'Direct', arrival: iso(arrival),
    departure: iso(departure), adults: 2, children: 0, totalCents: 30000, depositCents: 9000, depositPaid: false,
    balancePaid: false, currency: 'EUR', notes: '', cancelled: false, pricingSnapshot: null,
  };
}

test('the owner saves a backup, restores it, is refused a damaged one and chooses an automatic folder', async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  const home = tempDataHome();
  const work = mkdtempSync(join(tmpdir(), 'tidewell-backup-'));
  const zip = join(work, 'saved', 'Tidewell-backup.zip');
  const extracted = join(work, 'extracted');
  const damaged = join(work, 'damaged');
  const auto = join(work, 'auto');
  for (const d of [dirname(zip), auto]) mkdirSync(d, { recursive: true });
  const script = [
    { kind: 'save', answer: zip },
    { kind: 'folder', answer: extracted },
    { kind: 'confirm', answer: true },
    { kind: 'folder', answer: damaged },
    { kind: 'folder', answer: auto },
  ];
  const log = join(work, 'dialogs.log');
  const env = { TIDEWELL_DIALOG_SCRIPT: JSON.stringify(script), TIDEWELL_DIALOG_LOG: log };
  s = await Session.start({ dataHome: home, env });
  const db = join(home, APP_ID, 'tidewell.sqlite');
  try {
    const apartment = await s.invoke('save_apartment', {
      apartment: { id: null, name: 'Lavanda', adults: 4, children: 2, color: 'blue', archived: false },
    });
    assert.equal(apartment.ok, true, apartment.error);
    const first = await s.invoke('save_booking', { booking: booking(apartment.value, 'Marija Kovačević', 0) });
    assert.equal(first.ok, true, first.error);
    await s.reload();

    // A first screenshot right after the reload has been seen to stall the
    // driver; one of the calendar comes first.
    if (shots) writeFileSync(join(shots, 'backup-calendar-before.png'), await s.screenshot());
    await navTo('Backup & Restore');
    await waitUntil("return document.querySelector('section.panel h2')?.textContent === 'Back up all your data'");
    await shot('backup-panel-en');

    // Save a backup, then add a reservation.
    assert.equal(await manual('Save ZIP backup'), `Backup saved: ${zip}`);
    execFileSync('unzip', ['-q', zip, '-d', extracted]);
    execFileSync('unzip', ['-q', zip, '-d', damaged]);
    const second = await s.invoke('save_booking', { booking: booking(apartment.value, 'Ivo Perić', 4) });
    assert.equal(second.ok, true, second.error);
    await s.reload();
    await navTo('Calendar');
    await waitUntil("return document.body.innerText.includes('Ivo Perić')");
    await navTo('Backup & Restore');

    // Restore it: the reservation is gone, the safety archive lies beside the database.
    const restored = await manual('Select restore folder');
    const prefix = 'Data restored. Safety backup of previous data: ';
    assert.ok(restored.startsWith(prefix), restored);
    const safety = restored.slice(prefix.length);
    assert.equal(dirname(safety), dirname(db));
    assert.match(safety, /\/before-restore-\d{19}\.zip$/);
    assert.ok(existsSync(safety));
    assert.equal(sql(db, 'SELECT group_concat(guest) FROM bookings'), 'Marija Kovačević');
    await navTo('Calendar');
    await waitUntil("return document.body.innerText.includes('Marija Kovačević') && !document.body.innerText.includes('Ivo Perić')");
    await navTo('Backup & Restore');

    // A damaged folder: the exact message, no confirmation, nothing changed.
    appendFileSync(join(damaged, 'bookings.csv'), 'x');
    const before = readFileSync(db);
    assert.equal(await manual('Select restore folder'), 'Backup file is missing, changed or damaged: bookings.csv');
    assert.deepEqual(readFileSync(db), before);
    assert.equal(readdirSync(dirname(db)).filter((n) => n.startsWith('before-restore-')).length, 1);

    // An automatic folder: the first backup is written at once.
    await press('Choose folder');
    await waitUntil("return document.body.innerText.includes('Folder: ' + arguments[0]) && document.body.innerText.includes('Last saved backup: ')", [auto]);
    await waitUntil("return [...document.querySelectorAll('section.panel button')].every((b) => !b.disabled)");
    assert.equal(autoFiles(auto).length, 1);

    const asked = readFileSync(log, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(asked.map((a) => a.kind), ['save', 'folder', 'confirm', 'folder', 'folder']);
    assert.equal(asked[0].suggestedName, 'Tidewell-backup.zip');
    assert.deepEqual(asked[0].filter, { name: 'ZIP', extension: 'zip' });
    assert.equal(asked[2].title, 'Tidewell');
    assert.equal(
      asked[2].message,
      'Replace ALL current data with this backup? A safety ZIP will be saved first. / Zamijeniti SVE podatke ovom kopijom? Najprije će se spremiti sigurnosni ZIP.',
    );
  } finally {
    await s.close({ keepData: true });
  }

  // A restart within the day repeats nothing; an unavailable folder shows its error line.
  s = await Session.start({ dataHome: home, env: { TIDEWELL_DIALOG_LOG: log } });
  try {
    await navTo('Backup & Restore');
    await waitUntil("return document.body.innerText.includes('Folder: ' + arguments[0])", [auto]);
    // The start-up check has decided by now; a backup it began would keep
    // the buttons disabled until its file is written.
    await waitUntil("return [...document.querySelectorAll('section.panel button')].every((b) => !b.disabled)");
    assert.equal(autoFiles(auto).length, 1);
    rmSync(auto, { recursive: true });
    await press('Back up now');
    const alert = await waitUntil("return document.querySelector('section.panel [role=alert]')?.textContent ?? null");
    assert.equal(alert, 'Automatic backup failed: The automatic backup folder is unavailable.');
    await language('hr');
    await waitUntil("return document.querySelector('section.panel h2')?.textContent === 'Sigurnosna kopija svih podataka'");
    await shot('backup-panel-hr');
  } finally {
    await s.close();
    rmSync(work, { recursive: true, force: true });
  }
});

test('a backup folder whose files are not files is refused at once and the window stays usable', async () => {
  const home = tempDataHome();
  const work = mkdtempSync(join(tmpdir(), 'tidewell-backup-'));
  const fifo = join(work, 'fifo');
  const endless = join(work, 'endless');
  const script = [{ kind: 'folder', answer: fifo }, { kind: 'folder', answer: endless }];
  const log = join(work, 'dialogs.log');
  s = await Session.start({ dataHome: home, env: { TIDEWELL_DIALOG_SCRIPT: JSON.stringify(script), TIDEWELL_DIALOG_LOG: log } });
  const db = join(home, APP_ID, 'tidewell.sqlite');
  try {
    const apartment = await s.invoke('save_apartment', {
      apartment: { id: null, name: 'Lavanda', adults: 4, children: 2, color: 'blue', archived: false },
    });
    assert.equal(apartment.ok, true, apartment.error);
    // A true backup of this notebook, made by the assistant face beside the window.
    const zip = join(work, 'backup.zip');
    const answer = execFileSync(BINARY, ['--assistant', '--database', db], {
      input: JSON.stringify({ action: 'export_backup', path: zip }),
    }).toString();
    assert.equal(JSON.parse(answer).ok, true, answer);
    // Its manifest a FIFO nobody writes; its reservations a link to /dev/zero.
    mkdirSync(fifo);
    execFileSync('mkfifo', [join(fifo, 'manifest.json')]);
    execFileSync('unzip', ['-q', zip, '-d', endless]);
    unlinkSync(join(endless, 'bookings.csv'));
    symlinkSync('/dev/zero', join(endless, 'bookings.csv'));

    await navTo('Backup & Restore');
    // The refusal is found by its text among the page's status and alert lines.
    async function refused(expected) {
      await s.execute("document.querySelectorAll('[role=status], [role=alert]').forEach((p) => { p.tidewellEarlier = true; })");
      await press('Select restore folder');
      return waitUntil(
        `return [...document.querySelectorAll('[role=status], [role=alert]')]
           .find((p) => !p.tidewellEarlier && p.textContent.includes(arguments[0]))?.textContent.trim() ?? null`,
        [expected],
      );
    }
    assert.equal(await refused('Could not read manifest.json: Not a regular file'), 'Could not read manifest.json: Not a regular file');
    assert.equal(await refused('Could not read bookings.csv: Not a regular file'), 'Could not read bookings.csv: Not a regular file');

    // The lock is free and the page answers: the restore button is back, data
    // commands answer, a save goes through and the other screens draw.
    await waitUntil("return [...document.querySelectorAll('button')].some((b) => !b.disabled && b.textContent.trim() === 'Select restore folder')");
    const loaded = await s.invoke('load_data');
    assert.equal(loaded.ok, true, loaded.error);
    const saved = await s.invoke('save_apartment', {
      apartment: { id: null, name: 'Ruža', adults: 2, children: 0, color: 'sage', archived: false },
    });
    assert.equal(saved.ok, true, saved.error);
    await navTo('Calendar');
    assert.equal(sql(db, 'SELECT group_concat(name) FROM (SELECT name FROM apartments ORDER BY id)'), 'Lavanda,Ruža');
    assert.equal(readdirSync(dirname(db)).filter((n) => n.startsWith('before-restore-')).length, 0);
    const asked = readFileSync(log, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(asked.map((a) => a.kind), ['folder', 'folder']);
  } finally {
    await s.close();
    rmSync(work, { recursive: true, force: true });
  }
});
