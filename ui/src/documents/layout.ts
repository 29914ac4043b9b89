// The A4 layout of vouchers and invoices: fixed positions in PDF points, one
// font, labels in English or in English and Croatian.
//
// The layout draws through a DrawingSurface, a thin adapter over the PDF
// library, so that the same code writes a real PDF (render.ts) or records its
// operations for a test. It touches neither the page nor the command channel:
// it takes the data of one document and nothing else.
//
// Coordinates are PDF's: the origin is the bottom left corner of the page and
// y grows upwards. The cursor y is the baseline of the next line; it only
// moves down, except that a new page sets it back to the top.
import { amountText, nightsBetween } from "../plainFormat";
import type { Booking, Quote } from "../types";
import { normaliseTemplate, settingText, type DocumentSettings } from "./settings";

export const PAGE_WIDTH = 595.28;
export const PAGE_HEIGHT = 841.89;
export const TOP = 800;
export const LEFT = 42;
export const CONTENT_WIDTH = 511;
export const RIGHT = 553;
/** A block that would reach below this baseline goes to a new page. */
export const BOTTOM = 48;

export type Rgb = readonly [number, number, number];
export const TEXT_COLOUR: Rgb = [0.08, 0.08, 0.08];
export const RULE_COLOUR: Rgb = [0.45, 0.45, 0.45];
export const BAND_COLOUR: Rgb = [0.93, 0.93, 0.93];

export interface EmbeddedImage {
  width: number;
  height: number;
}

/** What the layout needs of a PDF writer. Text is drawn in TEXT_COLOUR. */
export interface DrawingSurface {
  /** The advance width of `text` at `size` points. */
  measure(text: string, size: number): number;
  addPage(width: number, height: number): void;
  /** Draws one line of text with its baseline at y on the current page. */
  text(text: string, x: number, y: number, size: number): void;
  line(x1: number, y1: number, x2: number, y2: number, thickness: number, colour: Rgb): void;
  rect(x: number, y: number, width: number, height: number, colour: Rgb): void;
  /** Embeds an image given as a data URL; fails with the library's message
   *  when its bytes are no image of the kind. */
  embedImage(dataUrl: string, kind: "png" | "jpeg"): Promise<EmbeddedImage>;
  /** Draws an image from embedImage with its lower left corner at (x, y). */
  image(image: EmbeddedImage, x: number, y: number, width: number, height: number): void;
  /** Adds to the current page a link annotation over [x1 y1 x2 y2] whose URI
   *  action opens `uri`. */
  link(rect: [number, number, number, number], uri: string): void;
}

/** The `details` of a document snapshot. */
export interface DocumentDetails {
  guestAddress?: string;
  advanceDueDate?: string;
}

export type DocumentBooking = Pick<
  Booking,
  "guest" | "country" | "arrival" | "departure" | "adults" | "children" | "totalCents" | "depositCents" | "pricingSnapshot"
>;

export interface DocumentInput {
  booking: DocumentBooking;
  apartment: string;
  template: DocumentSettings;
  /** "voucher", or anything else for an invoice. */
  kind: string;
  number: string;
  issueDate: string;
  details?: DocumentDetails;
}

/** 12345 → "123.45 EUR"; −500 → "-5.00 EUR". */
export function formatDocumentAmount(cents: number): string {
  return `${amountText(cents)} EUR`;
}

/** "2025-07-01" → "01.07.2025"; empty or missing → "—". */
export function formatDocumentDate(date: string | null | undefined): string {
  if (!date) return "—";
  return date.split("-").reverse().join(".");
}

const VARIABLE = /\{\{([^{}]+)\}\}/g;

/** The payment terms with {{advanceAmount}}, {{advanceDueDate}} and
 *  {{remainingBalance}} replaced; any other reference fails with
 *  "Unknown payment-term variable: {{name}}". */
export function fillPaymentTerms(
  text: string,
  booking: Pick<Booking, "totalCents" | "depositCents">,
  dueDate: string | null | undefined,
): string {
  return text.replace(VARIABLE, (_, name: string) => {
    switch (name) {
      case "advanceAmount":
        return formatDocumentAmount(booking.depositCents);
      case "advanceDueDate":
        return formatDocumentDate(dueDate);
      case "remainingBalance":
        return formatDocumentAmount(booking.totalCents - booking.depositCents);
      default:
        throw new Error(`Unknown payment-term variable: {{${name}}}`);
    }
  });
}

