// Checks the shape of the built interface that the window shell relies on:
// index.html loading exactly one script (by its SHA-256 integrity) and one
// stylesheet under /assets/, nothing inline, and the document font with its
// licence under /fonts/.
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const dist = resolve(fileURLToPath(new URL(".", import.meta.url)), "../dist");
const fail = (message) => {
  console.error(`ui/dist: ${message}`);
  process.exit(1);
};
if (!existsSync(join(dist, "index.html"))) fail("index.html is missing; run npm run build in ui/");

const html = readFileSync(join(dist, "index.html"), "utf8");
const scripts = html.match(/<script\b[^>]*>/g) ?? [];
if (scripts.length !== 1) fail(`index.html has ${scripts.length} script tags, not 1`);
const src = /\ssrc="(\/assets\/[^"]+\.js)"/.exec(scripts[0])?.[1];
if (!src) fail("the script is not loaded from /assets/");
if (!/\stype="module"/.test(scripts[0])) fail("the script is not a module");
const integrity = /\sintegrity="sha256-([^"]+)"/.exec(scripts[0])?.[1];
const digest = createHash("sha256").update(readFileSync(join(dist, src))).digest("base64");
if (integrity !== digest) fail(`the script's integrity ${integrity} is not its SHA-256 ${digest}`);
if (!/<link rel="stylesheet"[^>]*href="\/assets\/[^"]+\.css"/.test(html)) fail("the stylesheet is not loaded from /assets/");

const assets = readdirSync(join(dist, "assets")).sort();
const js = assets.filter((f) => f.endsWith(".js"));
const css = assets.filter((f) => f.endsWith(".css"));
if (js.length !== 1 || css.length !== 1 || assets.length !== 2) fail(`assets/ holds ${assets.join(", ")}, not one script and one stylesheet`);
for (const font of ["NotoSans.ttf", "OFL.txt"]) if (!existsSync(join(dist, "fonts", font))) fail(`fonts/${font} is missing`);
if (!readFileSync(join(dist, "fonts/OFL.txt"), "utf8").includes("SIL OPEN FONT LICENSE Version 1.1")) fail("fonts/OFL.txt is not the SIL Open Font License");
console.log(`ui/dist: ${src} (sha256-${digest}), /assets/${css[0]}, fonts present`);
