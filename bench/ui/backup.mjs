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
// Usage: node bench/ui/backup.mjs (under an X server; TIDEWELL_BINARY names the build)
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session, tempDataHome } from '../../tests/e2e/webdriver.mjs';

const APP_ID = 'com.tidewell.notebook';
const RESERVATIONS = 20000;
const EXPORTS = 5;
const RESTORES = 3;
const AUTOS = 3;

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const figure = (name, value, unit) => console.log(`FIGURE ${name} ${value.toFixed(1)} ${unit}`);
const q = (text) => `'${text.replace(/'/g, "''")}'`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function notebookSql(count) {
  const year = new Date().getFullYear();
  const lines = ['BEGIN;', "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Sea View',4,2,'blue');"];
  for (let n = 0; n < count; n++) {
    const day = n % 300;
    const arrival = new Date(Date.UTC(year, 0, 1 + day)).toISOString().slice(0, 10);
    const departure = new Date(Date.UTC(year, 0, 3 + day)).toISOString().slice(0, 10);
    lines.push(
      'INSERT INTO bookings(apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,total_cents,' +
        'deposit_cents,deposit_paid,balance_paid,notes,cancelled,pricing_snapshot) VALUES(' +
        [1, q(`Guest ${n} Kovačić`), q(`guest${n}@example.com`), q(`+385 98 ${String(n).padStart(6, '0')}`), q('HR'), q('Direct'),
          q(arrival), q(departure), 2, 0, 24000, 7200, 0, 0, q(n % 3 ? '' : 'Arrives late, needs a cot'), 1, 'NULL'].join(',') + ');',
    );
  }
  lines.push('COMMIT;');
  return lines.join('\n');
}

// Clicks the button named arguments[0] and answers the milliseconds until
// the panel's last status line starts with arguments[1] and the screen is
// no longer working.
const CLICK_UNTIL = `
  const [name, prefix, done] = arguments;
  const panel = document.querySelector('section.panel');
  const button = [...panel.querySelectorAll('button')].find((b) => b.textContent.trim() === name);
  const finished = () => {
    if (panel.getAttribute('aria-busy') === 'true') return false;
    const lines = [...panel.querySelectorAll('p[role=status]')];
    return lines.length > 0 && lines[lines.length - 1].textContent.startsWith(prefix);
  };
  const t0 = performance.now();
  const observer = new MutationObserver(() => {
    if (!finished()) return;
    observer.disconnect();
    done(performance.now() - t0);
  });
  observer.observe(panel, { subtree: true, childList: true, characterData: true, attributes: true });
  button.click();`;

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
    const db = join(home, APP_ID, 'tidewell.sqlite');
    await sleep(500);
    execFileSync('sqlite3', [db], { input: notebookSql(RESERVATIONS) });
    await s.execute('location.reload()');
    await sleep(1000);
    const nav = await s.execute(
      "return [...document.querySelectorAll('nav .nav-item')].find((b) => b.querySelector('.nav-label').textContent === 'Backup & Restore') ?? null",
    );
    await s.click(Object.values(nav)[0]);
    await sleep(300);

    const exports = [];
    for (let i = 0; i < EXPORTS; i++) exports.push(await s.executeAsync(CLICK_UNTIL, ['Save ZIP backup', 'Backup saved: ']));
    figure('backup_export_ms', median(exports), 'ms');
    execFileSync('unzip', ['-q', join(work, 'export-0.zip'), '-d', extracted]);

    const restores = [];
    for (let i = 0; i < RESTORES; i++)
      restores.push(await s.executeAsync(CLICK_UNTIL, ['Select restore folder', 'Data restored. ']));
    figure('restore_ms', median(restores), 'ms');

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
      const before = readdirSync(auto).length;
      const name = i === 0 ? 'Choose folder' : 'Back up now';
      const button = await s.execute(
        "return [...document.querySelectorAll('section.panel button')].find((b) => !b.disabled && b.textContent.trim() === arguments[0]) ?? null",
        [name],
      );
      let longest = 0;
      const clicked = s.click(Object.values(button)[0]);
      const until = Date.now() + 60000;
      while (Date.now() < until) {
        longest = Math.max(longest, await trip());
        if (readdirSync(auto).length > before) {
          const idleAgain = await s.execute("return [...document.querySelectorAll('section.panel button')].every((b) => !b.disabled)");
          if (idleAgain) break;
        }
      }
      await clicked;
      stalls.push(Math.max(0, longest - base));
      await sleep(300);
    }
    console.log(`idle driver round trip ${base.toFixed(1)} ms; stalls ${stalls.map((v) => v.toFixed(1)).join(', ')} ms`);
    figure('auto_backup_ui_block_ms', median(stalls), 'ms');
  } finally {
    await s.close();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
