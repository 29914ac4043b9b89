// The interface builds to one page, one script and one stylesheet under
// /assets/, plus the document font under /fonts/. The window's content
// security policy admits the one script by its hash, so nothing may be
// inlined, split into further chunks or preloaded by an injected helper.
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { fonts, scriptIntegrity, versionDefine } from "./build-plugins.ts";

export default defineConfig({
  plugins: [react(), fonts(), scriptIntegrity()],
  define: versionDefine(),
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    target: "es2022",
    // The one script carries the document font as Base64 text (about 680 kB).
    chunkSizeWarningLimit: 2600,
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./tests/setup.ts"],
    include: ["tests/**/*.test.{ts,tsx}", "renderer/**/*.test.ts"],
    // Component tests render whole screens; on a busy two-core machine one
    // can take several seconds, which is not a failure.
    testTimeout: 30000,
  },
});
