// Backups in the real window on a notebook of 20,000 reservations, with the
// panels and the confirmation answered by the scripted dialogs:
//
//   backup_export_ms         click on "Save ZIP backup" → the "Backup saved"
//                            message (the archive built, written and synced;
//                            median of 5)
//   restore_ms               click on "Select restore folder" → the "Data
//                            restored" message: both validations, the safety
//                            archive, the copy and the reload (median of 3;
//                            the scripted folder and box answer at once)
//   auto_backup_ui_block_ms  the longest stall of the window's main thread
//                            while an automatic backup runs there, seen as
//                            the longest round trip of a trivial driver
//                            command (the driver is served on that thread),
//                            less the median idle round trip (median of 3)
//
// A figure that fails is reported and the others are still measured.
//
// Usage: node bench/ui/backup.mjs (under an X server; TIDEWELL_BINARY names the build)
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session, tempDataHome } from '../../tests/e2e/webdriver.mjs';
import { APP_ID, fileExists, measureFigure, median, pageLoaded, reservationsSql, sleep } from './lib/figures.mjs';

const RESERVATIONS = 20000;
const EXPORTS = 5;
const RESTORES = 3;
const AUTOS = 3;

// Clicks the button named arguments[0] and answers {ms} until the panel's
// last status line starts with arguments[1] and the screen is no longer
// working, or {error} when the button is not there to click.
const CLICK_UNTIL = `
  const [name, prefix, done] = arguments;
  const panel = document.querySelector('section.panel');
  const button = panel && [...panel.querySelectorAll('button')].find((b) => !b.disabled && b.textContent.trim() === name);
  if (!button) return done({ error: 'no enabled button ' + name });
  const finished = () => {
    if (panel.getAttribute('aria-busy') === 'true') return false;
    const lines = [...panel.querySelectorAll('p[role=status]')];
    return lines.length > 0 && lines[lines.length - 1].textContent.startsWith(prefix);
  };
  const t0 = performance.now();
  const observer = new MutationObserver(() => {
    if (!finished()) return;
    observer.disconnect();
    done({ ms: performance.now() - t0 });
  });
  observer.observe(panel, { subtree: true, childList: true, characterData: true, attributes: true });
  button.click();`;

/** Waits for the backup panel's enabled button `name`, clicks it and
 *  answers the milliseconds until the status line starting with `prefix`. */
async function clickUntil(s, name, prefix) {
  await s.waitUntil(
    "return [...document.querySelectorAll('section.panel button')].some((b) => !b.disabled && b.textContent.trim() === arguments[0])",
    [name],
    60000,
    `the enabled button ${name}`,
  );
  const r = await s.executeAsync(CLICK_UNTIL, [name, prefix]);
  if (r.error) throw new Error(r.error);
  return r.ms;
}

/** The finished files in `folder` (not those still being written). */
const finishedFiles = (folder) => readdirSync(folder).filter((f) => !f.endsWith('.partial'));

async function main() {
  const home = tempDataHome();
  const work = mkdtempSync(join(tmpdir(), 'tidewell-bench-backup-'));
  const extracted = join(work, 'extracted');
  const auto = join(work, 'auto');
  mkdirSync(auto);
  const script = [];
  for (let i = 0; i < EXPORTS; i++) script.push({ kind: 'save', answer: join(work, `export-${i}.zip`) });
  for (let i = 0; i < RESTORES; i++) script.push({ kind: 'folder', answer: extracted }, { kind: 'confirm', answer: true });
  script.push({ kind: 'folder', answer: auto });
  const s = await Session.start({ dataHome: home, env: { TIDEWELL_DIALOG_SCRIPT: JSON.stringify(script) } });
  try {
    // A backup or restore on a slow machine may outlast the driver's default
    // limit on a script.
    await s.cmd('POST', '/timeouts', { script: 600000 });
    // The page's first load means the database is created; the reservations
    // are then written in, and the page reloaded to show them.
    await pageLoaded(s);
    const db = join(home, APP_ID, 'tidewell.sqlite');
    await fileExists(db);
    execFileSync('sqlite3', [db], { input: reservationsSql(RESERVATIONS) });
    await s.reload(120000);
    await pageLoaded(s);
    const nav = await s.waitUntil(
      "return [...document.querySelectorAll('nav .nav-item')].find((b) => b.querySelector('.nav-label').textContent === 'Backup & Restore') ?? null",
      [],
      60000,
      'the Backup & Restore item',
    );
    await s.click(Object.values(nav)[0]);

    await measureFigure('backup_export_ms', 'ms', async () => {
      const exports = [];
      for (let i = 0; i < EXPORTS; i++) {
        exports.push(await clickUntil(s, 'Save ZIP backup', 'Backup saved: '));
        await fileExists(join(work, `export-${i}.zip`));
      }
      return median(exports);
    }, 1);

    await measureFigure('restore_ms', 'ms', async () => {
      execFileSync('unzip', ['-q', join(work, 'export-0.zip'), '-d', extracted]);
      const restores = [];
      for (let i = 0; i < RESTORES; i++) restores.push(await clickUntil(s, 'Select restore folder', 'Data restored. '));
      return median(restores);
    }, 1);

    await measureFigure('auto_backup_ui_block_ms', 'ms', () => autoBackupStall(s, auto), 1);
  } finally {
    await s.close();
    rmSync(work, { recursive: true, force: true });
  }
}

/** The median over AUTOS automatic backups (the first started by choosing
 *  the folder `auto`) of the window's longest stall while each runs. */
async function autoBackupStall(s, auto) {
  // Idle round trips of a trivial driver command, then the longest one
  // while each automatic backup runs.
  const trip = async () => {
    const t0 = performance.now();
    await s.cmd('GET', '/title');
    return performance.now() - t0;
  };
  const idle = [];
  for (let i = 0; i < 50; i++) idle.push(await trip());
  const base = median(idle);
  const stalls = [];
  for (let i = 0; i < AUTOS; i++) {
    const before = finishedFiles(auto).length;
    const name = i === 0 ? 'Choose folder' : 'Back up now';
    const button = await s.waitUntil(
      "return [...document.querySelectorAll('section.panel button')].find((b) => !b.disabled && b.textContent.trim() === arguments[0]) ?? null",
      [name],
      60000,
      `the enabled button ${name}`,
    );
    let longest = 0;
    const clicked = s.click(Object.values(button)[0]);
    const until = Date.now() + 300000;
    for (;;) {
      longest = Math.max(longest, await trip());
      if (finishedFiles(auto).length > before) {
        const idleAgain = await s.execute("return [...document.querySelectorAll('section.panel button')].every((b) => !b.disabled)");
        if (idleAgain) break;
      }
      if (Date.now() > until) throw new Error(`automatic backup ${i + 1} did not finish within 300 s`);
    }
    await clicked;
    stalls.push(Math.max(0, longest - base));
    await sleep(300);
  }
  console.log(`idle driver round trip ${base.toFixed(1)} ms; stalls ${stalls.map((v) => v.toFixed(1)).join(', ')} ms`);
  return median(stalls);
}

await main();
