// A drawing surface for layout tests: records every operation instead of
// writing a PDF. Text is as wide as half its size per character, so wrapping
// is easy to work out by hand; an embedded PNG takes its size from the data
// URL's header.
import type { DrawingSurface, EmbeddedImage, Rgb } from "../src/documents/layout";

export type Op =
  | { op: "page"; width: number; height: number }
  | { op: "text"; text: string; x: number; y: number; size: number; page: number }
  | { op: "line"; x1: number; y1: number; x2: number; y2: number; thickness: number; colour: Rgb; page: number }
  | { op: "rect"; x: number; y: number; width: number; height: number; colour: Rgb; page: number }
  | { op: "image"; x: number; y: number; width: number; height: number; page: number }
  | { op: "link"; rect: [number, number, number, number]; uri: string; page: number };

export const halfWidth = (text: string, size: number) => [...text].length * size * 0.5;

/** A PNG data URL holding only a signature and an IHDR chunk of that size. */
export function pngHeader(width: number, height: number): string {
  const bytes = new Uint8Array(33);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return `data:image/png;base64,${btoa(String.fromCharCode(...bytes))}`;
}

export class RecordingSurface implements DrawingSurface {
  ops: Op[] = [];
  private pages = 0;

  measure(text: string, size: number): number {
    return halfWidth(text, size);
  }
  addPage(width: number, height: number): void {
    this.pages++;
    this.ops.push({ op: "page", width, height });
  }
  text(text: string, x: number, y: number, size: number): void {
    this.ops.push({ op: "text", text, x, y, size, page: this.pages });
  }
  line(x1: number, y1: number, x2: number, y2: number, thickness: number, colour: Rgb): void {
    this.ops.push({ op: "line", x1, y1, x2, y2, thickness, colour, page: this.pages });
  }
  rect(x: number, y: number, width: number, height: number, colour: Rgb): void {
    this.ops.push({ op: "rect", x, y, width, height, colour, page: this.pages });
  }
  async embedImage(dataUrl: string, kind: "png" | "jpeg"): Promise<EmbeddedImage> {
    if (kind !== "png") throw new Error(`the recording surface reads PNG headers only, not ${kind}`);
    const bytes = Uint8Array.from(atob(dataUrl.slice(dataUrl.indexOf(",") + 1)), (c) => c.charCodeAt(0));
    const view = new DataView(bytes.buffer);
    return { width: view.getUint32(16), height: view.getUint32(20) };
  }
  image(_image: EmbeddedImage, x: number, y: number, width: number, height: number): void {
    this.ops.push({ op: "image", x, y, width, height, page: this.pages });
  }
  link(rect: [number, number, number, number], uri: string): void {
    this.ops.push({ op: "link", rect, uri, page: this.pages });
  }

  texts(): Extract<Op, { op: "text" }>[] {
    return this.ops.filter((o): o is Extract<Op, { op: "text" }> => o.op === "text");
  }
  /** The first text op whose text is `text`. */
  find(text: string): Extract<Op, { op: "text" }> {
    const found = this.texts().find((o) => o.text === text);
    if (!found) throw new Error(`no text "${text}" among: ${this.texts().map((o) => o.text).join(" | ")}`);
    return found;
  }
  /** The value lines of the row whose label is `label`: the texts at x 287
   *  drawn right after the label's lines. */
  rowValue(label: string): string[] {
    const texts = this.texts();
    const at = texts.findIndex((o) => o.text === label && o.x === 42);
    if (at < 0) throw new Error(`no row "${label}"`);
    const out: string[] = [];
    let i = at + 1;
    while (i < texts.length && texts[i].x === 42) i++; // the label's further lines
    for (; i < texts.length && texts[i].x === 287; i++) out.push(texts[i].text);
    return out;
  }
}
