// The guest documents of one saved reservation: its voucher and invoice, each
// saved to a PDF file or handed to the mail program as a draft, and a preview
// of either that stores nothing. The reservation editor mounts it above its
// form with the reservation as it was opened, so unsaved edits never reach a
// document.
//
// The store decides which snapshot a document shows: a voucher is laid out
// anew from the current data under its first issue date and re-issued at
// every action (earlier versions are kept by the core); an invoice is laid
// out once from its first snapshot, and its stored bytes are final.
import { useState } from "react";
import { commandClient, type Bytes, type DocumentKind } from "../commandClient";
import { renderDocumentPdf } from "../documents/render";
import { normaliseTemplate, settingText, type DocumentSettings } from "../documents/settings";
import type { DocumentDetails } from "../documents/layout";
import { todayIso } from "../format";
import { translate, useLanguage } from "../i18n";
import type { Booking, Saved } from "../types";

export interface GuestDocumentsPanelProps {
  /** The saved reservation as opened, not the editor's unsaved edits. */
  booking: Saved<Booking>;
  /** The name of the reservation's apartment; empty when it is unknown. */
  apartment: string;
}

export type { DocumentKind };

/** What a document snapshot holds (key order as written to the store). */
export interface DocumentSnapshot {
  booking: Booking;
  apartment: string;
  template: DocumentSettings;
  issueDate: string;
  details: { guestAddress: string; advanceDueDate: string };
}

export const OWNER_MISSING = "Complete owner name and property address in Document settings first.";
export const DUE_DATE_MISSING = "Enter the deposit due date below before creating a voucher. / Unesite rok uplate predujma.";
export const PREVIEW_DONE = "Preview uses current settings; issued documents are unchanged. / Pregled koristi trenutačne postavke.";
export const EMAIL_DONE =
  "Email file opened. Some clients open it as a message: use Edit as new, or save the PDF and attach manually. Nothing has been sent.";
export const SAVED = "PDF saved.";
export const SAVE_CANCELLED = "Save cancelled.";
const DRAFT = "DRAFT / NACRT";

/** A failure as the status line shows it: a core refusal (a string) as it
 *  is, an error raised in the page as its kind, ": " and its message. */
export function actionFailureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`;
  return String(failure);
}

export interface DocumentAction {
  kind: DocumentKind;
  email: boolean;
  preview: boolean;
}

/** Runs one action to its status text; throws what the status line shows as
 *  a failure. The fields' values are those the button was pressed with. */
export async function runDocumentAction(
  action: DocumentAction,
  booking: Saved<Booking>,
  apartment: string,
  fields: { guestAddress: string; advanceDueDate: string },
): Promise<string> {
  const { kind } = action;
  const template = normaliseTemplate(JSON.parse(await commandClient.templateLoad()));
  if (!settingText(template, "Owner name") || !settingText(template, "Property address")) throw new Error(OWNER_MISSING);
  if (kind === "voucher" && booking.depositCents > 0 && !fields.advanceDueDate) throw new Error(DUE_DATE_MISSING);

  const today = todayIso();
  const snapshot: DocumentSnapshot = {
    booking,
    apartment,
    template,
    issueDate: today,
    details: { guestAddress: fields.guestAddress, advanceDueDate: fields.advanceDueDate },
  };
  // Each layout is timed as "tidewell:voucher-rendered" or
  // "tidewell:invoice-rendered" among the page's performance entries.
  const render = async (s: DocumentSnapshot, number: string) => {
    const start = performance.now();
    const bytes = await renderDocumentPdf(s.booking, s.apartment, s.template, kind, number, s.issueDate, s.details as DocumentDetails);
    performance.measure(`tidewell:${kind}-rendered`, { start, end: performance.now() });
    return bytes;
  };

  if (action.preview) {
    const bytes = await render(snapshot, DRAFT);
    await commandClient.exportPdf({ bytes, filename: `${kind}-preview.pdf` });
    return PREVIEW_DONE;
  }

  const prepared = await commandClient.documentPrepare({ bookingId: booking.id, kind, snapshot: JSON.stringify(snapshot) });
  const stored = JSON.parse(prepared.snapshot) as DocumentSnapshot;
  let bytes: Bytes;
  if (kind === "voucher") {
    const chosen: DocumentSnapshot = { ...snapshot, issueDate: stored?.issueDate || today };
    const laid = await render(chosen, `${prepared.id}/${chosen.issueDate.slice(0, 4)}`);
    bytes = await commandClient.voucherComplete({ id: prepared.id, snapshot: JSON.stringify(chosen), bytes: laid });
  } else if (prepared.bytes) {
    bytes = prepared.bytes;
  } else {
    const laid = await render(stored, `${prepared.id}/${String(stored.issueDate ?? "").slice(0, 4)}`);
    bytes = await commandClient.documentComplete({ id: prepared.id, bytes: laid });
  }

  const filename = `${kind}-${booking.id}.pdf`;
  if (action.email) {
    await commandClient.emailPdf({ bytes, filename, email: booking.email });
    return EMAIL_DONE;
  }
  return (await commandClient.exportPdf({ bytes, filename })) ? SAVED : SAVE_CANCELLED;
}

export function GuestDocumentsPanel({ booking, apartment }: GuestDocumentsPanelProps) {
  useLanguage();
  const [status, setStatus] = useState("");
  const [busy, setBusy] = useState(false);
  const [guestAddress, setGuestAddress] = useState(booking.country);
  const [advanceDueDate, setAdvanceDueDate] = useState("");

  async function run(action: DocumentAction) {
    setBusy(true);
    setStatus("");
    try {
      setStatus(await runDocumentAction(action, booking, apartment, { guestAddress, advanceDueDate }));
    } catch (failure) {
      setStatus(actionFailureText(failure));
    } finally {
      setBusy(false);
    }
  }

  const button = (text: string, action: DocumentAction) => (
    <button type="button" className="button" disabled={busy} onClick={() => void run(action)}>
      {text}
    </button>
  );

  return (
    <div className="form-body guest-documents">
      <h3>Guest documents / Dokumenti gosta</h3>
      <p className="subtle">
        Vouchers are regenerated from the saved reservation and current template. Earlier voucher versions are retained. Issued
        invoices remain unchanged.
      </p>
      <div className="form-row">
        <label>
          Guest address / Adresa gosta
          <input maxLength={500} value={guestAddress} onChange={(e) => setGuestAddress(e.target.value)} />
        </label>
        <label>
          Deposit due date / Rok uplate predujma
          <input type="date" value={advanceDueDate} onChange={(e) => setAdvanceDueDate(e.target.value)} />
        </label>
      </div>
      <div className="document-actions">
        {button(translate("Save voucher PDF"), { kind: "voucher", email: false, preview: false })}
        {button(translate("Email voucher"), { kind: "voucher", email: true, preview: false })}
        {button(translate("Save invoice PDF"), { kind: "invoice", email: false, preview: false })}
        {button(translate("Email invoice"), { kind: "invoice", email: true, preview: false })}
      </div>
      <div className="document-actions">
        {button("Preview current voucher / Pregled potvrde", { kind: "voucher", email: false, preview: true })}
        {button("Preview current invoice / Pregled računa", { kind: "invoice", email: false, preview: true })}
      </div>
      <p className="document-status" role="status">
        {status}
      </p>
    </div>
  );
}
