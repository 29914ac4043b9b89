// The one font of every voucher and invoice, Noto Sans Regular, carried inside
// the interface script as Base64 text (the build generates the module from
// Debian's fonts-noto-core file), so that a document never fetches anything.
import fontBase64 from "virtual:document-font";

/** The font file's bytes, decoded anew for each document. */
export function loadDocumentFont(): Uint8Array {
  const binary = atob(fontBase64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
