// Build steps of the interface that Vite does not do by itself:
//  - projectVersion: the program's version, read from the top CMakeLists.txt;
//  - fonts: copies Noto Sans Regular and its licence text into /fonts/ of the
//    build output, and gives the script the font file compressed with zlib
//    (as a PDF's FlateDecode stream holds it) in Base64 text, through the
//    module "virtual:document-font": the documents embed the whole font, and
//    the window's policy admits no fetch of it at run time;
//  - scriptIntegrity: once the bundle is on disk, gives the one <script> tag of
//    index.html the SHA-256 of the script's bytes, which is also what the
//    window's content security policy allows, and refuses any other shape of
//    output (a second script, an inline script, a missing stylesheet).
import { createHash } from "node:crypto";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import type { Plugin } from "vite";

/** The program's version: the one set by project() in the top
 *  CMakeLists.txt, which the core's build also takes it from. The page and
 *  the document renderer see it as __TIDEWELL_VERSION__ (ui/package.json's
 *  version is npm's bookkeeping only). */
export function projectVersion(): string {
  const lists = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
  const m = /^project\(tidewell\s+VERSION\s+(\d+\.\d+\.\d+)\b/m.exec(lists);
  if (!m) throw new Error("CMakeLists.txt: no project(tidewell VERSION x.y.z) to take the version from");
  return m[1];
}

/** Vite's `define` entry that gives a build the version. */
export const versionDefine = () => ({ __TIDEWELL_VERSION__: JSON.stringify(projectVersion()) });

export const FONT_FILE = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
export const FONT_COPYRIGHT = "/usr/share/doc/fonts-noto-core/copyright";

function missing(path: string): Error {
  return new Error(
    `${path} is missing. Install Debian's fonts-noto-core package (scripts/setup.sh installs it) and build again.`,
  );
}

// Reads one stanza's indented body from a Debian machine-readable copyright
// file: the leading space goes, a line holding only "." is an empty line.
function stanzaBody(lines: string[], start: number): string[] {
  const out: string[] = [];
  for (let i = start; i < lines.length && lines[i].startsWith(" "); i++) {
    const line = lines[i].slice(1);
    out.push(line === "." ? "" : line);
  }
  return out;
}

// Joins the semantic line breaks of each paragraph into one line.
function paragraphs(lines: string[]): string {
  const paras: string[] = [];
  let current: string[] = [];
  for (const line of lines) {
    if (line.trim() === "") {
      if (current.length) paras.push(current.join(" "));
      current = [];
    } else current.push(line.trim());
  }
  if (current.length) paras.push(current.join(" "));
  return paras.join("\n\n");
}

/** The SIL Open Font License 1.1 as Debian ships it for the Noto fonts, with
 *  the fonts' copyright lines above it. */
export function oflText(copyright: string): string {
  const lines = copyright.split(/\r?\n/);
  // The licence text is the stanza "License: OFL-1.1" that carries a body.
  let bodyStart = -1;
  for (let i = 0; i < lines.length; i++) {
    if (lines[i].trim() === "License: OFL-1.1" && (lines[i + 1] ?? "").startsWith(" ")) {
      bodyStart = i + 1;
      break;
    }
  }
  if (bodyStart < 0) throw new Error(`${FONT_COPYRIGHT} holds no SIL Open Font License text.`);
  const body = paragraphs(stanzaBody(lines, bodyStart));
  if (!body.startsWith("PREAMBLE") || !body.includes("THE FONT SOFTWARE IS PROVIDED \"AS IS\""))
    throw new Error(`${FONT_COPYRIGHT} does not hold the expected SIL Open Font License text.`);

  // The copyright holders of the fonts ("Files: *").
  let holders: string[] = [];
  const files = lines.findIndex((l) => l.trim() === "Files: *");
  if (files >= 0) {
    const copy = lines.findIndex((l, i) => i > files && l.startsWith("Copyright:"));
    if (copy >= 0) holders = stanzaBody(lines, copy + 1).map((l) => `Copyright ${l.trim()}`);
  }
  return [
    ...holders,
    "",
    "This Font Software is licensed under the SIL Open Font License, Version 1.1.",
    "",
    "-----------------------------------------------------------",
    "SIL OPEN FONT LICENSE Version 1.1 - 26 February 2007",
    "-----------------------------------------------------------",
    "",
    body,
    "",
  ].join("\n");
}

/** The font file as a document embeds it: compressed with zlib. */
export function deflatedFont(font: Buffer): Buffer {
  return deflateSync(font, { level: 9 });
}

/** The module the document layout imports its font from. */
export const FONT_MODULE = "virtual:document-font";
const RESOLVED_FONT_MODULE = "\0" + FONT_MODULE;

/** The font file and its licence text, or the failure that names the
 *  package to install. */
export function fontFiles(): { font: Buffer; license: string } {
  if (!existsSync(FONT_FILE)) throw missing(FONT_FILE);
  if (!existsSync(FONT_COPYRIGHT)) throw missing(FONT_COPYRIGHT);
  return { font: readFileSync(FONT_FILE), license: oflText(readFileSync(FONT_COPYRIGHT, "utf8")) };
}

export function fonts(): Plugin {
  const read = fontFiles;
  return {
    name: "tidewell-fonts",
    resolveId(id) {
      return id === FONT_MODULE ? RESOLVED_FONT_MODULE : undefined;
    },
    load(id) {
      if (id !== RESOLVED_FONT_MODULE) return undefined;
      if (!existsSync(FONT_FILE)) throw missing(FONT_FILE);
      const font = readFileSync(FONT_FILE);
      const deflated = deflatedFont(font).toString("base64");
      return (
        `export const deflatedBase64 = ${JSON.stringify(deflated)};\nexport const deflatedFile = null;\n` +
        `export const size = ${font.length};\n`
      );
    },
    // The development server answers the same two paths.
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if (req.url !== "/fonts/NotoSans.ttf" && req.url !== "/fonts/OFL.txt") return next();
        const { font, license } = read();
        const ttf = req.url.endsWith(".ttf");
        res.setHeader("Content-Type", ttf ? "font/ttf" : "text/plain; charset=utf-8");
        res.end(ttf ? font : license);
      });
    },
    generateBundle() {
      const { font, license } = read();
      this.emitFile({ type: "asset", fileName: "fonts/NotoSans.ttf", source: font });
      this.emitFile({ type: "asset", fileName: "fonts/OFL.txt", source: license });
    },
  };
}

