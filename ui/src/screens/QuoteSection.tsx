// The reservation editor's price from the price list: a button that asks the
// core for a night-by-night quote of the stay, and the quote the reservation
// currently carries (its saved advance and its nights). The editor decides
// what a new quote changes; this section only fetches and shows.
import { useState } from "react";
import { commandClient } from "../commandClient";
import { errorText } from "../dataClient";
import { formatMoney } from "../format";
import { useLanguage } from "../i18n";
import type { Booking, Night, Quote } from "../types";

export interface QuoteSectionProps {
  /** The editor's working copy. */
  booking: Booking;
  onQuote: (quote: Quote) => void;
}

/** What the section shows of a stored quote. Nights are kept as stored. */
export interface StoredQuote {
  advancePercentBps: number | null;
  depositCents: number | null;
  nights: Night[];
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** A night the section can show: an object with a text date and period and
 *  a number of cents. */
function isNight(v: unknown): v is Night {
  return isObject(v) && typeof v.date === "string" && typeof v.period === "string" && isNumber(v.cents);
}

/** The stored quote of a working copy, or null when it has none the section
 *  can show: absent, null, not JSON, not an object with a list of nights
 *  (the core also reads a quote written as an array of its fields), or with
 *  a night that is not an object of a text date, a text period and a number
 *  of cents. A quote the section cannot show is shown as a manual amount;
 *  the working copy keeps its text unchanged. */
export function storedQuote(text: string | null | undefined): StoredQuote | null {
  if (text == null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  const nights = value.nights;
  if (!Array.isArray(nights) || !nights.every(isNight)) return null;
  const number = (v: unknown) => (isNumber(v) ? v : null);
  return { advancePercentBps: number(value.advancePercentBps), depositCents: number(value.depositCents), nights };
}

const texts = {
  en: {
    button: "Recalculate using current prices",
    confirm: "Replace saved prices with current rates?",
    saved: "Saved prices: later price-list changes do not change this reservation.",
    manual: "Manual amount. Choose recalculation to apply seasonal rates.",
    advance: "Saved advance",
  },
  hr: {
    button: "Izračunaj prema trenutačnom cjeniku",
    confirm: "Zamijeniti spremljene cijene trenutačnim cjenikom?",
    saved: "Spremljene cijene: kasnije promjene cjenika ne mijenjaju rezervaciju.",
    manual: "Ručni iznos. Odaberite izračun za primjenu sezonskih cijena.",
    advance: "Spremljeni predujam",
  },
};

export function QuoteSection({ booking, onQuote }: QuoteSectionProps) {
  const t = texts[useLanguage() === "hr" ? "hr" : "en"];
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const stored = storedQuote(booking.pricingSnapshot);

  async function recalculate() {
    if (booking.id != null && !window.confirm(t.confirm)) return;
    setBusy(true);
    setError("");
    try {
      const quote = await commandClient.pricingQuote({
        apartmentId: booking.apartmentId,
        arrival: booking.arrival,
        departure: booking.departure,
      });
      onQuote(quote);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  return (
    <section className="quote-section">
      <button type="button" className="button small" disabled={busy} onClick={recalculate}>
        {t.button}
      </button>
      <p className="quote-status">{stored ? t.saved : t.manual}</p>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      {stored && stored.advancePercentBps != null && (
        <p className="quote-advance">
          {t.advance}: {stored.advancePercentBps / 100}% · {formatMoney(stored.depositCents ?? 0)}
        </p>
      )}
      {stored && (
        <ul className="quote-nights">
          {stored.nights.map((night) => (
            <li key={night.date}>
              {night.date} · {night.period} · {formatMoney(night.cents)}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
