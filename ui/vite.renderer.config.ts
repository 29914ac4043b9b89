// The document renderer (renderer/document.ts): one ES module file,
// document.mjs, for Node, with everything it imports bundled in it: the
// window's document layout, pdf-lib, fontkit and the document font (the same
// generated module the interface script carries). Beside it goes the font's
// licence text, OFL.txt. The build of the project runs this as
//   vite build --config vite.renderer.config.ts --outDir DIR
import { readFileSync } from "node:fs";
import { defineConfig, type Plugin } from "vite";
import { FONT_COPYRIGHT, fonts, oflText } from "./build-plugins.ts";

const documentFont = fonts();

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
    {
      // The font module of the interface's build; of its files only the
      // licence text, since the script itself carries the font.
      ...documentFont,
      name: "tidewell-renderer-font",
      configureServer: undefined,
      generateBundle() {
        this.emitFile({ type: "asset", fileName: "OFL.txt", source: oflText(readFileSync(FONT_COPYRIGHT, "utf8")) });
      },
    },
  ],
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
      output: { format: "es", entryFileNames: "document.mjs", codeSplitting: false },
    },
  },
});