/** The integrity value of a script: "sha256-" and the base64 of its SHA-256. */
export function integrityOf(bytes: Buffer): string {
  return "sha256-" + createHash("sha256").update(bytes).digest("base64");
}

export function scriptIntegrity(): Plugin {
  let outDir = "dist";
  return {
    name: "tidewell-script-integrity",
    apply: "build",
    configResolved(config) {
      outDir = config.build.outDir;
    },
    writeBundle: {
      order: "post",
      handler(options, bundle) {
        const dir = options.dir ?? outDir;
        const scripts = Object.values(bundle).filter((f) => f.type === "chunk");
        const styles = Object.keys(bundle).filter((name) => name.endsWith(".css"));
        if (scripts.length !== 1) throw new Error(`the interface must build to one script, not ${scripts.length}`);
        if (styles.length !== 1) throw new Error(`the interface must build to one stylesheet, not ${styles.length}`);
        const script = scripts[0].fileName;
        const htmlPath = join(dir, "index.html");
        const html = readFileSync(htmlPath, "utf8");
        const tags = html.match(/<script\b[^>]*>/g) ?? [];
        if (tags.length !== 1 || !tags[0].includes(`src="/${script}"`))
          throw new Error("index.html must load exactly the one bundled script and nothing inline");
        const value = integrityOf(readFileSync(join(dir, script)));
        const tag = tags[0].replace(/\s+integrity="[^"]*"/, "").replace(/>$/, ` integrity="${value}">`);
        writeFileSync(htmlPath, html.replace(tags[0], tag));
      },
    },
  };
}
