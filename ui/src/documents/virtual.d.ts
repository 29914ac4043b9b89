// Modules the build generates (build-plugins.ts).

declare module "virtual:document-font" {
  /** Noto Sans Regular as standard Base64 text. */
  const base64: string;
  export default base64;
}
