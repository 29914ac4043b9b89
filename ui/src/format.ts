// Showing and reading money and dates, and the payment figures of a
// reservation. Money is integer euro cents; dates are "YYYY-MM-DD" texts, which
// order correctly when compared as texts. All day arithmetic is done on
// midnight UTC so that the computer's time zone never shifts a day; only
// todayIso() reads the local clock.
import { uiLocale } from "./i18n";
import { amountText, DAY_MS, isoDate, nightsBetween, parseDate } from "./plainFormat";
import type { Booking } from "./types";

// Defined beside the day arithmetic that needs no interface language.
export { amountText, DATE_MESSAGE, nightsBetween, parseDate } from "./plainFormat";

export const AMOUNT_LIMIT_CENTS = 10_000_000_000;

export const AMOUNT_FORMAT_MESSAGE = "Use an amount such as 120.00, with up to two decimal places.";
export const AMOUNT_LIMIT_MESSAGE = "This amount is above the supported limit.";

// Intl formatters are costly to build; keep one per locale and kind.
const formatters = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat>();
function cached<T extends Intl.NumberFormat | Intl.DateTimeFormat>(key: string, make: () => T): T {
  let f = formatters.get(key);
  if (!f) {
    f = make();
    formatters.set(key, f);
  }
  return f as T;
}

/** A euro amount in the interface locale: grouping, decimal sign and symbol. */
export function formatMoney(cents: number): string {
  const locale = uiLocale();
  const f = cached(`money:${locale}`, () =>
    new Intl.NumberFormat(locale, { style: "currency", currency: "EUR", minimumFractionDigits: 2, maximumFractionDigits: 2 }),
  );
  return f.format(cents / 100);
}

export const formatAmount = amountText;

/** Reads a typed euro amount into cents. Throws with the message to show. */
export function parseAmount(text: string): number {
  const value = text.trim().replace(",", ".");
  const m = /^(\d{1,9})(?:\.(\d{1,2}))?$/.exec(value);
  if (!m) throw new Error(AMOUNT_FORMAT_MESSAGE);
  const cents = Number(m[1]) * 100 + Number((m[2] ?? "").padEnd(2, "0"));
  if (cents > AMOUNT_LIMIT_CENTS) throw new Error(AMOUNT_LIMIT_MESSAGE);
  return cents;
}

/** True for a text that parseDate reads. A stored reservation's dates are
 *  texts the core checked on saving, but a file written elsewhere may hold
 *  anything there. */
export function isDate(text: unknown): text is string {
  try {
    parseDate(text as string);
    return true;
  } catch {
    return false;
  }
}

/** Today's date in the computer's local time zone. */
export function todayIso(): string {
  const d = new Date();
  const y = String(d.getFullYear()).padStart(4, "0");
  return `${y}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

export function addDays(date: string, n: number): string {
  return isoDate(new Date(parseDate(date).getTime() + n * DAY_MS));
}

/** The first day of the month n months after the month of `month`. */
export function shiftMonth(month: string, n: number): string {
  const d = parseDate(month);
  const shifted = new Date(0);
  shifted.setUTCFullYear(d.getUTCFullYear(), d.getUTCMonth() + n, 1);
  return isoDate(shifted);
}

export function formatShortDate(date: string): string {
  const locale = uiLocale();
  const f = cached(`short:${locale}`, () => new Intl.DateTimeFormat(locale, { day: "numeric", month: "short", timeZone: "UTC" }));
  return f.format(parseDate(date));
}

export function formatMonthTitle(date: string): string {
  const locale = uiLocale();
  const f = cached(`month:${locale}`, () => new Intl.DateTimeFormat(locale, { month: "long", year: "numeric", timeZone: "UTC" }));
  return f.format(parseDate(date));
}

type Payment = Pick<Booking, "totalCents" | "depositCents" | "depositPaid" | "balancePaid">;

export function receivedCents(b: Payment): number {
  return (b.depositPaid ? b.depositCents : 0) + (b.balancePaid ? b.totalCents - b.depositCents : 0);
}

export function outstandingCents(b: Payment): number {
  return b.totalCents - receivedCents(b);
}

export interface Overlap {
  offset: number;
  length: number;
}

/** The part of a stay inside the month window [first, next): nights from the
 *  window's first day to the stay's first night in it, and the stay's nights
 *  in it; null for a cancelled stay or one that does not touch the window. */
export function monthOverlap(
  b: Pick<Booking, "arrival" | "departure" | "cancelled">,
  first: string,
  next: string,
): Overlap | null {
  const start = b.arrival > first ? b.arrival : first;
  const end = b.departure < next ? b.departure : next;
  if (b.cancelled || !(end > start)) return null;
  return { offset: nightsBetween(first, start), length: nightsBetween(start, end) };
}

/** A new reservation: three nights from `arrival`, one adult, nothing paid.
 *  It has no stored quote. */
export function newBooking(apartmentId: number, arrival: string = todayIso()): Booking {
  return {
    id: null,
    apartmentId,
    guest: "",
    email: "",
    phone: "",
    country: "",
    source: "Direct",
    arrival,
    departure: addDays(arrival, 3),
    adults: 1,
    children: 0,
    totalCents: 0,
    depositCents: 0,
    depositPaid: false,
    balancePaid: false,
    currency: "EUR",
    notes: "",
    cancelled: false,
  };
}
