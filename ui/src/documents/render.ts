// Writes one voucher or invoice as PDF bytes: the layout of layout.ts drawn
// through pdf-lib, with Noto Sans embedded whole (no subsetting) through the
// fontkit companion. It touches neither the page nor the command channel, so
// it runs the same inside the window and under Node.
import fontkit from "@pdf-lib/fontkit";
import { PDFDocument, PDFString, rgb, type PDFFont, type PDFImage, type PDFPage } from "pdf-lib";
import type { Booking } from "../types";
import { loadDocumentFont } from "./font";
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

class PdfSurface implements DrawingSurface {
  private page: PDFPage | null = null;
  private readonly doc: PDFDocument;
  private readonly font: PDFFont;

  constructor(doc: PDFDocument, font: PDFFont) {
    this.doc = doc;
    this.font = font;
  }

  private current(): PDFPage {
    if (!this.page) throw new Error("The document has no page to draw on.");
    return this.page;
  }

  measure(text: string, size: number): number {
    return this.font.widthOfTextAtSize(text, size);
  }

  addPage(width: number, height: number): void {
    this.page = this.doc.addPage([width, height]);
  }

  text(text: string, x: number, y: number, size: number): void {
    if (text === "") return;
    this.current().drawText(text, { x, y, size, font: this.font, color: colour(TEXT_COLOUR) });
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

/** The document as PDF bytes (numbers 0..255, as the core takes them).
 *  `template` is normalised here again; `kind` "voucher" lays out a booking
 *  confirmation, anything else an invoice. Fails with the first error met;
 *  nothing partial is answered. */
export async function renderDocumentPdf(
  booking: DocumentBooking | Booking,
  apartment: string,
  template: DocumentSettings,
  kind: string,
  number: string,
  issueDate: string,
  details: DocumentDetails = {},
): Promise<number[]> {
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const font = await doc.embedFont(loadDocumentFont(), { subset: false });
  await layoutDocument(new PdfSurface(doc, font), { booking, apartment, template, kind, number, issueDate, details });
  const bytes = await doc.save();
  return Array.from(bytes);
}
