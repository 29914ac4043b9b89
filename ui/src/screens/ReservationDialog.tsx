// The reservation editor: the stay, the guest, the agreed amounts and what has
// been received, notes and cancellation, and the price from the price list.
//
// The editor keeps a working copy of the reservation. Its stored quote (the
// JSON text of the quote the total came from) is kept only while it still
// describes the stay: a change of apartment or dates, or a typed total, drops
// it; a typed deposit keeps it but clears its advance percentage and deposit,
// so that it vouches for the total and the nights only. Amounts are read with
// parseAmount; every other rule is the core's, and its refusal is shown word
// for word with everything typed kept.
import { useState, type FormEvent } from "react";
import { Modal } from "../components/Modal";
import { dataClient, errorText } from "../dataClient";
import { formatAmount, formatMoney, nightsBetween, outstandingCents, parseAmount, receivedCents } from "../format";
import { defaultGuests, type GuestCounts } from "../guests";
import { translate } from "../i18n";
import type { Apartment, Booking, Quote, Saved } from "../types";
import { GuestDocumentsPanel } from "./GuestDocumentsPanel";
import { QuoteSection } from "./QuoteSection";
import { FormError } from "./FormError";

export interface ReservationDialogProps {
  booking: Booking;
  apartments: Saved<Apartment>[];
  onClose: () => void;
  /** Called after a successful save with the record as it was sent and the
   *  id the core answered. */
  onSaved: (sent: Booking, id: number) => Promise<void> | void;
}

export const SUMMARY_HINT = "Enter a total and deposit to see the outstanding amount.";

/** The stored quote after a hand-typed deposit: its advance percentage and
 *  deposit become null in their places, everything else stays as it was. A
 *  text that is absent, null, not JSON or not a JSON object is no quote the
 *  deposit could be kept against, and becomes null. */
export function withoutAdvance(snapshot: string | null | undefined): string | null {
  if (snapshot == null) return null;
  let quote: unknown;
  try {
    quote = JSON.parse(snapshot);
  } catch {
    return null;
  }
  if (typeof quote !== "object" || quote === null || Array.isArray(quote)) return null;
  const object = quote as Record<string, unknown>;
  object.advancePercentBps = null;
  object.depositCents = null;
  return JSON.stringify(object);
}

/** The guest counts a new reservation starts with in an apartment. */
export function guestDefaults(apartment: Apartment | undefined): GuestCounts {
  return apartment ? defaultGuests(apartment) : { adults: 2, children: 0 };
}

/** The working copy after one field changed: a new reservation moved to
 *  another apartment takes that apartment's guest defaults, and a change of
 *  apartment or dates drops the stored quote, which no longer fits the stay. */
export function changeField<K extends keyof Booking>(work: Booking, field: K, value: Booking[K], apartments: Apartment[]): Booking {
  const next: Booking = { ...work, [field]: value };
  if (field === "apartmentId" && work.id == null) Object.assign(next, guestDefaults(apartments.find((a) => a.id === value)));
  if (field === "apartmentId" || field === "arrival" || field === "departure") next.pricingSnapshot = null;
  return next;
}

/** The nights of the stay; 0 while a date is incomplete or invalid. */
export function stayNights(arrival: string, departure: string): number {
  try {
    return Math.max(0, nightsBetween(arrival, departure));
  } catch {
    return 0;
  }
}

/** "{received} received · {outstanding} outstanding" for amounts that read and
 *  a deposit within the total; otherwise the hint. */
export function paymentSummary(work: Booking, totalText: string, depositText: string): string {
  let total: number;
  let deposit: number;
  try {
    total = parseAmount(totalText);
    deposit = parseAmount(depositText);
  } catch {
    return SUMMARY_HINT;
  }
  if (deposit > total) return SUMMARY_HINT;
  const parsed = { ...work, totalCents: total, depositCents: deposit };
  return `${formatMoney(receivedCents(parsed))} received · ${formatMoney(outstandingCents(parsed))} outstanding`;
}

/** The record to save: the working copy with both amounts read, the total
 *  first. Throws parseAmount's message for an amount that does not read. */
export function recordToSave(work: Booking, totalText: string, depositText: string): Booking {
  const record: Booking = { ...work, totalCents: parseAmount(totalText) };
  record.depositCents = parseAmount(depositText);
  return record;
}

const numberOf = (text: string) => (text === "" ? 0 : Number(text));

