// The document renderer that `tidewell --assistant-document` starts: issues
// one voucher or invoice for an assistant program with no window, laid out by
// the window's own document layout, so both faces draw the same document.
//
// Request: one JSON object on standard input (the launcher adds
// `executable`, the path of the Tidewell program that started us):
//   id, kind, expected, issueDate, details, regenerate
//                 passed to prepare_document as they are, each only when given
//   database      optional absolute path, passed on as --database
// Steps, each one `executable --assistant [--database D]` process:
//   1. prepare_document. A document that already has its PDF and is not
//      being re-rendered (an issued invoice; a voucher without `regenerate`)
//      is answered as it is: nothing is laid out.
//   2. The PDF is laid out from the answer's `renderSnapshot` (a re-render)
//      or `snapshot`, numbered "<document id>/<year of its issue date>".
//   3. complete_document with the answer's token and the PDF in Base64
//      (with `renderSnapshot` for a re-render), sent on standard input.
// Output: one line on standard output, the assistant's answer line of the
// last step as it printed it, and exit status 0; or exit status 1 with either
// the assistant's own failure line unchanged, when a step was refused, or a
// line {"error":…,"ok":false} of ours.
//
// Every step carries a request id of its own, so a whole request may be sent
// again after any failure: the store keeps one document per reservation and
// kind, answers an issued one as it is, and refuses a stale token.
//
// The build bundles this module into renderer.cjs, which document.mjs loads
// (with V8's code cache) and starts through `main`; `warmUp` is the build's
// own run that fills that cache.
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { deflateSync, inflateSync } from "node:zlib";
import type { DocumentCodecs } from "../src/documents/font";
import type { DocumentBooking } from "../src/documents/layout";
import { renderDocumentBytes } from "../src/documents/render";

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type JsonObject = { [key: string]: Json };

/** A failure that ends the run with its message on the failure line. */
class RendererError extends Error {}

/** The request's keys that prepare_document reads, passed on unchanged. */
const PREPARE_KEYS = ["id", "kind", "expected", "issueDate", "details", "regenerate"] as const;

/** Node's native codecs for the font and the PDF's streams. */
const codecs: DocumentCodecs = {
  inflate: (bytes) => inflateSync(bytes),
  deflate: (bytes) => deflateSync(bytes),
};

const isObject = (v: unknown): v is JsonObject => v !== null && typeof v === "object" && !Array.isArray(v);

function failureLine(message: string): string {
  return JSON.stringify({ error: message, ok: false }) + "\n";
}

async function readInput(): Promise<string> {
  const chunks: Buffer[] = [];
  for await (const chunk of process.stdin) chunks.push(chunk as Buffer);
  const bytes = Buffer.concat(chunks);
  const text = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
  try {
    return text.decode(bytes);
  } catch {
    throw new RendererError("Request is not valid UTF-8");
  }
}

/** One answer of the assistant: its line as printed, and the line parsed. */
interface Answer {
  line: string;
  envelope: JsonObject;
}

/** Runs `executable --assistant [--database D]` with `request` on its
 *  standard input and answers its one line. The assistant's standard error
 *  goes straight to ours. */
function assistant(executable: string, database: string | null, action: string, request: string): Promise<Answer> {
  const args = ["--assistant", ...(database === null ? [] : ["--database", database])];
  return new Promise((resolve, reject) => {
    const child = spawn(executable, args, { stdio: ["pipe", "pipe", "inherit"] });
    const out: Buffer[] = [];
    child.stdout.on("data", (chunk: Buffer) => out.push(chunk));
    // A child that ends before reading all of its input is judged by what it
    // printed; the broken pipe alone says nothing.
    child.stdin.on("error", () => {});
    child.on("error", (e) => reject(new RendererError(`Could not start Tidewell: ${e.message}`)));
    child.on("close", (code, signal) => {
      const line = Buffer.concat(out).toString("utf8");
      let envelope: unknown;
      try {
        envelope = JSON.parse(line);
      } catch {
        envelope = null;
      }
      if (!isObject(envelope) || typeof envelope.ok !== "boolean" || !line.endsWith("\n")) {
        const how = signal ? `was stopped by ${signal}` : `ended with status ${code}`;
        reject(new RendererError(`Tidewell gave no answer (${action} ${how})`));
        return;
      }
      resolve({ line, envelope });
    });
    child.stdin.end(request);
  });
}

