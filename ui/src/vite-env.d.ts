/// <reference types="vite/client" />

/** The program's version, given by the build (build-plugins.ts). */
declare const __TIDEWELL_VERSION__: string;
