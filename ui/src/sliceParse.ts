// Reading a large JSON answer without holding up the page: the text is
// decoded and parsed in slices of a few milliseconds, with the page's event
// loop running between them, so input and drawing go on while a snapshot of
// many megabytes arrives.
//
// parseInSlices() gives the same value as JSON.parse (own properties, the last
// of repeated keys, "__proto__" as a plain key) and, for a text JSON.parse
// refuses, JSON.parse's own SyntaxError. Only the outer object or array and
// the arrays directly inside it are taken apart; every other value is handed
// to JSON.parse whole, a group of elements at a time.

/** Lets the page's other tasks run. */
export type Yield = () => Promise<void>;

/** Resolves in a new task of the page's event loop (not after a timer's
 *  clamped delay). */
export const nextTask: Yield = () =>
  new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });

/** Texts shorter than this are parsed in one go. */
export const SLICED_FROM = 512 * 1024;
/** About this many characters of elements are parsed at a time. */
const GROUP = 128 * 1024;

class Malformed extends Error {}

function parsedOrNull(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

const QUOTE = 34, BACKSLASH = 92, COMMA = 44, COLON = 58;
const OPEN_BRACE = 123, CLOSE_BRACE = 125, OPEN_BRACKET = 91, CLOSE_BRACKET = 93;

function isSpace(c: number): boolean {
  return c === 32 || c === 9 || c === 10 || c === 13;
}

/** The slice parser over one text. */
class Slicer {
  private last = 0;
  constructor(
    private readonly text: string,
    private readonly pause: Yield,
    private readonly sliceMs: number,
  ) {}

  private async breathe(): Promise<void> {
    if (performance.now() - this.last < this.sliceMs) return;
    await this.pause();
    this.last = performance.now();
  }

  private skip(i: number): number {
    const t = this.text;
    while (i < t.length && isSpace(t.charCodeAt(i))) i++;
    return i;
  }

  /** The index just past the string that starts at `i` (a quote). */
  private stringEnd(i: number): number {
    const t = this.text;
    for (let j = i + 1; j < t.length; j++) {
      const c = t.charCodeAt(j);
      if (c === BACKSLASH) j++;
      else if (c === QUOTE) return j + 1;
    }
    throw new Malformed();
  }

  /** The index just past the value that starts at `i`; its content is left
   *  to JSON.parse. */
  private valueEnd(i: number): number {
    const t = this.text;
    let depth = 0;
    for (let j = i; j < t.length; j++) {
      const c = t.charCodeAt(j);
      if (c === QUOTE) {
        j = this.stringEnd(j) - 1;
        if (depth === 0) return j + 1;
      } else if (c === OPEN_BRACE || c === OPEN_BRACKET) {
        depth++;
      } else if (c === CLOSE_BRACE || c === CLOSE_BRACKET) {
        if (depth === 0) return j;
        if (--depth === 0) return j + 1;
      } else if (depth === 0 && (c === COMMA || isSpace(c))) {
        return j;
      }
    }
    if (depth === 0) return t.length;
    throw new Malformed();
  }

  /** The array that starts at `i` (a bracket): [value, index past it].
   *
   *  Its elements are parsed a group at a time. A group ends at a comma found
   *  by indexOf about GROUP characters on: the group's text parses as a list
   *  of values only when that comma separates two elements of this array
   *  (a comma inside a string or a deeper value leaves a string or a bracket
   *  open in it), so a group that parses is exactly whole elements. In an
   *  array of objects the comma looked for is one followed by the opening of
   *  the first element up to its first key's colon, which is seldom anywhere
   *  but between elements. Where a few such commas fail, or near the array's
   *  end, the elements are found by scanning instead. */
  private async array(i: number): Promise<[unknown[], number]> {
    const t = this.text;
    const out: unknown[] = [];
    let group = this.skip(i + 1);
    if (t.charCodeAt(group) === CLOSE_BRACKET) return [out, group + 1];
    const take = (part: unknown[]) => {
      for (const v of part) out.push(v);
    };
    const separator = `,${this.opening(group)}`;
    for (;;) {
      let comma = t.indexOf(separator, group + GROUP);
      let taken = false;
      for (let tries = 0; comma !== -1 && tries < 4 && !taken; tries++) {
        const part = parsedOrNull(`[${t.slice(group, comma)}]`);
        if (part !== null) {
          take(part as unknown[]);
          group = this.skip(comma + 1);
          taken = true;
        } else {
          comma = t.indexOf(separator, comma + 1);
        }
      }
      if (!taken) {
        // Scan to GROUP characters of whole elements, or to the array's end.
        let j = group;
        for (;;) {
          const end = this.valueEnd(j);
          if (end === j) throw new Malformed();
          j = this.skip(end);
          const c = t.charCodeAt(j);
          if (c !== COMMA && c !== CLOSE_BRACKET) throw new Malformed();
          if (c === CLOSE_BRACKET || end - group >= GROUP) {
            take(JSON.parse(`[${t.slice(group, end)}]`) as unknown[]);
            if (c === CLOSE_BRACKET) {
              await this.breathe();
              return [out, j + 1];
            }
            group = this.skip(j + 1);
            break;
          }
          j = this.skip(j + 1);
        }
      }
      await this.breathe();
    }
  }

  /** The text of the object at `i` up to its first key's colon, or "" when
   *  no object starts there. */
  private opening(i: number): string {
    const t = this.text;
    if (t.charCodeAt(i) !== OPEN_BRACE) return "";
    const key = this.skip(i + 1);
    if (t.charCodeAt(key) !== QUOTE) return "";
    const colon = this.skip(this.stringEnd(key));
    if (t.charCodeAt(colon) !== COLON || colon - i > 64) return "";
    return t.slice(i, colon + 1);
  }

  /** A member's value at `i`: arrays taken apart, anything else whole. */
  private async member(i: number): Promise<[unknown, number]> {
    if (this.text.charCodeAt(i) === OPEN_BRACKET) return this.array(i);
    const end = this.valueEnd(i);
    if (end === i) throw new Malformed();
    const value: unknown = JSON.parse(this.text.slice(i, end));
    await this.breathe();
    return [value, end];
  }

  private async object(i: number): Promise<[Record<string, unknown>, number]> {
    const t = this.text;
    const out: Record<string, unknown> = {};
    let j = this.skip(i + 1);
    if (t.charCodeAt(j) === CLOSE_BRACE) return [out, j + 1];
    for (;;) {
      if (t.charCodeAt(j) !== QUOTE) throw new Malformed();
      const keyEnd = this.stringEnd(j);
      const key = JSON.parse(t.slice(j, keyEnd)) as string;
      j = this.skip(keyEnd);
      if (t.charCodeAt(j) !== COLON) throw new Malformed();
      const [value, end] = await this.member(this.skip(j + 1));
      Object.defineProperty(out, key, { value, writable: true, enumerable: true, configurable: true });
      j = this.skip(end);
      const c = t.charCodeAt(j);
      if (c === CLOSE_BRACE) return [out, j + 1];
      if (c !== COMMA) throw new Malformed();
      j = this.skip(j + 1);
    }
  }

  async parse(): Promise<unknown> {
    this.last = performance.now();
    const start = this.skip(0);
    const c = this.text.charCodeAt(start);
    const [value, end] = c === OPEN_BRACE ? await this.object(start) : await this.array(start);
    if (this.skip(end) !== this.text.length) throw new Malformed();
    return value;
  }
}

/** JSON.parse(text), in slices of about `sliceMs` between which `pause`
 *  lets the page run. */
export async function parseInSlices(text: string, pause: Yield = nextTask, sliceMs = 8): Promise<unknown> {
  const first = text.charCodeAt(text.search(/\S/));
  if (text.length < SLICED_FROM || (first !== OPEN_BRACE && first !== OPEN_BRACKET)) return JSON.parse(text);
  try {
    return await new Slicer(text, pause, sliceMs).parse();
  } catch (failure) {
    // A text the slices cannot read: JSON.parse gives its own verdict.
    if (failure instanceof Malformed || failure instanceof SyntaxError) return JSON.parse(text);
    throw failure;
  }
}

/** The UTF-8 body of `response` as text, decoded (and inflated, when its
 *  type says application/gzip) a slice at a time once it has arrived. */
export async function textInSlices(response: Response, pause: Yield = nextTask): Promise<string> {
  const bytes = new Uint8Array(await response.arrayBuffer());
  const decoder = new TextDecoder();
  const parts: string[] = [];
  if (response.headers.get("content-type") !== "application/gzip") {
    for (let at = 0; at < bytes.length; at += PLAIN_SLICE) {
      parts.push(decoder.decode(bytes.subarray(at, at + PLAIN_SLICE), { stream: true }));
      await pause();
    }
  } else {
    // Fed in small pieces, each inflated piece is a short task.
    const inflate = new DecompressionStream("gzip");
    const writer = inflate.writable.getWriter();
    const reader = inflate.readable.getReader();
    const reading = (async () => {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        parts.push(decoder.decode(value, { stream: true }));
        await pause();
      }
    })();
    const writing = (async () => {
      for (let at = 0; at < bytes.length; at += PACKED_SLICE) {
        await writer.write(bytes.subarray(at, at + PACKED_SLICE));
        await pause();
      }
      await writer.close();
    })();
    await Promise.all([reading, writing]);
  }
  parts.push(decoder.decode());
  return parts.join("");
}

const PLAIN_SLICE = 1 << 20;
const PACKED_SLICE = 16 * 1024;