/** Writes the line and sets the exit status; the process ends once standard
 *  output has taken all of it. */
function finish(line: string, status: number): void {
  process.exitCode = status;
  process.stdout.write(line);
}

async function run(): Promise<void> {
  const text = await readInput();
  let request: unknown;
  try {
    request = JSON.parse(text);
  } catch (e) {
    throw new RendererError((e as Error).message);
  }
  if (!isObject(request)) throw new RendererError("Expected a JSON object");
  const executable = request.executable;
  if (typeof executable !== "string" || executable === "") throw new RendererError("Missing executable");
  let database: string | null = null;
  if ("database" in request) {
    if (typeof request.database !== "string") throw new RendererError("Missing database");
    database = request.database;
  }

  const prepare: JsonObject = { action: "prepare_document", requestId: `tidewell-pdf-${randomUUID()}` };
  for (const key of PREPARE_KEYS) if (key in request) prepare[key] = request[key];
  const prepared = await assistant(executable, database, "prepare_document", JSON.stringify(prepare));
  if (prepared.envelope.ok !== true) return finish(prepared.line, 1);

  const view = prepared.envelope.data;
  if (!isObject(view) || typeof view.id !== "number" || typeof view.kind !== "string")
    throw new RendererError("Unexpected answer to prepare_document");
  const rerender = "renderSnapshot" in view;
  if (view.hasPdf === true && !rerender) return finish(prepared.line, 0);

  const snapshot = rerender ? view.renderSnapshot : view.snapshot;
  if (!isObject(snapshot) || !isObject(snapshot.booking)) throw new RendererError("Invalid snapshot");
  const issueDate = typeof snapshot.issueDate === "string" ? snapshot.issueDate : "";
  const bytes = await renderDocumentBytes(
    snapshot.booking as never,
    typeof snapshot.apartment === "string" ? snapshot.apartment : "",
    isObject(snapshot.template) ? snapshot.template : {},
    view.kind,
    `${view.id}/${issueDate.slice(0, 4)}`,
    issueDate,
    (snapshot.details ?? {}) as never,
    codecs,
  );

  const complete: JsonObject = {
    action: "complete_document",
    requestId: `tidewell-pdf-${randomUUID()}`,
    id: view.id,
    token: view.token ?? null,
  };
  if (rerender) complete.renderSnapshot = snapshot;
  // The PDF's Base64 text (standard alphabet, nothing to escape) is put into
  // the request as it is, not passed through the JSON writer.
  const pdf = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("base64");
  const body = `${JSON.stringify(complete).slice(0, -1)},"pdfBase64":"${pdf}"}`;
  const completed = await assistant(executable, database, "complete_document", body);
  finish(completed.line, completed.envelope.ok === true ? 0 : 1);
}

/** Serves the request on standard input; see the top of this file. */
export function main(): void {
  run().catch((failure: unknown) => {
    const message = failure instanceof Error ? failure.message : String(failure);
    finish(failureLine(message), 1);
  });
}

/** Lays out a voucher and an invoice of a sample stay and throws them away:
 *  the build runs this once, so that the code cache it then writes holds
 *  the functions a document needs already compiled. */
export async function warmUp(): Promise<void> {
  const booking: DocumentBooking = {
    guest: "Ana Šimić",
    country: "Hrvatska",
    arrival: "2026-07-01",
    departure: "2026-07-05",
    adults: 2,
    children: 1,
    totalCents: 48000,
    depositCents: 14400,
    pricingSnapshot: null,
  };
  const template = {
    "Owner name": "Iva Horvat",
    "Property address": "Obala 1, 21000 Split",
    IBAN: "HR1210010051863000160",
    "Map link": "https://maps.example.com/?q=Split",
    additionalLanguage: "hr",
  };
  const details = { guestAddress: "Ulica 5, 10000 Zagreb", advanceDueDate: "2026-06-10" };
  for (const kind of ["voucher", "invoice"]) {
    const pdf = await renderDocumentBytes(booking, "Sea view", template, kind, "1/2026", "2026-06-01", details, codecs);
    Buffer.from(pdf.buffer, pdf.byteOffset, pdf.byteLength).toString("base64");
  }
}
