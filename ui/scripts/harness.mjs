// Shared by the screenshot and speed scripts: serves the built interface on
// the loopback address under the window's content security policy, starts
// Debian's chromium, and replaces the desktop command channel by a stand-in
// that answers from a generated notebook.
import { createHash } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const dist = resolve(fileURLToPath(new URL(".", import.meta.url)), "../dist");
const browserPath = process.env.CHROMIUM ?? "/usr/bin/chromium";

/** Serves dist/ with the window's policy; answers the origin and a closer. */
export async function serve() {
  if (!existsSync(join(dist, "index.html"))) throw new Error("dist/ is missing: run npm run build first");
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const scriptPath = /<script[^>]*src="([^"]+)"/.exec(html)[1];
  const hash = createHash("sha256").update(readFileSync(join(dist, scriptPath))).digest("base64");
  const csp =
    "default-src 'self'; connect-src ipc: tidewell://ipc; style-src 'self' 'unsafe-inline'; " +
    `img-src 'self' data:; font-src 'self'; script-src 'sha256-${hash}'`;
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".ttf": "font/ttf", ".txt": "text/plain" };
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://localhost").pathname;
    const file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream", "Content-Security-Policy": csp });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

export function launch() {
  if (!existsSync(browserPath)) throw new Error(`${browserPath} is missing: apt-get install chromium`);
  return chromium.launch({
    executablePath: browserPath,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-sync"],
  });
}

/** The stand-in for the desktop shell, run in the page before its script:
 *  `apartments` apartments with a stay roughly every ten days from `pastDays`
 *  ago to half a year ahead, one in ten apartments archived. */