export function ReservationDialog({ booking, apartments, onClose, onSaved }: ReservationDialogProps) {
  const [work, setWork] = useState<Booking>(booking);
  const [totalText, setTotalText] = useState(() => formatAmount(booking.totalCents));
  const [depositText, setDepositText] = useState(() => formatAmount(booking.depositCents));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const saved = booking.id != null;
  const offered = apartments.filter((a) => !a.archived || a.id === booking.apartmentId);
  const nights = stayNights(work.arrival, work.departure);
  const summary = paymentSummary(work, totalText, depositText);

  function change<K extends keyof Booking>(field: K, value: Booking[K]) {
    setWork((w) => changeField(w, field, value, apartments));
  }

  function typeTotal(text: string) {
    setTotalText(text);
    setWork((w) => ({ ...w, pricingSnapshot: null }));
  }

  function typeDeposit(text: string) {
    setDepositText(text);
    setWork((w) => ({ ...w, pricingSnapshot: withoutAdvance(w.pricingSnapshot) }));
  }

  function takeQuote(quote: Quote) {
    setTotalText(formatAmount(quote.totalCents));
    if (quote.depositCents != null) setDepositText(formatAmount(quote.depositCents));
    setWork((w) => ({ ...w, pricingSnapshot: JSON.stringify(quote) }));
  }

  async function submit(e: FormEvent) {
    e.preventDefault();
    setError("");
    setBusy(true);
    try {
      const record = recordToSave(work, totalText, depositText);
      const id = await dataClient.saveBooking(record);
      await onSaved(record, id);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  return (
    <Modal title={translate(saved ? "Reservation details" : "A new reservation")} onClose={onClose} busy={busy}>
      {saved && (
        <GuestDocumentsPanel
          booking={booking as Saved<Booking>}
          apartment={apartments.find((a) => a.id === booking.apartmentId)?.name ?? ""}
        />
      )}
      <form onSubmit={submit}>
        <fieldset className="form-body" disabled={busy}>
          <div className="form-section-title">
            <span>{translate("THE STAY")}</span>
            <small>
              {nights} {translate("nights")}
            </small>
          </div>
          <label>
            {translate("Apartment")}
            <select value={work.apartmentId} onChange={(e) => change("apartmentId", Number(e.target.value))}>
              {offered.map((a) => (
                <option key={a.id} value={a.id}>
                  {a.archived ? `${a.name} (archived)` : a.name}
                </option>
              ))}
            </select>
          </label>
          <div className="form-row">
            <label>
              {translate("Arrival")}
              <input
                type="date"
                required
                min="1900-01-01"
                max="2199-12-30"
                value={work.arrival}
                onChange={(e) => change("arrival", e.target.value)}
              />
            </label>
            <label>
              {translate("Departure")}
              <input
                type="date"
                required
                min={work.arrival || "1900-01-02"}
                max="2199-12-31"
                value={work.departure}
                onChange={(e) => change("departure", e.target.value)}
              />
            </label>
          </div>
          <div className="form-row">
            <label>
              {translate("Adults")}
              <input
                type="number"
                required
                min={1}
                max={100}
                value={work.adults}
                onChange={(e) => change("adults", numberOf(e.target.value))}
              />
            </label>
            <label>
              {translate("Children")}
              <input
                type="number"
                required
                min={0}
                max={100}
                value={work.children}
                onChange={(e) => change("children", numberOf(e.target.value))}
              />
            </label>
          </div>

          <div className="form-section-title">
            <span>{translate("YOUR GUEST")}</span>
          </div>
          <label>
            {translate("Guest name")}
            <input
              required
              maxLength={200}
              placeholder={translate("Full name")}
              value={work.guest}
              onChange={(e) => change("guest", e.target.value)}
            />
          </label>
          <div className="form-row">
            <label>
              {translate("Email")}
              <input type="email" maxLength={500} value={work.email} onChange={(e) => change("email", e.target.value)} />
            </label>
            <label>
              {translate("Phone")}
              <input type="tel" maxLength={100} value={work.phone} onChange={(e) => change("phone", e.target.value)} />
            </label>
          </div>
          <div className="form-row">
            <label>
              {translate("Country")}
              <input maxLength={100} value={work.country} onChange={(e) => change("country", e.target.value)} />
            </label>
            <label>
              {translate("Booking source")}
              <input
                maxLength={100}
                placeholder={translate("Direct")}
                value={work.source}
                onChange={(e) => change("source", e.target.value)}
              />
            </label>
          </div>

          <div className="form-section-title">
            <span>{translate("PRICE & PAYMENTS")}</span>
            <small>{translate("EUR · manually agreed price")}</small>
          </div>
          <QuoteSection booking={work} onQuote={takeQuote} />
          <div className="form-row">
            <label>
              {translate("Booking total (€)")}
              <input inputMode="decimal" required value={totalText} onChange={(e) => typeTotal(e.target.value)} />
            </label>
            <label>
              {translate("Deposit requested (€)")}
              <input inputMode="decimal" required value={depositText} onChange={(e) => typeDeposit(e.target.value)} />
            </label>
          </div>
          <div className="payment-checkboxes">
            <label className="checkbox-label">
              <input type="checkbox" checked={work.depositPaid} onChange={(e) => change("depositPaid", e.target.checked)} />
              {translate("Deposit received")}
            </label>
            <label className="checkbox-label">
              <input type="checkbox" checked={work.balancePaid} onChange={(e) => change("balancePaid", e.target.checked)} />
              {translate("Remaining balance received")}
            </label>
          </div>
          <p className="payment-summary">{summary}</p>
          <label>
            {translate("Notes")}
            <textarea
              rows={3}
              maxLength={10000}
              placeholder={translate("Arrival details, special requests…")}
              value={work.notes}
              onChange={(e) => change("notes", e.target.value)}
            />
          </label>
          {saved && (
            <div className="cancellation">
              <label className="checkbox-label">
                <input type="checkbox" checked={work.cancelled} onChange={(e) => change("cancelled", e.target.checked)} />
                {translate("Reservation cancelled")}
              </label>
              <p>{translate("Cancellation frees these dates and keeps the reservation in your history. Save to apply.")}</p>
            </div>
          )}
          {error && <FormError message={error} />}
        </fieldset>
        <footer className="modal-footer">
          <button type="button" className="button" disabled={busy} onClick={onClose}>
            {translate("Close")}
          </button>
          <button type="submit" className="button primary" disabled={busy}>
            {translate(busy ? "Saving…" : work.cancelled ? "Save cancelled reservation" : "Save reservation")}
          </button>
        </footer>
      </form>
    </Modal>
  );
}
