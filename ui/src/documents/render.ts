// Writes one voucher or invoice as PDF bytes: the layout of layout.ts drawn
// through pdf-lib, with Noto Sans embedded whole (no subsetting) through the
// fontkit companion. It touches neither the page nor the command channel, so
// it runs the same inside the window and under Node.
//
// Text is measured and encoded glyph by glyph from the font's character map:
// a width is the sum of the characters' advance widths, and a line is shown
// as those same glyphs. The library's own text calls shape every string with
// the full OpenType engine, which costs a millisecond or more per call and
// would dominate the layout (wrapping measures every candidate line); its
// only visible effect here would be ligature glyphs, which the embedded
// font's text map cannot turn back into letters when the text is copied.
import fontkit from "@pdf-lib/fontkit";
import {
  degrees,
  drawText,
  PDFDocument,
  PDFHexString,
  PDFString,
  rgb,
  typedArrayFor,
  type PDFFont,
  type PDFImage,
  type PDFName,
  type PDFPage,
} from "pdf-lib";
import type { Booking } from "../types";
import { documentFontStream, loadDocumentFont, type DocumentCodecs } from "./font";
import {
  layoutDocument,
  TEXT_COLOUR,
  type DocumentBooking,
  type DocumentDetails,
  type DrawingSurface,
  type EmbeddedImage,
  type Rgb,
} from "./layout";
import type { DocumentSettings } from "./settings";

const colour = (c: Rgb) => rgb(c[0], c[1], c[2]);

/** A URI as the bytes of a PDF literal string: characters outside printable
 *  ASCII percent-encoded, and the backslash and parentheses escaped, which
 *  the library writes unchanged and which would otherwise end the string. */
export function pdfUriLiteral(uri: string): string {
  const ascii = uri.replace(/[^\x20-\x7e]/gu, (c) => encodeURIComponent(c)).replace(/ /g, "%20");
  return ascii.replace(/[\\()]/g, (c) => `\\${c}`);
}

interface PdfImage extends EmbeddedImage {
  image: PDFImage;
}

/** The parts of a fontkit font the glyph map reads. */
interface FontMetrics {
  unitsPerEm: number;
  glyphForCodePoint(codePoint: number): { id: number; advanceWidth: number };
}

/** Glyph ids and advance widths by code point, looked up once each. */
class GlyphMap {
  private readonly glyphs = new Map<number, { hex: string; advance: number }>();
  private readonly font: FontMetrics;

  constructor(font: FontMetrics) {
    this.font = font;
  }

  private glyph(codePoint: number) {
    let g = this.glyphs.get(codePoint);
    if (!g) {
      // A character the font lacks maps to glyph 0, as in the library.
      const found = this.font.glyphForCodePoint(codePoint);
      g = { hex: found.id.toString(16).padStart(4, "0").toUpperCase(), advance: found.advanceWidth };
      this.glyphs.set(codePoint, g);
    }
    return g;
  }

  width(text: string, size: number): number {
    let units = 0;
    for (const ch of text) units += this.glyph(ch.codePointAt(0)!).advance;
    return (units * size) / this.font.unitsPerEm;
  }

  encode(text: string): PDFHexString {
    let hex = "";
    for (const ch of text) hex += this.glyph(ch.codePointAt(0)!).hex;
    return PDFHexString.of(hex);
  }
}

class PdfSurface implements DrawingSurface {
  private page: PDFPage | null = null;
  private fontKey: PDFName | null = null;
  private readonly doc: PDFDocument;
  private readonly font: PDFFont;
  private readonly glyphs: GlyphMap;

  constructor(doc: PDFDocument, font: PDFFont, glyphs: GlyphMap) {
    this.doc = doc;
    this.font = font;
    this.glyphs = glyphs;
  }

  private current(): PDFPage {
    if (!this.page) throw new Error("The document has no page to draw on.");
    return this.page;
  }

  measure(text: string, size: number): number {
    return this.glyphs.width(text, size);
  }

  addPage(width: number, height: number): void {
    this.page = this.doc.addPage([width, height]);
    this.fontKey = this.page.node.newFontDictionary(this.font.name, this.font.ref);
  }

  text(text: string, x: number, y: number, size: number): void {
    if (text === "") return;
    const page = this.current();
    page.pushOperators(
      ...drawText(this.glyphs.encode(text), {
        color: colour(TEXT_COLOUR),
        font: this.fontKey!,
        size,
        rotate: degrees(0),
        xSkew: degrees(0),
        ySkew: degrees(0),
        x,
        y,
      }),
    );
  }

  line(x1: number, y1: number, x2: number, y2: number, thickness: number, c: Rgb): void {
    this.current().drawLine({ start: { x: x1, y: y1 }, end: { x: x2, y: y2 }, thickness, color: colour(c) });
  }

