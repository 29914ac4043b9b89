// Modules the build generates (build-plugins.ts, vite.renderer.config.ts).

declare module "virtual:document-font" {
  /** Noto Sans Regular compressed with zlib, as standard Base64 text: the
   *  interface script carries it; null in the document renderer for Node. */
  export const deflatedBase64: string | null;
  /** The same bytes read from the file beside the document renderer's
   *  script; null in the interface script. */
  export const deflatedFile: (() => Uint8Array<ArrayBuffer>) | null;
  /** The font file's size in bytes. */
  export const size: number;
}
