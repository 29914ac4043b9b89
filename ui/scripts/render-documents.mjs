// Writes a sample voucher and invoice with the interface's own document
// layout, run under Node through Vite (which supplies the bundled font), so
// that the PDFs can be read back with poppler's tools:
//
//   node scripts/render-documents.mjs OUT_DIR
//
// writes OUT_DIR/voucher.pdf (bilingual, two pages, with a signature) and
// OUT_DIR/invoice.pdf, and prints the time each took.
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const root = resolve(fileURLToPath(new URL(".", import.meta.url)), "..");

/** A PNG data URL of a width × height picture: a dark stroke on white. */
export function signaturePng(width = 340, height = 130) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "ascii");
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 0; // greyscale
  const rows = Buffer.alloc((width + 1) * height, 255);
  for (let y = 0; y < height; y++) rows[y * (width + 1)] = 0;
  for (let x = 10; x < width - 10; x++) {
    const y = Math.round(height / 2 + (height / 4) * Math.sin(x / 17));
    for (let t = -2; t <= 2; t++) rows[(y + t) * (width + 1) + 1 + x] = 30;
  }
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString("base64")}`;
}

export const sampleTemplate = (signature) => ({
  "Business name": "Apartmani Đurđević",
  "Property address": "Obala kneza Branimira 14, 23000 Zadar",
  "Owner name": "Željka Šimić",
  "Owner address": "Ulica Ivana Gundulića 3, 23000 Zadar",
  "Tax ID / OIB": "12345678903",
  Phone: "+385 91 234 5678",
  Email: "zeljka@example.com",
  Website: "apartmani-djurdjevic.example.com",
  "Bank name": "Zagrebačka banka",
  IBAN: "HR1210010051863000160",
  SWIFT: "ZABAHR2X",
  "Map link": "https://maps.example.com/?q=Zadar",
  additionalLanguage: "hr",
  "English note": "Check-in from 14:00, check-out by 10:00. Parking is free in the courtyard.\n".repeat(6).trim(),
  "Croatian note": "Prijava od 14:00, odjava do 10:00. Parkiranje u dvorištu je besplatno. Čćžšđ ČĆŽŠĐ.\n".repeat(6).trim(),
  signature,
});

export const sampleBooking = {
  id: 12,
  apartmentId: 1,
  guest: "Ivana Kovačić",
  email: "ivana@example.com",
  phone: "",
  country: "Hrvatska",
  source: "Direct",
  arrival: "2025-07-01",
  departure: "2025-07-08",
  adults: 2,
  children: 1,
  totalCents: 84000,
  depositCents: 25200,
  depositPaid: false,
  balancePaid: false,
  currency: "EUR",
  notes: "",
  cancelled: false,
  pricingSnapshot: JSON.stringify({
    advancePercentBps: 3000,
    depositCents: 25200,
    apartmentId: 1,
    arrival: "2025-07-01",
    departure: "2025-07-08",
    totalCents: 84000,
    nights: ["01", "02", "03", "04", "05", "06", "07"].map((d, i) => ({
      date: `2025-07-${d}`,
      period: i < 4 ? "Early July" : "High season",
      cents: i < 4 ? 11000 : 13333 + (i === 6 ? 1 : 0),
    })),
  }),
};

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = resolve(process.argv[2] ?? join(root, "dist-documents"));
  mkdirSync(out, { recursive: true });
  // Vite only when run as a script: the benchmark and window tests import
  // the sample data alone.
  const { createServer } = await import("vite");
  const server = await createServer({ root, configFile: join(root, "vite.config.ts"), server: { middlewareMode: true }, appType: "custom", logLevel: "warn" });
  try {
    const { renderDocumentPdf } = await server.ssrLoadModule("/src/documents/render.ts");
    const template = sampleTemplate(signaturePng());
    const details = { guestAddress: "Ilica 1, 10000 Zagreb, Hrvatska", advanceDueDate: "2025-06-15" };
    for (const [kind, number] of [
      ["voucher", "3/2025"],
      ["invoice", "4/2025"],
    ]) {
      const t0 = performance.now();
      const bytes = await renderDocumentPdf(sampleBooking, "Sea View", template, kind, number, "2025-06-01", details);
      const ms = performance.now() - t0;
      writeFileSync(join(out, `${kind}.pdf`), Uint8Array.from(bytes));
      console.log(`${kind}.pdf: ${bytes.length} bytes in ${ms.toFixed(1)} ms`);
    }
  } finally {
    await server.close();
  }
}