/** Cuts text into lines no wider than `maxWidth` at `size`: a line per LF
 *  paragraph at least, words filled greedily, a word wider than the line
 *  broken between characters. The empty text gives one empty line. */
export function wrapLines(
  measure: (text: string, size: number) => number,
  text: string | null | undefined,
  maxWidth: number,
  size: number,
): string[] {
  const lines: string[] = [];
  for (const paragraph of (text ?? "").split("\n")) {
    let line = "";
    for (const word of paragraph.split(/\s+/)) {
      const candidate = line === "" ? word : `${line} ${word}`;
      if (measure(candidate, size) <= maxWidth) {
        line = candidate;
        continue;
      }
      if (line !== "") lines.push(line);
      line = "";
      if (measure(word, size) <= maxWidth) {
        line = word;
        continue;
      }
      for (const ch of word) {
        // A character too wide for an empty line still takes one line.
        if (line !== "" && measure(line + ch, size) > maxWidth) {
          lines.push(line);
          line = ch;
        } else line += ch;
      }
    }
    lines.push(line);
  }
  return lines;
}

export interface NightGroup {
  count: number;
  cents: number;
}

/** The nights of a stay in groups of one rate each. With a stored quote of
 *  the same total and `nights` nights, the quote's nights grouped by amount in
 *  order of first occurrence; otherwise (a night without a number of cents
 *  included) the total split evenly, the remainder spread one cent each over
 *  the last nights. A stored quote that is no JSON fails with the JSON
 *  reader's message. */
export function nightlyGroups(booking: Pick<Booking, "totalCents" | "pricingSnapshot">, nights: number): NightGroup[] {
  if (booking.pricingSnapshot !== null && booking.pricingSnapshot !== undefined) {
    const quote = JSON.parse(booking.pricingSnapshot) as Partial<Quote> | null;
    const list = quote && Array.isArray(quote.nights) ? quote.nights : null;
    const priced = list !== null && list.every((night) => typeof night?.cents === "number" && Number.isFinite(night.cents));
    if (quote && quote.totalCents === booking.totalCents && list && priced && list.length === nights) {
      const groups: NightGroup[] = [];
      for (const night of list) {
        const cents = Number(night.cents);
        const group = groups.find((g) => g.cents === cents);
        if (group) group.count++;
        else groups.push({ count: 1, cents });
      }
      return groups;
    }
  }
  if (nights <= 0) return [];
  const q = Math.floor(booking.totalCents / nights);
  const r = booking.totalCents - q * nights;
  return [
    { count: nights - r, cents: q },
    { count: r, cents: q + 1 },
  ].filter((g) => g.count > 0);
}

/** Lays out one voucher or invoice on `surface`, from its first page to its
 *  signature. Fails with the first error met (an unknown payment-term
 *  variable, an invalid date, a stored quote that is no JSON, a signature the
 *  library cannot decode). */
