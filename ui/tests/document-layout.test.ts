import { decodePDFRawStream, PDFArray, PDFDict, PDFDocument, PDFName, PDFRawStream, PDFString } from "pdf-lib";
import { describe, expect, it } from "vitest";
import { loadDocumentFont } from "../src/documents/font";
import {
  fillPaymentTerms,
  formatDocumentAmount,
  formatDocumentDate,
  layoutDocument,
  nightlyGroups,
  wrapLines,
  type DocumentInput,
} from "../src/documents/layout";
import { pdfUriLiteral, renderDocumentPdf } from "../src/documents/render";
import { defaultPaymentTerms, normaliseTemplate } from "../src/documents/settings";
import { halfWidth, pngHeader, RecordingSurface } from "./documentSurface";

const booking = {
  guest: "Ana Horvat",
  country: "Hrvatska",
  arrival: "2025-07-01",
  departure: "2025-07-04",
  adults: 2,
  children: 1,
  totalCents: 1000,
  depositCents: 0,
  pricingSnapshot: null as string | null,
};
const owner = { "Owner name": "Ivo Ivić", "Property address": "Obala 1, Zadar" };

async function laid(over: Partial<DocumentInput> & { template?: Record<string, unknown> } = {}) {
  const surface = new RecordingSurface();
  await layoutDocument(surface, {
    booking,
    apartment: "Sea View",
    kind: "voucher",
    number: "3/2025",
    issueDate: "2025-06-01",
    details: { guestAddress: "", advanceDueDate: "" },
    ...over,
    template: { ...owner, ...over.template },
  });
  return surface;
}

const quote = (cents: number[], total: number) =>
  JSON.stringify({
    advancePercentBps: 0,
    depositCents: 0,
    apartmentId: 1,
    arrival: "2025-07-01",
    departure: "2025-07-04",
    totalCents: total,
    nights: cents.map((c, i) => ({ date: `2025-07-0${i + 1}`, period: "Summer", cents: c })),
  });

describe("document texts", () => {
  it.each([
    [12345, "123.45 EUR"],
    [-500, "-5.00 EUR"],
    [-5, "-0.05 EUR"],
    [0, "0.00 EUR"],
    [10_000_000_000, "100000000.00 EUR"],
  ])("amount %d cents prints %s", (cents, text) => expect(formatDocumentAmount(cents)).toBe(text));

  it.each([
    ["2025-07-01", "01.07.2025"],
    ["", "—"],
    [undefined, "—"],
  ])("date %s prints %s", (date, text) => expect(formatDocumentDate(date)).toBe(text));

  it("fills the three payment-term variables and leaves other text alone", () => {
    const b = { totalCents: 10000, depositCents: 3000 };
    expect(fillPaymentTerms("{{advanceAmount}} by {{advanceDueDate}}, rest {{remainingBalance}}; {x} {{ }", b, "")).toBe(
      "30.00 EUR by —, rest 70.00 EUR; {x} {{ }",
    );
    expect(fillPaymentTerms(defaultPaymentTerms.hr, b, "2025-06-15")).toBe(
      "Predujam u iznosu od 30.00 EUR mora biti primljen do 15.06.2025 kako bi se potvrdila rezervacija. " +
        "Preostali iznos od 70.00 EUR plaća se pri dolasku.",
    );
  });

  it.each(["{{ advanceAmount }}", "{{advanceamount}}", "{{total}}"])("refuses the reference %s", (ref) => {
    const name = ref.slice(2, -2);
    expect(() => fillPaymentTerms(`Pay ${ref} now`, { totalCents: 1, depositCents: 0 }, "")).toThrow(
      `Unknown payment-term variable: {{${name}}}`,
    );
  });

  it("normalises missing keys and keeps legacy ones and empty texts", () => {
    const t = normaliseTemplate({ language: "hr", "Voucher note": "Welcome", "English payment terms": "" });
    expect(t).toEqual({
      language: "hr",
      "Voucher note": "Welcome",
      "English payment terms": "",
      additionalLanguage: "hr",
      "English note": "Welcome",
      "Croatian note": "",
      "Croatian payment terms": defaultPaymentTerms.hr,
    });
    expect(normaliseTemplate({ "English note": null })["English note"]).toBe("");
    expect(normaliseTemplate([1, 2]).additionalLanguage).toBe("");
  });
});

