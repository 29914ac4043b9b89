// The page's own command road, for window benchmarks that time commands as
// the page runs them: the interface's bridge (invoke) and data client,
// bundled from ui/src with the interface's own bundler and put into the page
// of a window as window.tidewellPage. A command called through it takes the
// roads the page's calls take: a large request uploaded under a ticket, a
// large answer fetched compressed and read, a small one by the message.
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';

const UI = fileURLToPath(new URL('../../../ui/', import.meta.url));
const ENTRY = '\0tidewell-page-road';

let bundled = null;

/** The bundle's text: a script that sets window.tidewellPage to
 *  { invoke, answerBody, LARGE_REQUEST, dataClient }. Bundled once a process. */
function pageRoad() {
  bundled ??= (async () => {
    const require = createRequire(`${UI}package.json`);
    const { build } = await import(pathToFileURL(require.resolve('rolldown')).href);
    const out = await build({
      input: ENTRY,
      cwd: UI,
      write: false,
      logLevel: 'warn',
      plugins: [{
        name: 'tidewell-page-road',
        resolveId: (id) => (id === ENTRY ? id : null),
        load: (id) => (id === ENTRY
          ? `export { invoke, answerBody, LARGE_REQUEST } from ${JSON.stringify(`${UI}src/bridge.ts`)};
             export { dataClient } from ${JSON.stringify(`${UI}src/dataClient.ts`)};`
          : null),
      }],
      output: { format: 'iife', name: 'tidewellPageRoad' },
    });
    return `${out.output[0].code}\nwindow.tidewellPage = tidewellPageRoad;`;
  })();
  return bundled;
}

/** Puts the page's command road into the page of `s` (again after each
 *  reload: a new page starts without it). */
export async function installPageRoad(s) {
  await s.execute(await pageRoad());
  if (!(await s.execute("return typeof window.tidewellPage?.invoke === 'function'")))
    throw new Error("the page's command road could not be put into the page");
}
