// The window test client's screenshot on pages that paint no new frame: it
// must answer the window as it is, within its time limit (past it, it fails
// with "painted nothing"), whether the page's animation frames never come or
// the page has nothing left to paint, and must fail with the reason, not
// hang until that limit, for a window that is hidden.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Session } from './webdriver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The colours, as hex RGB, of the PNG's pixels at the points given. */
function pixels(png, points) {
  const format = points.map(([x, y]) => `%[hex:p{${x},${y}}]`).join(' ');
  return execFileSync('convert', ['png:-', '-format', format, 'info:'], { input: png }).toString().trim().split(' ').map((h) => h.slice(0, 6));
}

// A still page of one colour, so the screenshot can be checked to show it.
const STILL_PAGE = `document.body.innerHTML = '';
  document.documentElement.style.background = 'rgb(40, 120, 200)';
  document.body.style.background = 'rgb(40, 120, 200)';`;

const cases = [
  {
    name: 'animation frames never run',
    setUp: `${STILL_PAGE} window.requestAnimationFrame = () => 0;`,
  },
  // The driver's own screenshot waits for the next paint; a page at rest
  // makes none.
  { name: 'the page has nothing left to paint', setUp: STILL_PAGE },
];

for (const { name, setUp } of cases) {
  test(`screenshot answers the window when ${name}`, { timeout: 240000 }, async () => {
    const s = await Session.start();
    try {
      await s.waitFor('.calendar-panel', 60000);
      await s.execute(setUp);
      // Long enough for the last change to be painted and the page at rest.
      await sleep(1500);
      const png = await s.screenshot(60000);
      assert.equal(png.subarray(1, 4).toString(), 'PNG');
      // The page's colour, with nothing of the paint mark in the corner.
      assert.deepEqual(pixels(png, [[0, 0], [1, 1], [300, 300]]), ['2878C8', '2878C8', '2878C8']);
      assert.equal(await s.execute("return document.getElementById('tidewell-paint-mark')"), null);
      // The page still answers, and a second screenshot works the same.
      assert.equal((await s.screenshot(60000)).subarray(1, 4).toString(), 'PNG');
    } finally {
      await s.close();
    }
  });
}

test('screenshot of a minimized window fails at once with the reason', { timeout: 240000 }, async () => {
  const s = await Session.start();
  try {
    await s.waitFor('.calendar-panel', 60000);
    await s.cmd('POST', '/window/minimize', {});
    await s.waitUntil("return document.visibilityState === 'hidden'", [], 60000, 'the page hidden');
    // A hang would end in the time limit's "painted nothing" instead.
    await assert.rejects(s.screenshot(60000), /window is hidden/);
  } finally {
    await s.close();
  }
});