describe("wrapLines", () => {
  // Half the size per character: at size 2 each character is 1 pt wide.
  const wrap = (text: string | undefined, width: number) => wrapLines(halfWidth, text, width, 2);
  it.each([
    ["", 10, [""]],
    [undefined, 10, [""]],
    ["one two three", 7, ["one two", "three"]],
    ["one two three", 13, ["one two three"]],
    ["a\n\nb", 10, ["a", "", "b"]],
    // A trailing run of white space gives an empty word, which still fits.
    ["  lead and  gaps ", 9, ["lead and", "gaps "]],
    ["abcdefghij klm", 4, ["abcd", "efgh", "ij", "klm"]],
    ["xy abcdefghij", 4, ["xy", "abcd", "efgh", "ij"]],
    ["čćžšđ ČĆŽŠĐ", 5, ["čćžšđ", "ČĆŽŠĐ"]],
  ])("%j at %d pt", (text, width, lines) => expect(wrap(text, width)).toEqual(lines));
});

describe("nightly breakdown", () => {
  it.each([
    ["1000 over 3 nights, no quote", { totalCents: 1000, pricingSnapshot: null }, 3, [[2, 333], [1, 334]]],
    ["an even split", { totalCents: 900, pricingSnapshot: null }, 3, [[3, 300]]],
    ["a quote of the same total", { totalCents: 320, pricingSnapshot: quote([100, 120, 100], 320) }, 3, [[2, 100], [1, 120]]],
    ["a quote of another total", { totalCents: 330, pricingSnapshot: quote([100, 120, 100], 320) }, 3, [[3, 110]]],
    ["a quote of other nights", { totalCents: 320, pricingSnapshot: quote([100, 120, 100], 320) }, 4, [[4, 80]]],
    ["no nights", { totalCents: 320, pricingSnapshot: null }, 0, []],
    // A night that is null or holds no number of cents: the even split.
    ["a quote with a null night", { totalCents: 320, pricingSnapshot: '{"totalCents":320,"nights":[null,{"cents":120},{"cents":100}]}' }, 3, [[1, 106], [2, 107]]],
    ["a quote with text cents", { totalCents: 320, pricingSnapshot: '{"totalCents":320,"nights":[{"cents":"100"},{"cents":120},{"cents":100}]}' }, 3, [[1, 106], [2, 107]]],
  ])("%s", (_, b, nights, groups) => {
    expect(nightlyGroups(b, nights).map((g) => [g.count, g.cents])).toEqual(groups);
  });

  it("fails on a stored quote that is no JSON", () => {
    expect(() => nightlyGroups({ totalCents: 1, pricingSnapshot: "{" }, 1)).toThrow(SyntaxError);
  });

  it("prints the split in the voucher's price rows and the invoice's table", async () => {
    const voucher = await laid();
    expect(voucher.rowValue("Price per day")).toEqual(["3.33 EUR / 3.34 EUR"]);
    expect(voucher.rowValue("Total price")).toEqual(["2 × 3.33 EUR = 6.66 EUR", "1 × 3.34 EUR = 3.34 EUR"]);
    expect(voucher.rowValue("Number of nights")).toEqual(["3"]);
    expect(voucher.rowValue("Number of guests")).toEqual(["3"]);

    const invoice = await laid({ kind: "invoice" });
    const cells = invoice.texts().filter((t) => t.size === 9).map((t) => [t.text, t.x]);
    expect(cells).toEqual([
      ["Accommodation", 47], ["2", 287], ["3.33 EUR", 359], ["6.66 EUR", 456],
      ["Accommodation", 47], ["1", 287], ["3.34 EUR", 359], ["3.34 EUR", 456],
    ]);
  });
});