export function fakeShell({ language, failLoad = false, apartments: count = 10, pastDays = 365 }) {
  localStorage.setItem("tidewell-language", language);
  let seed = 7;
  const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  const pick = (list) => list[Math.floor(random() * list.length)];
  const iso = (d) => d.toISOString().slice(0, 10);
  const today = new Date();
  const base = Date.UTC(today.getFullYear(), today.getMonth(), today.getDate());
  const names = ["Sea View", "Olive Garden", "Harbour Loft", "Stone House", "Pine Studio", "Lighthouse Suite", "Fig Tree", "Old Town Nest", "Sunset Terrace", "Bay Cottage"];
  const colors = ["sage", "blue", "terracotta", "lavender"];
  const apartments = Array.from({ length: count }, (_, i) => ({
    id: i + 1,
    name: i < names.length ? names[i] : `${names[i % names.length]} ${Math.floor(i / names.length) + 1}`,
    adults: 2 + (i % 4),
    children: i % 3,
    color: colors[i % 4],
    archived: i % 10 === 9,
    defaultAdults: 2,
    defaultChildren: 0,
  })).sort((a, b) => Number(a.archived) - Number(b.archived) || a.name.toLowerCase().localeCompare(b.name.toLowerCase()));
  const first = ["Ana", "Marko", "Ivana", "Luka", "Petra", "Josip", "Emma", "Oliver", "Sophie", "Lukas", "Mia", "Jakob", "Chloé", "Matteo"];
  const last = ["Horvat", "Kovačević", "Babić", "Müller", "Smith", "Rossi", "Novak", "Jurić", "Dubois", "Andersson", "Schneider", "Marić"];
  const sources = ["Direct", "Booking.com", "Airbnb", "Phone", "Returning guest"];
  const bookings = [];
  let id = 1;
  for (const apartment of apartments) {
    let day = -pastDays + Math.floor(random() * 6);
    while (day < 190) {
      const nights = 2 + Math.floor(random() * 8);
      const total = nights * (6000 + Math.floor(random() * 9000));
      const deposit = Math.floor((total * 3000 + 5000) / 10000 / 100) * 100;
      const past = day + nights < 0;
      const guest = `${pick(first)} ${pick(last)}`;
      bookings.push({
        id: id++,
        apartmentId: apartment.id,
        guest,
        email: `${guest.split(" ")[0].toLowerCase()}@example.com`,
        phone: "+385 91 555 0100",
        country: pick(["Croatia", "Germany", "Austria", "Italy", "France", "United Kingdom"]),
        source: pick(sources),
        arrival: iso(new Date(base + day * 86400000)),
        departure: iso(new Date(base + (day + nights) * 86400000)),
        adults: Math.min(apartment.adults, 2),
        children: 0,
        totalCents: total,
        depositCents: deposit,
        depositPaid: past || random() < 0.6,
        balancePaid: past || random() < 0.2,
        currency: "EUR",
        notes: "",
        cancelled: random() < 0.06,
        pricingSnapshot: null,
      });
      day += nights + Math.floor(random() * 6);
    }
  }
  bookings.sort((a, b) => (a.arrival < b.arrival ? -1 : a.arrival > b.arrival ? 1 : a.id - b.id));
  const snapshot = { apartments, bookings, databasePath: "/home/owner/.local/share/com.tidewell.notebook/tidewell.sqlite" };
  const prices = {
    advance_percent_bps: 3000,
    periods: [
      { id: 1, name: "Low season", startDay: "10-01", endDay: "05-31" },
      { id: 2, name: "June", startDay: "06-01", endDay: "06-30" },
      { id: 3, name: "Top season", startDay: "07-01", endDay: "08-31" },
      { id: 4, name: "September", startDay: "09-01", endDay: "09-30" },
    ],
    rates: apartments.flatMap((a) =>
      [1, 2, 3, 4].filter((p) => a.id !== 3 || p !== 2).map((p) => ({ apartmentId: a.id, periodId: p, cents: 5500 + p * 2500 + a.id * 500 })),
    ),
  };
  // Document settings as an owner fills them, with a small signature.
  let template = JSON.stringify({
    "Business name": "Apartmani Đurđević",
    "Property address": "Obala kneza Branimira 14, 23000 Zadar",
    "Owner name": "Željka Šimić",
    "Owner address": "Ulica Ivana Gundulića 3, 23000 Zadar",
    "Tax ID / OIB": "12345678903",
    Phone: "+385 91 234 5678",
    Email: "zeljka@example.com",
    Website: "apartmani.example.com",
    "Bank name": "Zagrebačka banka",
    IBAN: "HR1210010051863000160",
    SWIFT: "ZABAHR2X",
    "Map link": "https://maps.example.com/?q=Zadar",
    additionalLanguage: "hr",
    "English note": "Check-in from 14:00, check-out by 10:00.",
    "Croatian note": "Prijava od 14:00, odjava do 10:00.",
    signature:
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAHgAAAAoCAAAAAAQgWH5AAAArElEQVR4nO3VOxLAIAgE0JzE+98yKZx8lVUXJJkM2wq8RnRZX8oScMABfxFOZ/zgVMYBrqhN2wAWWUirYcgCWglLRJtWwXg4PlXAcG6zhIY7WFjGwn0sqOTgflasZuAxVugg4GH20qSAKfZopOGdHXdzLwlr2NxfhbtXkmTvucPy0HTGxC1g5tm1gtPoR2MJ12PHPm+1G1uuk49a32MPVnxA5qIAnp+AA/4fvAEdAva9caWoUwAAAABJRU5ErkJggg==",
  });
  window.__TIDEWELL_SHELL__ = true;
  window.webkit = {
    messageHandlers: {
      tidewell: {
        postMessage(text) {
          const { command } = JSON.parse(text);
          if (command === "load_data")
            return failLoad
              ? Promise.reject(new Error("Could not open local data: unable to open database file Your existing files have been preserved."))
              : Promise.resolve(JSON.stringify(snapshot));
          if (command === "pricing_load") return Promise.resolve(JSON.stringify(prices));
          if (command === "template_load") return Promise.resolve(JSON.stringify(template));
          if (command === "template_save") {
            template = JSON.parse(text).args.value;
            return Promise.resolve("null");
          }
          // The save panel of a preview: the owner cancels it.
          if (command === "export_pdf") return Promise.resolve(JSON.parse(text).args.bytes.length > 4 ? "false" : '"Invalid PDF"');
          return Promise.reject(new Error(`Command ${command} not found`));
        },
      },
    },
  };
}
