// The one font of every voucher and invoice, Noto Sans Regular, carried inside
// the interface script (the build generates the module from Debian's
// fonts-noto-core file), so that a document never fetches anything; the
// document renderer for Node reads the same bytes from a file beside its
// script instead. Both hold the file compressed with zlib, which is also how
// a PDF stores an embedded font (FlateDecode), so a document embeds those
// bytes as they are instead of compressing half a megabyte again.
import { deflatedBase64, deflatedFile, size } from "virtual:document-font";

/** Native codecs a runtime may lend the document writer in place of the web
 *  platform's (Node's Buffer and zlib, for the document renderer): each is
 *  optional, and what is missing is done the web platform's way. */
export interface DocumentCodecs {
  /** zlib-format bytes to the bytes they hold. */
  inflate?: (bytes: Uint8Array) => Uint8Array;
  /** Bytes to the zlib format (FlateDecode). */
  deflate?: (bytes: Uint8Array) => Uint8Array;
}

/** The font file compressed with zlib: the contents of its PDF stream. */
export function documentFontStream(): Uint8Array<ArrayBuffer> {
  if (deflatedFile) return deflatedFile();
  if (deflatedBase64 === null) throw new Error("The document font is missing.");
  const binary = atob(deflatedBase64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The font file's bytes, decoded anew for each document. */
export async function loadDocumentFont(
  stream: Uint8Array<ArrayBuffer> = documentFontStream(),
  codecs: DocumentCodecs = {},
): Promise<Uint8Array> {
  if (codecs.inflate) {
    const font = codecs.inflate(stream);
    if (font.length !== size) throw new Error("The document font does not decode to its size.");
    return font;
  }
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
