// The guest documents of one saved reservation (vouchers and invoices). The
// reservation editor mounts it above its form with the reservation as it was
// opened. Issuing documents arrives with the document store; until then the
// panel shows nothing.
import type { Booking, Saved } from "../types";

export interface GuestDocumentsPanelProps {
  /** The saved reservation as opened, not the editor's unsaved edits. */
  booking: Saved<Booking>;
  /** The name of the reservation's apartment; empty when it is unknown. */
  apartment: string;
}

export function GuestDocumentsPanel(_props: GuestDocumentsPanelProps) {
  return null;
}
