// The page's one way to call the core's commands: a typed function for each
// row of the core's command table (core/app/commands.cpp), in the same order,
// with the request it sends and the answer it resolves with. A refusal
// rejects with the core's message string, a failure in the page with an
// Error, as invoke() does; the screens call these functions and never name a
// command themselves.
import { invoke, type AnswerReader } from "./bridge";
import type { Apartment, Booking, Period, Prices, Quote, Rate } from "./types";

/** File bytes as the channel carries them: one number 0 to 255 per byte. */
export type Bytes = number[];

export type DocumentKind = "voucher" | "invoice";

export interface SaveBookingRequest {
  booking: Booking;
}

export interface SaveApartmentRequest {
  apartment: Apartment;
}

export interface PricingSaveRequest {
  period: Period;
  rates: Rate[];
}

export interface PricingDeleteRequest {
  id: number;
}

export interface AdvanceSaveRequest {
  /** The advance in basis points (hundredths of a per cent). */
  percentBps: number;
}

export interface PricingQuoteRequest {
  apartmentId: number;
  arrival: string;
  departure: string;
}

export interface TemplateSaveRequest {
  /** The document settings as JSON text. */
  value: string;
}

export interface DocumentPrepareRequest {
  bookingId: number;
  kind: DocumentKind;
  /** The document snapshot as JSON text. */
  snapshot: string;
}

/** What document_prepare answers: the document's id (its number), the
 *  snapshot stored for it and, for a document already completed, its PDF. */
export interface PreparedDocument {
  bytes: Bytes | null;
  id: number;
  snapshot: string;
}

export interface VoucherCompleteRequest {
  id: number;
  /** The snapshot the voucher was laid out from, as JSON text. */
  snapshot: string;
  bytes: Bytes;
}

export interface DocumentCompleteRequest {
  id: number;
  bytes: Bytes;
}

export interface EmailPdfRequest {
  bytes: Bytes;
  filename: string;
  email: string;
}

export interface ExportPdfRequest {
  bytes: Bytes;
  filename: string;
}

export interface BackupAutoSaveRequest {
  folder: string;
}

export const commandClient = {
  /** The whole snapshot; `read` turns its JSON text into the value (the
   *  caller checks its shape). */
  loadData: (read?: AnswerReader): Promise<unknown> => invoke<unknown>("load_data", undefined, read),
  /** The reservation's id. */
  saveBooking: (request: SaveBookingRequest): Promise<number> => invoke<number>("save_booking", { ...request }),
  /** The apartment's id. */
  saveApartment: (request: SaveApartmentRequest): Promise<number> => invoke<number>("save_apartment", { ...request }),
  pricingLoad: (): Promise<Prices> => invoke<Prices>("pricing_load"),
  /** The period's id. */
  pricingSave: (request: PricingSaveRequest): Promise<number> => invoke<number>("pricing_save", { ...request }),
  pricingDelete: (request: PricingDeleteRequest): Promise<null> => invoke<null>("pricing_delete", { ...request }),
  advanceSave: (request: AdvanceSaveRequest): Promise<null> => invoke<null>("advance_save", { ...request }),
  pricingQuote: (request: PricingQuoteRequest): Promise<Quote> => invoke<Quote>("pricing_quote", { ...request }),
  /** The stored document settings as JSON text. */
  templateLoad: (): Promise<string> => invoke<string>("template_load"),
  templateSave: (request: TemplateSaveRequest): Promise<null> => invoke<null>("template_save", { ...request }),
  /** The core answers the prepared document as JSON text; it is read here. */
  documentPrepare: async (request: DocumentPrepareRequest): Promise<PreparedDocument> =>
    JSON.parse(await invoke<string>("document_prepare", { ...request })) as PreparedDocument,
  /** The voucher's bytes as stored. */
  voucherComplete: (request: VoucherCompleteRequest): Promise<Bytes> => invoke<Bytes>("voucher_complete", { ...request }),
  /** The document's bytes as stored: for an invoice, the first ones stored. */
  documentComplete: (request: DocumentCompleteRequest): Promise<Bytes> => invoke<Bytes>("document_complete", { ...request }),
  emailPdf: (request: EmailPdfRequest): Promise<null> => invoke<null>("email_pdf", { ...request }),
  /** True when the file was written, false when the owner cancelled. */
  exportPdf: (request: ExportPdfRequest): Promise<boolean> => invoke<boolean>("export_pdf", { ...request }),
  /** The archive's path, or null when the owner cancelled. */
  backupExport: (): Promise<string | null> => invoke<string | null>("backup_export"),
  /** The safety archive's path, or null when the owner cancelled. */
  backupRestore: (): Promise<string | null> => invoke<string | null>("backup_restore"),
  /** The chosen folder, or null when the owner cancelled. */
  backupSelectAutoFolder: (): Promise<string | null> => invoke<string | null>("backup_select_auto_folder"),
  /** The path of the archive written. */
  backupAutoSave: (request: BackupAutoSaveRequest): Promise<string> => invoke<string>("backup_auto_save", { ...request }),
};
