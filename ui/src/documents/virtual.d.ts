// Modules the build generates (build-plugins.ts).

declare module "virtual:document-font" {
  /** Noto Sans Regular compressed with zlib, as standard Base64 text. */
  export const deflatedBase64: string;
  /** The font file's size in bytes. */
  export const size: number;
}
