// Screenshots of the built interface for a person to look at.
//
// Serves dist/ under the window's content security policy, with the desktop
// command channel replaced by a stand-in that answers from a generated
// notebook (10 apartments, a few hundred reservations; see harness.mjs), and
// takes screenshots of every screen and of the dialogs at 1320×860, 1000×860 and 780×860, in
// English and Croatian, with Debian's chromium. Any console error or policy
// violation is printed and fails the run.
//
// Usage: npm run build && node scripts/screens.mjs [output folder, default screens/]
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { fakeShell, launch, serve } from "./harness.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const out = resolve(process.argv[2] ?? resolve(here, "../screens"));
mkdirSync(out, { recursive: true });
const { origin, close } = await serve();

const browser = await launch();
const problems = [];
const sizes = [
  { name: "wide", width: 1320, height: 860 },
  { name: "medium", width: 1000, height: 860 },
  { name: "narrow", width: 780, height: 860 },
];
const screenNames = ["calendar", "reservations", "apartments", "payments", "documents", "pricing"];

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
    // A saved reservation's editor with its guest documents, and a voucher
    // preview laid out in the page under the window's policy (the stand-in
    // save panel is cancelled).
    await nav.nth(1).click();
    await page.locator(".action-cell .button").first().click();
    await page.waitForSelector("dialog[open] .guest-documents");
    await shot("edit-reservation");
    await page.locator('.guest-documents input[type="date"]').fill("2025-06-15");
    await page.getByRole("button", { name: "Preview current voucher / Pregled potvrde" }).click();
    await page.waitForFunction(() => document.querySelector(".guest-documents [role=status]")?.textContent?.startsWith("Preview uses"), null, { timeout: 20000 });
    await shot("voucher-preview");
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
close();
if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log(`screenshots written to ${out}`);
