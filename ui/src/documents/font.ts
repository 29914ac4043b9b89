// The one font of every voucher and invoice, Noto Sans Regular, carried inside
// the interface script (the build generates the module from Debian's
// fonts-noto-core file), so that a document never fetches anything. The
// script holds the file compressed with zlib, which is also how a PDF stores
// an embedded font (FlateDecode), so a document embeds those bytes as they
// are instead of compressing half a megabyte again.
import { deflatedBase64, size } from "virtual:document-font";

/** The font file compressed with zlib: the contents of its PDF stream. */
export function documentFontStream(): Uint8Array<ArrayBuffer> {
  const binary = atob(deflatedBase64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The font file's bytes, decoded anew for each document. */
export async function loadDocumentFont(stream: Uint8Array<ArrayBuffer> = documentFontStream()): Promise<Uint8Array> {
  const input = new ReadableStream<BufferSource>({
    start(controller) {
      controller.enqueue(stream);
      controller.close();
    },
  });
  const reader = input.pipeThrough(new DecompressionStream("deflate")).getReader();
  const font = new Uint8Array(size);
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (at + value.length > size) throw new Error("The document font does not decode to its size.");
    font.set(value, at);
    at += value.length;
  }
  if (at !== size) throw new Error("The document font does not decode to its size.");
  return font;
}
