// The document renderer for Node lends the layout Node's own codecs; the
// document must come out as the window writes it. Node's zlib compresses
// differently from the library's own compressor, so the two are compared
// object by object with every stream decoded.
import { deflateSync, inflateSync } from "node:zlib";
import { decodePDFRawStream, PDFDocument, PDFName, PDFRawStream } from "pdf-lib";
import { afterEach, expect, it, vi } from "vitest";
import type { DocumentCodecs } from "../src/documents/font";

const booking = {
  guest: "Ana Šimić",
  country: "Hrvatska",
  arrival: "2025-07-01",
  departure: "2025-07-04",
  adults: 2,
  children: 1,
  totalCents: 48000,
  depositCents: 14400,
  pricingSnapshot: null as string | null,
};
const template = { "Owner name": "Ivo Ivić", "Property address": "Obala 1, Zadar", additionalLanguage: "hr" };
const details = { guestAddress: "Ulica 5", advanceDueDate: "2025-06-10" };

// As the renderer lends them; copied into this test page's own typed arrays,
// which are not Node's.
const node: DocumentCodecs = {
  inflate: (bytes) => new Uint8Array(inflateSync(bytes)),
  deflate: (bytes) => new Uint8Array(deflateSync(bytes)),
};

// Every object of a PDF as text, streams decoded and their length left out.
async function objects(bytes: Uint8Array): Promise<string[]> {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false });
  return doc.context.enumerateIndirectObjects().map(([ref, object]) => {
    if (!(object instanceof PDFRawStream)) return `${ref} ${object}`;
    const dict = object.dict.clone();
    dict.delete(PDFName.of("Length"));
    return `${ref} ${dict} ${Buffer.from(decodePDFRawStream(object).decode()).toString("base64")}`;
  });
}

// The layout module afresh, so that the codecs of its first document decode
// its font.
async function freshRender() {
  vi.resetModules();
  return (await import("../src/documents/render")).renderDocumentBytes;
}

afterEach(() => {
  vi.useRealTimers();
});

it("lays out the same document with Node's codecs as with the web platform's", async () => {
  // The document's creation time is the only thing that differs between runs.
  vi.useFakeTimers({ now: new Date("2025-06-01T08:00:00Z"), toFake: ["Date"] });
  for (const kind of ["voucher", "invoice"]) {
    const withNode = await (await freshRender())(booking, "Sea View", template, kind, "1/2025", "2025-06-01", details, node);
    const withWeb = await (await freshRender())(booking, "Sea View", template, kind, "1/2025", "2025-06-01", details);
    expect(withNode.length).toBeGreaterThan(100_000);
    expect(await objects(withNode)).toEqual(await objects(withWeb));
  }
});

it("refuses a font that does not decode to its size", async () => {
  const short: DocumentCodecs = { ...node, inflate: (bytes) => new Uint8Array(inflateSync(bytes)).subarray(1) };
  await expect((await freshRender())(booking, "", template, "invoice", "1/2025", "2025-06-01", {}, short)).rejects.toThrow(
    "The document font does not decode to its size.",
  );
});