  rect(x: number, y: number, width: number, height: number, c: Rgb): void {
    this.current().drawRectangle({ x, y, width, height, color: colour(c) });
  }

  async embedImage(dataUrl: string, kind: "png" | "jpeg"): Promise<EmbeddedImage> {
    const image = kind === "png" ? await this.doc.embedPng(dataUrl) : await this.doc.embedJpg(dataUrl);
    const embedded: PdfImage = { width: image.width, height: image.height, image };
    return embedded;
  }

  image(image: EmbeddedImage, x: number, y: number, width: number, height: number): void {
    this.current().drawImage((image as PdfImage).image, { x, y, width, height });
  }

  link(rect: [number, number, number, number], uri: string): void {
    const context = this.doc.context;
    const annotation = context.obj({
      Type: "Annot",
      Subtype: "Link",
      Rect: rect,
      Border: [0, 0, 0],
      A: { Type: "Action", S: "URI", URI: PDFString.of(pdfUriLiteral(uri)) },
    });
    this.current().node.addAnnot(context.register(annotation));
  }
}

interface DocumentFont {
  /** The font file, compressed as its PDF stream holds it. */
  stream: Uint8Array<ArrayBuffer>;
  /** The font file itself. */
  bytes: Uint8Array;
  /** The font parsed by the font engine. */
  font: ReturnType<typeof fontkit.create>;
}

// The font decoded and parsed once for the page's lifetime: every document
// embeds the same whole file, and parsing it again (its tables, and the
// metrics of all its glyphs that the embedded widths and text map list) would
// cost more than the rest of a document. The codecs of the first document
// decode it.
let shared: Promise<DocumentFont> | null = null;
function documentFont(codecs: DocumentCodecs): Promise<DocumentFont> {
  shared ??= (async () => {
    const stream = documentFontStream();
    const bytes = await loadDocumentFont(stream, codecs);
    return { stream, bytes, font: fontkit.create(bytes) };
  })().catch((failure: unknown) => {
    shared = null;
    throw failure;
  });
  return shared;
}

/** The document as the bytes of a PDF file. `template` is normalised here
 *  again; `kind` "voucher" lays out a booking confirmation, anything else an
 *  invoice. `codecs` lends native codecs where the runtime has them: the
 *  font is decoded with them, and `deflate` compresses the document's other
 *  streams (chiefly the font's text map, which covers the whole font) in
 *  place of the library's own compressor. Fails with the first error met;
 *  nothing partial is answered. */
export async function renderDocumentBytes(
  booking: DocumentBooking | Booking,
  apartment: string,
  template: DocumentSettings,
  kind: string,
  number: string,
  issueDate: string,
  details: DocumentDetails = {},
  codecs: DocumentCodecs = {},
): Promise<Uint8Array> {
  const shared = await documentFont(codecs);
  const deflate = codecs.deflate;
  const doc = await PDFDocument.create();
  // The font engine answers the font already parsed.
  doc.registerFontkit({ create: () => shared.font });
  // The library writes an embedded font file as a FlateDecode stream that it
  // compresses itself when the document is saved; hand it the compressed
  // bytes the script already holds for exactly that file.
  const context = doc.context;
  const flate = context.flateStream.bind(context);
  context.flateStream = (contents, dict = {}) => {
    if (contents === shared.bytes) return context.stream(shared.stream, { ...dict, Filter: "FlateDecode" });
    if (deflate) return context.stream(deflate(typedArrayFor(contents)), { ...dict, Filter: "FlateDecode" });
    return flate(contents, dict);
  };
  const font = await doc.embedFont(shared.bytes, { subset: false });
  const glyphs = new GlyphMap(shared.font as unknown as FontMetrics);
  await layoutDocument(new PdfSurface(doc, font, glyphs), { booking, apartment, template, kind, number, issueDate, details });
  return doc.save();
}

/** The document as PDF bytes (numbers 0..255, as the core takes them); see
 *  renderDocumentBytes. */
export async function renderDocumentPdf(
  booking: DocumentBooking | Booking,
  apartment: string,
  template: DocumentSettings,
  kind: string,
  number: string,
  issueDate: string,
  details: DocumentDetails = {},
): Promise<number[]> {
  const bytes = await renderDocumentBytes(booking, apartment, template, kind, number, issueDate, details);
  // A plain loop: Array.from walks a typed array through its iterator, which
  // costs tens of milliseconds for a PDF carrying the whole font.
  const list = new Array<number>(bytes.length);
  for (let i = 0; i < bytes.length; i++) list[i] = bytes[i];
  return list;
}
