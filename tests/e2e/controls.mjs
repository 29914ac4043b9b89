// The owner's ways about the window, shared by the window tests: pressing a
// button by its name, going to a screen, finding a control by its label and
// setting its value, changing the interface language. Each waits for what it
// acts on (a slow machine draws late), never for a fixed time.
//
// A test file whose session changes (a restart) binds them once with
// controlsOf(() => s).
import { ELEMENT } from './webdriver.mjs';

/** Polls the sync script in the page until it answers a truthy value. */
export function waitUntil(s, script, args = [], timeoutMs = 60000) {
  return s.waitUntil(script, args, timeoutMs);
}

// The toasts the page has raised, oldest first. A toast passes after a few
// seconds, which a loaded machine can spend between two polls; the mark the
// page leaves for each one stays.
const TOASTS = `return performance.getEntriesByType('mark').map((m) => m.name)
  .filter((n) => n.startsWith('tidewell:toast:')).map((n) => n.slice('tidewell:toast:'.length));`;

/** How many toasts the page has raised so far. */
export async function toastCount(s) {
  return (await s.execute(TOASTS)).length;
}

/** Waits for the toast raised after the first `count` and answers its text. */
export function toastAfter(s, count) {
  return s.waitUntil(
    `const all = (() => { ${TOASTS} })(); return all.length > arguments[0] ? all[arguments[0]] : null;`,
    [count], 60000, `a toast after the first ${count}`,
  );
}

/** Clicks the enabled button whose text or accessible label is `name`,
 *  within the open dialog or the whole page, once there is one. */
export async function press(s, name, within = 'document') {
  const el = await s.waitUntil(
    `const [name] = arguments;
     const root = ${within === 'dialog' ? "document.querySelector('dialog[open]')" : 'document'};
     return [...root.querySelectorAll('button')].find((b) => !b.disabled &&
       (b.textContent.trim() === name || b.getAttribute('aria-label') === name)) ?? null;`,
    [name], 60000, `an enabled button ${name}`,
  );
  // WebDriver scrolls a control only just into view, where a dialog's sticky
  // footer may cover it; bring it to the middle first, as a person would.
  await s.execute("arguments[0].scrollIntoView({ block: 'center' })", [el]);
  await s.click(el[ELEMENT]);
}

/** Clicks the navigation item labelled `name` and waits for its screen. */
export async function navTo(s, name) {
  const el = await s.waitUntil(
    "return [...document.querySelectorAll('nav .nav-item')].find((b) => b.querySelector('.nav-label').textContent === arguments[0]) ?? null",
    [name], 60000, `the navigation item ${name}`,
  );
  await s.click(el[ELEMENT]);
  await s.waitUntil("return document.querySelector('.breadcrumb strong')?.textContent === arguments[0]", [name], 60000, `the screen ${name}`);
}

/** Chooses the interface language `code` in the top bar. */
export async function language(s, code) {
  await s.execute(
    `const select = document.querySelector('.language-select');
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[0]);
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
    [code],
  );
}

/** The control (an element reference) labelled `label`: the label's own text
 *  before the control, or its whole text; inside the open dialog when there
 *  is one, else in the page. */
export function control(s, label) {
  return s.waitUntil(
    `const [label] = arguments;
     const root = document.querySelector('dialog[open]') ?? document;
     for (const l of root.querySelectorAll('label')) {
       const own = [...l.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
       if (own === label || l.textContent.trim() === label) return l.querySelector('input, select, textarea');
     }
     return null;`,
    [label], 60000, `the control labelled ${label}`,
  );
}

/** Sets a control's value the way a person's edit does, so that the page's
 *  change handlers run; for date inputs and selects, whose native pickers
 *  WebDriver cannot type into. */
export async function setValue(s, el, value) {
  await s.execute(
    `const [el, value] = arguments;
     const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype
       : el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
     el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));`,
    [el, value],
  );
}

/** The functions above bound to the session `session()` answers when called. */
export function controlsOf(session) {
  const bound = {};
  for (const [name, f] of Object.entries({ waitUntil, press, navTo, language, control, setValue, toastCount, toastAfter }))
    bound[name] = (...args) => f(session(), ...args);
  return bound;
}
