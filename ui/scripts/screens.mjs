// Screenshots of the built interface for a person to look at.
//
// Serves dist/ on the loopback address under the window's content security
// policy, replaces the desktop command channel by a stand-in that answers from
// a generated notebook (10 apartments, a few hundred reservations), and takes
// screenshots of every screen and of the dialogs at 1320×860 and 780×860, in
// English and Croatian, with Debian's chromium. Any console error or policy
// violation is printed and fails the run.
//
// Usage: npm run build && node scripts/screens.mjs [output folder, default screens/]
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = resolve(here, "../dist");
const out = resolve(process.argv[2] ?? resolve(here, "../screens"));
const browserPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
if (!existsSync(join(dist, "index.html"))) throw new Error("dist/ is missing: run npm run build first");
if (!existsSync(browserPath)) throw new Error(`${browserPath} is missing: apt-get install chromium`);
mkdirSync(out, { recursive: true });

// The window's policy, with the hash of the one script of this build.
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
  res.writeHead(200, {
    "Content-Type": types[extname(file)] ?? "application/octet-stream",
    "Content-Security-Policy": csp,
  });
  res.end(readFileSync(file));
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const origin = `http://127.0.0.1:${server.address().port}`;

// The stand-in for the desktop shell, run in the page before its script.
function fakeShell({ language, failLoad }) {
  localStorage.setItem("tidewell-language", language);
  let seed = 7;
  const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const iso = (d) => d.toISOString().slice(0, 10);
  const today = new Date();
  const base = Date.UTC(today.getFullYear(), today.getMonth(), today.getDate());
  const names = ["Sea View", "Olive Garden", "Harbour Loft", "Stone House", "Pine Studio", "Lighthouse Suite", "Fig Tree", "Old Town Nest", "Sunset Terrace", "Bay Cottage"];
  const colors = ["sage", "blue", "terracotta", "lavender"];
  const apartments = names
    .map((name, i) => ({
      id: i + 1,
      name,
      adults: 2 + (i % 4),
      children: i % 3,
      color: colors[i % 4],
      archived: i === 9,
      defaultAdults: 2,
      defaultChildren: 0,
    }))
    .sort((a, b) => Number(a.archived) - Number(b.archived) || a.name.toLowerCase().localeCompare(b.name.toLowerCase()));
  const first = ["Ana", "Marko", "Ivana", "Luka", "Petra", "Josip", "Emma", "Oliver", "Sophie", "Lukas", "Mia", "Jakob", "Chloé", "Matteo"];
  const last = ["Horvat", "Kovačević", "Babić", "Müller", "Smith", "Rossi", "Novak", "Jurić", "Dubois", "Andersson", "Schneider", "Marić"];
  const sources = ["Direct", "Booking.com", "Airbnb", "Phone", "Returning guest"];
  const bookings = [];
  let id = 1;
  for (const apartment of apartments) {
    // A stay roughly every ten days, from a year ago to half a year ahead.
    let day = -365 + Math.floor(random() * 6);
    while (day < 190) {
      const nights = 2 + Math.floor(random() * 8);
      const arrival = new Date(base + day * 86400000);
      const departure = new Date(base + (day + nights) * 86400000);
      const total = nights * (6000 + Math.floor(random() * 9000));
      const deposit = Math.round((total * 3000 + 5000) / 10000) - (Math.round((total * 3000 + 5000) / 10000) % 100);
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
        arrival: iso(arrival),
        departure: iso(departure),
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
    rates: apartments.flatMap((a) => [1, 2, 3, 4].filter((p) => a.id !== 3 || p !== 2).map((p) => ({ apartmentId: a.id, periodId: p, cents: 5500 + p * 2500 + a.id * 500 }))),
  };
  window.__TIDEWELL_SHELL__ = true;
  window.webkit = {
    messageHandlers: {
      tidewell: {
        postMessage(text) {
          const { command } = JSON.parse(text);
          if (command === "load_data")
            return failLoad ? Promise.reject(new Error("Could not open local data: unable to open database file Your existing files have been preserved.")) : Promise.resolve(JSON.stringify(snapshot));
          if (command === "pricing_load") return Promise.resolve(JSON.stringify(prices));
          return Promise.reject(new Error(`Command ${command} not found`));
        },
      },
    },
  };
}

const browser = await chromium.launch({
  executablePath: browserPath,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-sync"],
});
const problems = [];
const sizes = [
  { name: "wide", width: 1320, height: 860 },
  { name: "narrow", width: 780, height: 860 },
];
const screenNames = ["calendar", "reservations", "apartments", "payments", "pricing"];

async function open(size, language, failLoad = false) {
  const context = await browser.newContext({ viewport: { width: size.width, height: size.height } });
  await context.addInitScript(fakeShell, { language, failLoad });
  const page = await context.newPage();
  page.on("console", (m) => {
    // The browser's own request for a site icon is not the page's doing.
    if (m.location().url.endsWith("/favicon.ico")) return;
    if (m.type() === "error" || m.type() === "warning") problems.push(`${language} ${size.name}: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`${language} ${size.name}: ${e.message}`));
  await page.goto(origin + "/");
  return { context, page };
}

for (const size of sizes)
  for (const language of ["en", "hr"]) {
    const { context, page } = await open(size, language);
    const shot = (name) => page.screenshot({ path: join(out, `${language}-${size.name}-${name}.png`) });
    await page.waitForSelector(".calendar-grid");
    const nav = page.locator('nav[aria-label="Main navigation"] button');
    for (let i = 0; i < screenNames.length; i++) {
      await nav.nth(i).click();
      await page.waitForTimeout(150);
      await shot(screenNames[i]);
    }
    await nav.nth(0).click();
    await page.locator(".heading-button").click();
    await page.waitForSelector("dialog[open]");
    await shot("new-reservation");
    await page.keyboard.press("Escape");
    await nav.nth(2).click();
    await page.locator(".apartment-card .button").first().click();
    await page.waitForSelector("dialog[open]");
    await shot("edit-apartment");
    await page.keyboard.press("Escape");
    if (size.name === "wide") {
      await page.locator(".about-button").click();
      await page.waitForSelector("dialog[open]");
      await shot("about");
    }
    await context.close();

    const failed = await open(size, language, true);
    await failed.page.waitForSelector(".error-state");
    await failed.page.screenshot({ path: join(out, `${language}-${size.name}-load-error.png`) });
    await failed.context.close();
  }

await browser.close();
server.close();
if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log(`screenshots written to ${out}`);
