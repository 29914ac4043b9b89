// The document settings: the owner's details that every voucher and invoice
// carries, one JSON object whose keys are the fields' labels. The core keeps
// it as text and never looks inside; these helpers give a loaded object its
// defaults and check a signature image before it is kept in it.
//
// Nothing here touches the page or the command channel, so the document
// layout can use it outside the window as well.

/** A settings object as stored: every value is text, keys are labels. Legacy
 *  and unknown keys are kept as they came. */
export type DocumentSettings = Record<string, unknown>;

/** The twelve single-line fields, in the order the settings screen shows them. */
export const documentFields = [
  "Business name",
  "Property address",
  "Owner name",
  "Owner address",
  "Tax ID / OIB",
  "Phone",
  "Email",
  "Website",
  "Bank name",
  "IBAN",
  "SWIFT",
  "Map link",
] as const;

export const defaultPaymentTerms = {
  en:
    "The advance payment of {{advanceAmount}} must be received by {{advanceDueDate}} to confirm the reservation. " +
    "The remaining balance of {{remainingBalance}} is payable on arrival.",
  hr:
    "Predujam u iznosu od {{advanceAmount}} mora biti primljen do {{advanceDueDate}} kako bi se potvrdila rezervacija. " +
    "Preostali iznos od {{remainingBalance}} plaća se pri dolasku.",
} as const;

const missing = (v: unknown) => v === undefined || v === null;

/** A new object holding every key of `template`, with the defaults given to
 *  the language, the notes and the payment terms where they are absent or
 *  null. An empty text is a value and stays. The legacy keys `language` and
 *  "Voucher note" are read and kept. */
export function normaliseTemplate(template: unknown): DocumentSettings {
  const t: DocumentSettings =
    template !== null && typeof template === "object" && !Array.isArray(template) ? { ...(template as DocumentSettings) } : {};
  if (missing(t.additionalLanguage)) t.additionalLanguage = t.language === "hr" ? "hr" : "";
  if (missing(t["English note"])) t["English note"] = missing(t["Voucher note"]) ? "" : t["Voucher note"];
  if (missing(t["Croatian note"])) t["Croatian note"] = "";
  if (missing(t["English payment terms"])) t["English payment terms"] = defaultPaymentTerms.en;
  if (missing(t["Croatian payment terms"])) t["Croatian payment terms"] = defaultPaymentTerms.hr;
  return t;
}

/** The text of a settings key; a missing or non-text value reads as empty. */
export function settingText(template: DocumentSettings, key: string): string {
  const v = template[key];
  if (typeof v === "string") return v;
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  return "";
}

/** Largest signature image file the settings accept, in bytes. */
export const SIGNATURE_LIMIT = 2_000_000;

const PNG_MAGIC = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const JPEG_MAGIC = [0xff, 0xd8, 0xff];

/** The canonical image type of a signature file whose bytes begin with the
 *  magic of the type it claims (PNG or JPEG), or null. The layout picks its
 *  image decoder by the data URL's type, so the two must agree, or every
 *  later document would fail to lay out. */
export function signatureType(claimed: string, bytes: Uint8Array): "image/png" | "image/jpeg" | null {
  const starts = (magic: number[]) => bytes.length >= magic.length && magic.every((b, i) => bytes[i] === b);
  const type = claimed.trim().toLowerCase();
  if (type === "image/png") return starts(PNG_MAGIC) ? "image/png" : null;
  if (type === "image/jpeg" || type === "image/jpg" || type === "image/pjpeg") return starts(JPEG_MAGIC) ? "image/jpeg" : null;
  return null;
}

/** A data URL of the bytes with the given type, in standard Base64. */
export function dataUrl(type: string, bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:${type};base64,${btoa(binary)}`;
}