describe("voucher", () => {
  it("prints the advance as a percentage of the total", async () => {
    const paid = await laid({ booking: { ...booking, totalCents: 10000, depositCents: 3000 }, details: { advanceDueDate: "2025-06-15" } });
    // The value is "30.0%", two blanks and the amount; wrapping joins words
    // with one blank.
    expect(paid.rowValue("Advance")).toEqual(["30.0% 30.00 EUR"]);
    expect(paid.rowValue("Deposit due date")).toEqual(["15.06.2025"]);
    expect(paid.rowValue("Remaining balance")).toEqual(["70.00 EUR"]);
    const free = await laid({ booking: { ...booking, totalCents: 0, depositCents: 0 } });
    expect(free.rowValue("Advance")).toEqual(["0% 0.00 EUR"]);
    expect(free.rowValue("Deposit due date")).toEqual(["—"]);
  });

  it("prints labels in English, or in English and Croatian", async () => {
    const template = { Phone: "+385 91 1", "Tax ID / OIB": "123", Email: "a@b.hr" };
    const en = await laid({ template });
    expect(en.find("Tel: +385 91 1").x).toBe(310);
    expect(en.rowValue("Arrival")).toEqual(["01.07.2025"]);
    expect(en.rowValue("Guest and address")).toEqual(["Ana Horvat", "Hrvatska"]);
    expect(en.find("Tax ID / OIB: 123").x).toBe(310);
    expect(en.texts().filter((t) => t.text.includes(" / ")).map((t) => t.text)).toEqual(["Tax ID / OIB: 123", "3.33 EUR / 3.34 EUR"]);

    const hr = await laid({ template: { ...template, additionalLanguage: "hr" }, details: { guestAddress: "Ilica 1, Zagreb" } });
    expect(hr.find("Tel / Tel: +385 91 1").x).toBe(310);
    hr.find("Tax ID / OIB: 123");
    hr.find("Email / E-mail: a@b.hr");
    expect(hr.rowValue("Arrival / Dolazak")).toEqual(["01.07.2025"]);
    expect(hr.rowValue("Guest and address / Gost i adresa")).toEqual(["Ana Horvat", "Ilica 1, Zagreb"]);
    expect(hr.rowValue("IBAN")).toEqual([""]);
    hr.find("Bank info for payment / Bankovni račun za plaćanje");
  });

  it("keeps a row two lines high when its value wraps at 261 pt but is drawn at 266", async () => {
    // 53 characters of 5 pt: 265 pt.
    const s = await laid({ apartment: "A".repeat(53) });
    const label = s.find("Apartment");
    expect(s.rowValue("Apartment")).toEqual(["A".repeat(53)]);
    expect(label.y - s.find("Number of guests").y).toBe(2 * 13 + 5);
  });

  it("prints the payment terms only when the English terms are not empty", async () => {
    const both = await laid({ template: { additionalLanguage: "hr" } });
    both.find("Payment terms / Uvjeti plaćanja");
    expect(both.texts().some((t) => t.text.startsWith("Predujam u iznosu od 0.00 EUR"))).toBe(true);
    const none = await laid({ template: { additionalLanguage: "hr", "English payment terms": "" } });
    expect(none.texts().some((t) => t.text.startsWith("Payment terms") || t.text.startsWith("Predujam"))).toBe(false);
    await expect(laid({ template: { "English payment terms": "Pay {{total}}" } })).rejects.toThrow(
      "Unknown payment-term variable: {{total}}",
    );
  });

  it("moves 17.5 pt for an empty English note before the Croatian one", async () => {
    const s = await laid({ template: { additionalLanguage: "hr", "English note": "", "Croatian note": "Dobrodošli" } });
    // The SWIFT row is one line (18 pt), then 9 pt, then the empty note.
    expect(s.find("SWIFT").y - s.find("Dobrodošli").y).toBe(18 + 9 + 17.5);
  });

  it("links the map and the website, adding https:// where the address has no scheme", async () => {
    const s = await laid({ template: { "Map link": "maps.example.com/?q=Zadar", Website: "HTTP://Example.com" } });
    const links = s.ops.filter((o) => o.op === "link");
    const map = s.find("Map location: Open in Google Maps");
    expect(links).toEqual([
      { op: "link", rect: [42, map.y - 12.5, 282, map.y + 11], uri: "https://maps.example.com/?q=Zadar", page: 1 },
      expect.objectContaining({ uri: "HTTP://Example.com", rect: [310, expect.any(Number), 553, expect.any(Number)] }),
    ]);
  });

  it("breaks pages before a line that would reach below 48 pt", async () => {
    const note = Array.from({ length: 80 }, (_, i) => `Line ${i + 1}`).join("\n");
    const s = await laid({ template: { "English note": note } });
    expect(s.ops.filter((o) => o.op === "page").length).toBeGreaterThanOrEqual(2);
    for (const t of s.texts()) expect(t.y - (t.size + 4)).toBeGreaterThanOrEqual(48);
    const first = s.texts().find((t) => t.page === 2)!;
    expect(first).toMatchObject({ y: 800, x: 42 });
    // The line before the break stood at the last baseline with room.
    const before = s.texts()[s.texts().indexOf(first) - 1];
    expect(before.y - 12.5 - 13.5).toBeLessThan(48);
  });

  it("fails on an invalid stay date", async () => {
    await expect(laid({ booking: { ...booking, departure: "2025-02-30" } })).rejects.toThrow("Invalid calendar date.");
  });
});

