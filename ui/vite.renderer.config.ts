// The document renderer for Node, in DIR:
//   document.mjs       its entry (renderer/document.mjs as it is), which loads
//   renderer.cjs       renderer/document.ts with everything it imports bundled
//                      in it: the window's document layout, pdf-lib, fontkit;
//   NotoSans.ttf.zlib  the document font compressed with zlib, the bytes the
//                      interface script carries in Base64 and a PDF embeds,
//                      read from this file when a document needs them;
//   OFL.txt            the font's licence text.
// The build of the project runs this as
//   vite build --config vite.renderer.config.ts --outDir DIR
// and then `node document.mjs --write-code-cache` for renderer.cache.
import { readFileSync } from "node:fs";
import { defineConfig, type Plugin } from "vite";
import { deflatedFont, fontFiles, FONT_MODULE, versionDefine } from "./build-plugins.ts";

const FONT_ASSET = "NotoSans.ttf.zlib";

// The font module for Node: the font's size, and its compressed bytes read
// once from the file beside the bundle when the first document asks.
function documentFont(): Plugin {
  const resolved = "\0" + FONT_MODULE;
  return {
    name: "tidewell-renderer-font",
    resolveId: (id) => (id === FONT_MODULE ? resolved : undefined),
    load(id) {
      if (id !== resolved) return undefined;
      const size = fontFiles().font.length;
      return [
        `import { readFileSync } from "node:fs";`,
        `import { join } from "node:path";`,
        `export const deflatedBase64 = null;`,
        `export const size = ${size};`,
        `export function deflatedFile() {`,
        `  const b = readFileSync(join(__dirname, ${JSON.stringify(FONT_ASSET)}));`,
        `  return new Uint8Array(b.buffer, b.byteOffset, b.byteLength);`,
        `}`,
      ].join("\n");
    },
    generateBundle() {
      const { font, license } = fontFiles();
      this.emitFile({ type: "asset", fileName: FONT_ASSET, source: deflatedFont(font) });
      this.emitFile({ type: "asset", fileName: "OFL.txt", source: license });
      this.emitFile({ type: "asset", fileName: "document.mjs", source: readFileSync("renderer/document.mjs", "utf8") });
    },
  };
}

// fontkit builds, as it loads, tables that only its text shaping and its
// WOFF2 reader use: four Unicode property tries and the Brotli dictionary
// (about a tenth of a second of the renderer's start under --jitless). The
// documents use neither (render.ts maps characters to glyphs itself and the
// font is TrueType), so the bundle builds each on first use instead. The
// rewrite names the exact statements of the locked fontkit version; when they
// are not found the build fails rather than ship the slower start unnoticed.
function lazyFontkitTables(): Plugin {
  const trie = /var (trie(?:\$\d)?) = new unicodeTrie\((trieData(?:\$\d)?)\);/g;
  const brotli = "dictionary.init(BrotliDecompressBuffer);";
  return {
    name: "tidewell-lazy-fontkit-tables",
    transform(code, id) {
      if (!/[\\/]@pdf-lib[\\/]fontkit[\\/]dist[\\/]fontkit\.es\.js$/.test(id)) return undefined;
      const tries = code.match(trie)?.length ?? 0;
      if (tries !== 4 || code.split(brotli).length !== 2)
        throw new Error(`${id}: not the fontkit build whose start-up tables this bundle defers`);
      return code
        .replace(trie, "var $1 = { t: null, get: function (c) { return (this.t || (this.t = new unicodeTrie($2))).get(c); } };")
        .replace(
          brotli,
          "Object.defineProperty(dictionary, 'dictionary', { configurable: true, enumerable: true, get: function () {" +
            " delete dictionary.dictionary; dictionary.init(BrotliDecompressBuffer); return dictionary.dictionary; } });",
        );
    },
  };
}

export default defineConfig({
  plugins: [
    lazyFontkitTables(),
    documentFont(),
  ],
  define: versionDefine(),
  // Nothing comes from node_modules at run time: the installed script stands
  // alone beside the runtime.
  ssr: { noExternal: true, target: "node" },
  publicDir: false,
  logLevel: "warn",
  build: {
    ssr: "renderer/document.ts",
    outDir: "dist-renderer",
    emptyOutDir: false,
    target: "node20",
    minify: true,
    sourcemap: false,
    copyPublicDir: false,
    rolldownOptions: {
      output: { format: "cjs", entryFileNames: "renderer.cjs", codeSplitting: false },
    },
  },
});
