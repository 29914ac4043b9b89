// The reservation editor: the stay, the guest, the agreed amounts and what has
// been received, notes and cancellation. Amounts are read with parseAmount;
// every other rule is the core's, and its refusal is shown word for word with
// everything typed kept.
import { useState, type FormEvent } from "react";
import { Modal } from "../components/Modal";
import { dataClient, errorText } from "../dataClient";
import { amountText, formatMoney, nightsBetween, outstandingCents, parseAmount, receivedCents } from "../format";
import { translate } from "../i18n";
import type { Apartment, Booking, Saved } from "../types";

export interface ReservationDialogProps {
  booking: Booking;
  apartments: Saved<Apartment>[];
  onClose: () => void;
  onSaved: () => Promise<void> | void;
}

/** A stored quote whose advance no longer vouches for the deposit: its
 *  advance percentage and deposit become null, everything else stays. */
export function withoutAdvance(snapshot: string | null | undefined): string | null {
  if (snapshot == null) return null;
  try {
    const quote = JSON.parse(snapshot) as Record<string, unknown>;
    if (typeof quote !== "object" || quote === null || Array.isArray(quote)) return null;
    quote.advancePercentBps = null;
    quote.depositCents = null;
    return JSON.stringify(quote);
  } catch {
    return null;
  }
}

function guestDefaults(apartment: Apartment | undefined) {
  return {
    adults: apartment?.defaultAdults ?? Math.min(apartment?.adults ?? 1, 2),
    children: apartment?.defaultChildren ?? 0,
  };
}

function safeNights(arrival: string, departure: string): number {
  try {
    return Math.max(0, nightsBetween(arrival, departure));
  } catch {
    return 0;
  }
}

export function ReservationDialog({ booking, apartments, onClose, onSaved }: ReservationDialogProps) {
  const [work, setWork] = useState<Booking>(booking);
  const [totalText, setTotalText] = useState(amountText(booking.totalCents));
  const [depositText, setDepositText] = useState(amountText(booking.depositCents));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const offered = apartments.filter((a) => !a.archived || a.id === booking.apartmentId);
  const nights = safeNights(work.arrival, work.departure);

  let summary = "Enter a total and deposit to see the outstanding amount.";
  try {
    const total = parseAmount(totalText);
    const deposit = parseAmount(depositText);
    if (deposit <= total) {
      const parsed = { ...work, totalCents: total, depositCents: deposit };
      summary = `${formatMoney(receivedCents(parsed))} received · ${formatMoney(outstandingCents(parsed))} outstanding`;
    }
  } catch {
    // The hint stays until both amounts read.
  }

  function change<K extends keyof Booking>(field: K, value: Booking[K]) {
    const next: Booking = { ...work, [field]: value };
    if (field === "apartmentId" && work.id == null) Object.assign(next, guestDefaults(apartments.find((a) => a.id === value)));
    if (field === "apartmentId" || field === "arrival" || field === "departure") next.pricingSnapshot = null;
    setWork(next);
  }

  async function submit(e: FormEvent) {
    e.preventDefault();
    setError("");
    setBusy(true);
    try {
      const record: Booking = { ...work, totalCents: parseAmount(totalText) };
      record.depositCents = parseAmount(depositText);
      await dataClient.saveBooking(record);
      await onSaved();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  const number = (text: string) => (text === "" ? 0 : Number(text));

  return (
    <Modal title={translate(booking.id != null ? "Reservation details" : "A new reservation")} onClose={onClose} busy={busy}>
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
              <input type="date" required value={work.arrival} onChange={(e) => change("arrival", e.target.value)} />
            </label>
            <label>
              {translate("Departure")}
              <input type="date" required min={work.arrival} value={work.departure} onChange={(e) => change("departure", e.target.value)} />
            </label>
          </div>
          <div className="form-row">
            <label>
              {translate("Adults")}
              <input type="number" min={1} required value={work.adults} onChange={(e) => change("adults", number(e.target.value))} />
            </label>
            <label>
              {translate("Children")}
              <input type="number" min={0} required value={work.children} onChange={(e) => change("children", number(e.target.value))} />
            </label>
          </div>

          <div className="form-section-title">
            <span>{translate("YOUR GUEST")}</span>
          </div>
          <label>
            {translate("Guest name")}
            <input required maxLength={200} placeholder={translate("Full name")} value={work.guest} onChange={(e) => change("guest", e.target.value)} />
          </label>
          <div className="form-row">
            <label>
              {translate("Email")}
              <input type="email" value={work.email} onChange={(e) => change("email", e.target.value)} />
            </label>
            <label>
              {translate("Phone")}
              <input type="tel" value={work.phone} onChange={(e) => change("phone", e.target.value)} />
            </label>
          </div>
          <div className="form-row">
            <label>
              {translate("Country")}
              <input value={work.country} onChange={(e) => change("country", e.target.value)} />
            </label>
            <label>
              {translate("Booking source")}
              <input placeholder="Direct" value={work.source} onChange={(e) => change("source", e.target.value)} />
            </label>
          </div>

          <div className="form-section-title">
            <span>{translate("PRICE & PAYMENTS")}</span>
            <small>{translate("EUR · manually agreed price")}</small>
          </div>
          <div className="form-row">
            <label>
              {translate("Booking total (€)")}
              <input
                inputMode="decimal"
                required
                value={totalText}
                onChange={(e) => {
                  setTotalText(e.target.value);
                  setWork({ ...work, pricingSnapshot: null });
                }}
              />
            </label>
            <label>
              {translate("Deposit requested (€)")}
              <input
                inputMode="decimal"
                required
                value={depositText}
                onChange={(e) => {
                  setDepositText(e.target.value);
                  setWork({ ...work, pricingSnapshot: withoutAdvance(work.pricingSnapshot) });
                }}
              />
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
            <textarea rows={3} placeholder={translate("Arrival details, special requests…")} value={work.notes} onChange={(e) => change("notes", e.target.value)} />
          </label>
          {booking.id != null && (
            <div className="cancellation">
              <label className="checkbox-label">
                <input type="checkbox" checked={work.cancelled} onChange={(e) => change("cancelled", e.target.checked)} />
                {translate("Reservation cancelled")}
              </label>
              <p>{translate("Cancellation frees these dates and keeps the reservation in your history. Save to apply.")}</p>
            </div>
          )}
          {error && (
            <div className="form-error" role="alert">
              {error}
            </div>
          )}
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