describe("signature", () => {
  it.each([
    [100, 20, 170, 34],
    [340, 130, 170, 65],
    [50, 50, 65, 65],
  ])("an image of %d × %d is drawn %d × %d at the right edge", async (w, h, width, height) => {
    const s = await laid({ template: { signature: pngHeader(w, h) } });
    const image = s.ops.find((o) => o.op === "image")!;
    expect(image).toMatchObject({ width: expect.closeTo(width, 9), height: expect.closeTo(height, 9) });
    if (image.op === "image") expect(image.x + image.width).toBeCloseTo(553, 9);
  });

  it("is drawn last, 12 pt under the cursor, on a new page when 85 pt are not left", async () => {
    const s = await laid({ kind: "invoice", template: { signature: pngHeader(100, 20) } });
    const last = s.texts().at(-1)!;
    expect(last.text).toBe("Responsible person: Ivo Ivić");
    const image = s.ops.at(-1)!;
    expect(image.op).toBe("image");
    if (image.op === "image") expect(image.y + image.height).toBeCloseTo(last.y - 13 - 5 - 12, 9);

    // Notes of every length from one to fifty lines move the signature
    // across the end of the first page.
    let moved = 0;
    for (let n = 1; n <= 50; n++) {
      const note = Array.from({ length: n }, (_, i) => `Line ${i + 1}`).join("\n");
      const long = await laid({ kind: "invoice", template: { "English note": note, signature: pngHeader(100, 20) } });
      const end = long.texts().at(-1)!;
      const img = long.ops.at(-1)!;
      if (img.op !== "image") throw new Error("the signature is not last");
      const cursor = end.y - 13 - 5;
      if (cursor - 85 < 48) {
        moved++;
        expect([img.page, img.y + img.height]).toEqual([end.page + 1, 800 - 12]);
      } else expect([img.page, img.y + img.height]).toEqual([end.page, cursor - 12]);
    }
    expect(moved).toBeGreaterThan(0);
  });
});

