// The entry of Tidewell's document renderer, the script that
// `tidewell --assistant-document` starts under Node: it loads the renderer
// (renderer.cjs beside it, ./document.ts bundled with the document layout and
// its libraries) and serves the request on standard input.
//
// Compiling a megabyte of script is most of a start under --jitless, so the
// bundle is compiled with V8's code cache, renderer.cache, which the build
// writes with the same Node and the same flags after laying out two sample
// documents (`document.mjs --write-code-cache`). Where V8 refuses the cache
// (another Node version, other flags) or it is missing, the bundle is
// compiled from its text as usual: the cache only saves time.
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { Script } from "node:vm";

const bundle = fileURLToPath(new URL("renderer.cjs", import.meta.url));
const cache = fileURLToPath(new URL("renderer.cache", import.meta.url));

const writing = process.argv[2] === "--write-code-cache";
// The bundle as Node wraps a CommonJS module.
const source = `(function (exports, require, module, __filename, __dirname) {${readFileSync(bundle, "utf8")}\n})`;
let cachedData;
try {
  cachedData = writing ? undefined : readFileSync(cache);
} catch {
  cachedData = undefined;
}
const script = new Script(source, { filename: bundle, cachedData });
const module = { exports: {} };
script.runInThisContext()(module.exports, createRequire(bundle), module, bundle, dirname(bundle));
const renderer = module.exports;

if (writing) {
  await renderer.warmUp();
  writeFileSync(cache, script.createCachedData());
} else {
  renderer.main();
}