export async function layoutDocument(surface: DrawingSurface, input: DocumentInput): Promise<void> {
  const template = normaliseTemplate(input.template);
  const booking = input.booking;
  const details = input.details ?? {};
  const setting = (key: string) => settingText(template, key);
  const bilingual = setting("additionalLanguage") === "hr";
  const label = (en: string, hr: string) => (bilingual ? `${en} / ${hr}` : en);
  const amount = formatDocumentAmount;
  const date = formatDocumentDate;

  const nights = nightsBetween(booking.arrival, booking.departure);
  const groups = nightlyGroups(booking, nights);
  const guests = Number(booking.adults) + Number(booking.children);
  const guestBlock = [booking.guest, details.guestAddress || booking.country].filter((part) => part).join("\n");

  // Widths are measured once per size and text within one document.
  const widths = new Map<string, number>();
  const measure = (text: string, size: number) => {
    const key = `${size}\u0000${text}`;
    let w = widths.get(key);
    if (w === undefined) {
      w = surface.measure(text, size);
      widths.set(key, w);
    }
    return w;
  };
  const wrap = (text: string, width: number, size: number) => wrapLines(measure, text, width, size);

  let y = TOP;
  surface.addPage(PAGE_WIDTH, PAGE_HEIGHT);

  const ensureRoom = (h: number) => {
    if (y - h < BOTTOM) {
      surface.addPage(PAGE_WIDTH, PAGE_HEIGHT);
      y = TOP;
    }
  };
  const drawLines = (text: string, x: number, top: number, width: number, size = 10) => {
    const lines = wrap(text, width, size);
    lines.forEach((line, i) => surface.text(line, x, top - i * (size + 3), size));
    return lines.length * (size + 3);
  };
  const paragraph = (text: string, size = 9.5) => {
    for (const line of wrap(text, CONTENT_WIDTH, size)) {
      ensureRoom(size + 4);
      surface.text(line, LEFT, y, size);
      y -= size + 3;
    }
    y -= 5;
  };
  const rule = () => {
    ensureRoom(12);
    surface.line(LEFT, y, RIGHT, y, 0.7, RULE_COLOUR);
    y -= 17;
  };
  const row = (name: string, value: string, size = 10) => {
    const h = Math.max(wrap(name, 235, size).length, wrap(value, 261, size).length) * (size + 3) + 5;
    ensureRoom(h);
    drawLines(name, LEFT, y, 235, size);
    drawLines(value, 287, y, 266, size);
    y -= h;
  };
  const sectionHeading = (text: string) => {
    ensureRoom(30);
    y -= 8;
    drawLines(text, LEFT, y, CONTENT_WIDTH, 11);
    y -= 21;
  };
  const linkText = (text: string, target: string, x: number, top: number, width: number) => {
    const h = drawLines(text, x, top, width, 9.5);
    if (target !== "") {
      const uri = /^https?:\/\//i.test(target) ? target : `https://${target}`;
      surface.link([x, top - h, x + width, top + 11], uri);
    }
    return h;
  };

  if (input.kind === "voucher") {
    // Header: two columns, each with its own cursor and no page break.
    let left = TOP;
    left -= drawLines(setting("Business name") || setting("Owner name"), LEFT, left, 240, 15);
    left -= drawLines(setting("Property address"), LEFT, left, 240, 10);
    if (setting("Map link"))
      left -= linkText(
        label("Map location: Open in Google Maps", "Lokacija na karti: Otvori u Google kartama"),
        setting("Map link"),
        LEFT,
        left,
        240,
      );
    let right = TOP;
    right -= drawLines(setting("Owner name"), 310, right, 243, 12);
    if (setting("Tax ID / OIB")) right -= drawLines(`Tax ID / OIB: ${setting("Tax ID / OIB")}`, 310, right, 243, 10);
    if (setting("Owner address")) right -= drawLines(setting("Owner address"), 310, right, 243, 10);
    if (setting("Phone")) right -= drawLines(`${label("Tel", "Tel")}: ${setting("Phone")}`, 310, right, 243, 10);
    if (setting("Email")) right -= drawLines(`${label("Email", "E-mail")}: ${setting("Email")}`, 310, right, 243, 10);
    if (setting("Website"))
      right -= linkText(`${label("Website", "Web-stranica")}: ${setting("Website")}`, setting("Website"), 310, right, 243);
    y = Math.min(left, right) - 22;
    rule();

    const total = booking.totalCents;
    const deposit = booking.depositCents;
    const percent = total === 0 ? "0" : ((deposit / total) * 100).toFixed(1);
    row(label("Booking confirmation", "Potvrda rezervacije"), input.number);
    row(label("Date", "Datum"), date(input.issueDate));
    row(label("Guest and address", "Gost i adresa"), guestBlock);
    row(label("Arrival", "Dolazak"), date(booking.arrival));
    row(label("Departure", "Odlazak"), date(booking.departure));
    row(label("Apartment", "Apartman"), input.apartment);
    row(label("Number of guests", "Broj gostiju"), String(guests));
    row(label("Number of nights", "Broj noćenja"), String(nights));
    row(label("Price per day", "Cijena po danu"), groups.map((g) => amount(g.cents)).join(" / "));
    row(
      label("Total price", "Ukupna cijena"),
      groups.map((g) => `${g.count} × ${amount(g.cents)} = ${amount(g.count * g.cents)}`).join("\n"),
    );
    row(label("Total", "Ukupno"), amount(total), 11);
    row(label("Advance", "Akontacija"), `${percent}%  ${amount(deposit)}`);
    row(label("Deposit due date", "Rok uplate akontacije"), date(details.advanceDueDate));
    row(label("Remaining balance", "Ostatak za platiti"), amount(total - deposit));

    if (setting("English payment terms")) {
      sectionHeading(label("Payment terms", "Uvjeti plaćanja"));
      paragraph(fillPaymentTerms(setting("English payment terms"), booking, details.advanceDueDate));
      if (bilingual && setting("Croatian payment terms"))
        paragraph(fillPaymentTerms(setting("Croatian payment terms"), booking, details.advanceDueDate));
    }

    sectionHeading(label("Bank info for payment", "Bankovni račun za plaćanje"));
    row(label("Name", "Ime"), setting("Owner name"));
    row(label("Address", "Adresa"), setting("Owner address"));
    row("IBAN", setting("IBAN"));
    row("SWIFT", [setting("SWIFT"), setting("Bank name")].filter((v) => v).join(" — "));

    y -= 9;
    paragraph(setting("English note"));
    if (bilingual && setting("Croatian note")) paragraph(setting("Croatian note"));
  } else {
    drawLines(label("INVOICE", "RAČUN"), LEFT, TOP, CONTENT_WIDTH, 22);
    y -= 32;
    row(label("Invoice no.", "Broj računa"), input.number, 11);
    row(label("Issue date", "Datum izdavanja"), date(input.issueDate));
    y -= 8;
    rule();

    drawLines(label("ISSUER", "IZDAVATELJ"), LEFT, y, 245, 11);
    drawLines(label("CUSTOMER", "GOST"), 307, y, 245, 11);
    y -= 19;
    const tax = setting("Tax ID / OIB");
    const issuer = [
      setting("Business name"),
      setting("Owner name"),
      setting("Owner address"),
      setting("Property address"),
      tax ? `OIB: ${tax}` : "",
    ]
      .filter((v) => v)
      .join("\n");
    const issuerHeight = drawLines(issuer, LEFT, y, 245, 10);
    const guestHeight = drawLines(guestBlock, 307, y, 245, 10);
    y -= Math.max(issuerHeight, guestHeight) + 24;

    const accommodation = label("Accommodation", "Smještaj");
    row(label("Service", "Usluga"), `${accommodation} — ${input.apartment}`);
    row(label("Period", "Razdoblje"), `${date(booking.arrival)} – ${date(booking.departure)}`);
    row(label("Guests", "Broj gostiju"), String(guests));

    y -= 12;
    ensureRoom(65);
    surface.rect(LEFT, y - 23, CONTENT_WIDTH, 26, BAND_COLOUR);
    const columns: [number, number][] = [
      [47, 230],
      [287, 65],
      [359, 85],
      [456, 90],
    ];
    const headings = [label("Description", "Opis"), label("Qty", "Kol."), label("Price", "Cijena"), label("Total", "Ukupno")];
    headings.forEach((text, i) => drawLines(text, columns[i][0], y - 7, columns[i][1], 8));
    y -= 35;
    for (const g of groups) {
      ensureRoom(35);
      const cells = [accommodation, String(g.count), amount(g.cents), amount(g.count * g.cents)];
      cells.forEach((text, i) => drawLines(text, columns[i][0], y, columns[i][1], 9));
      y -= 23;
    }
    rule();
    row(label("TOTAL", "UKUPNO"), amount(booking.totalCents), 12);
    y -= 18;

    paragraph(setting("English note"));
    if (bilingual && setting("Croatian note")) paragraph(setting("Croatian note"));
    y -= 14;
    paragraph(`${label("Responsible person", "Odgovorna osoba")}: ${setting("Owner name")}`, 10);
  }

  const signature = setting("signature");
  if (signature) {
    const image = await surface.embedImage(signature, signature.startsWith("data:image/png") ? "png" : "jpeg");
    const s = Math.min(170 / image.width, 65 / image.height);
    ensureRoom(85);
    y -= 12;
    const width = image.width * s;
    const height = image.height * s;
    surface.image(image, RIGHT - width, y - height, width, height);
  }
}