describe("invoice", () => {
  it("lays out the title, the parties, the band and the total", async () => {
    const s = await laid({
      kind: "invoice",
      number: "4/2025",
      template: { "Tax ID / OIB": "123", additionalLanguage: "hr" },
      details: { guestAddress: "Ilica 1" },
    });
    expect(s.find("INVOICE / RAČUN")).toMatchObject({ x: 42, y: 800, size: 22 });
    expect(s.rowValue("Invoice no. / Broj računa")).toEqual(["4/2025"]);
    expect(s.find("4/2025").size).toBe(11);
    const issuer = s.find("ISSUER / IZDAVATELJ");
    expect(s.find("CUSTOMER / GOST")).toMatchObject({ x: 307, y: issuer.y });
    const left = s.texts().filter((t) => t.x === 42 && t.y < issuer.y && t.y >= issuer.y - 19 - 3 * 13);
    expect(left.map((t) => t.text)).toEqual(["Ivo Ivić", "Obala 1, Zadar", "OIB: 123"]);
    expect(s.rowValue("Service / Usluga")).toEqual(["Accommodation / Smještaj — Sea View"]);
    expect(s.rowValue("Period / Razdoblje")).toEqual(["01.07.2025 – 04.07.2025"]);
    const band = s.ops.find((o) => o.op === "rect")!;
    const heading = s.find("Description / Opis");
    expect(band).toMatchObject({ x: 42, y: heading.y + 7 - 23, width: 511, height: 26, colour: [0.93, 0.93, 0.93] });
    expect(s.rowValue("TOTAL / UKUPNO")).toEqual(["10.00 EUR"]);
    expect(s.find("10.00 EUR").size).toBe(12);
  });
});

describe("PDF bytes", () => {
  it("writes an A4 PDF with the whole font, links and the signature", async () => {
    const template = {
      ...owner,
      additionalLanguage: "hr",
      "Map link": "maps.example.com/a(b)",
      signature: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==",
    };
    const bytes = await renderDocumentPdf({ ...booking, pricingSnapshot: null }, "Sea View", template, "voucher", "1/2025", "2025-06-01");
    expect(bytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)).toBe(true);
    expect(String.fromCharCode(...bytes.slice(0, 4))).toBe("%PDF");
    const doc = await PDFDocument.load(Uint8Array.from(bytes));
    expect(doc.getPages().map((p) => [p.getWidth(), p.getHeight()])).toEqual([[595.28, 841.89]]);

    const font = await loadDocumentFont();
    const streams = doc.context.enumerateIndirectObjects().map(([, o]) => o).filter((o) => o instanceof PDFRawStream);
    expect(streams.some((s) => decodePDFRawStream(s as PDFRawStream).decode().length === font.length)).toBe(true);

    const annots = doc.getPages()[0].node.lookup(PDFName.of("Annots"), PDFArray);
    const link = annots.lookup(0, PDFDict).lookup(PDFName.of("A"), PDFDict);
    expect(link.lookup(PDFName.of("URI"), PDFString).asString()).toBe("https://maps.example.com/a\\(b\\)");
  });

  it("embeds the whole font file in every document", async () => {
    const font = await loadDocumentFont();
    for (const kind of ["invoice", "voucher"]) {
      const bytes = await renderDocumentPdf(booking, "Sea View", owner, kind, "1/2025", "2025-06-01");
      const doc = await PDFDocument.load(Uint8Array.from(bytes));
      const files = doc.context
        .enumerateIndirectObjects()
        .map(([, o]) => o)
        .filter((o): o is PDFRawStream => o instanceof PDFRawStream)
        .map((o) => decodePDFRawStream(o).decode())
        .filter((b) => b.length === font.length);
      expect(files).toHaveLength(1);
      expect(files[0].every((b, i) => b === font[i])).toBe(true);
    }
  });

  it("fails with the library's message for a signature that is no image", async () => {
    const template = { ...owner, signature: "data:image/png;base64,AAAA" };
    await expect(renderDocumentPdf(booking, "", template, "invoice", "1/2025", "2025-06-01")).rejects.toThrow();
  });

  it("escapes a link's parentheses and backslashes and encodes other characters", () => {
    expect(pdfUriLiteral("https://x.hr/a(b)\\c d/č")).toBe("https://x.hr/a\\(b\\)\\\\c%20d/%C4%8D");
  });
});
