// The lists and figures the overview screens derive from the snapshot. They
// are recomputed from the snapshot and the frame's filters at every render.
import { isDate, monthOverlap, outstandingCents, todayIso } from "./format";
import { uiLocale } from "./i18n";
import type { Overlap } from "./format";
import type { Apartment, Booking, Saved, Snapshot } from "./types";

export type { Overlap };

export interface Filters {
  year: string; // four digits, or "all"
  apartment: string; // an apartment id as text, or "all"
  search: string;
}

export interface MonthStay {
  booking: Saved<Booking>;
  overlap: Overlap;
}

/** Whether a reservation's stay can be placed on the calendar: both dates
 *  are real days and the departure comes after the arrival. One that cannot
 *  is left out of the calendar's blocks, figures and arrivals, and counted
 *  by unreadableStays; what is stored is not touched. */
export function readableStay(b: Pick<Booking, "arrival" | "departure">): boolean {
  return isDate(b.arrival) && isDate(b.departure) && b.departure > b.arrival;
}

/** How many reservations that are not cancelled have a stay that is not
 *  readable (readableStay): the calendar could not draw them. */
export function unreadableStays(bookings: Booking[]): number {
  let n = 0;
  for (const b of bookings) if (!b.cancelled && !readableStay(b)) n++;
  return n;
}

/** Stays of the snapshot that touch the month [month, next); cancelled ones
 *  never do, archived apartments' ones do, unreadable ones are left out. */
export function monthStays(bookings: Saved<Booking>[], month: string, next: string): MonthStay[] {
  const out: MonthStay[] = [];
  for (const booking of bookings) {
    // A stay that departs before the window or arrives after it cannot touch
    // it; the cheap text test comes first, the date check only for the rest.
    if (booking.cancelled || booking.departure <= month || booking.arrival >= next || !readableStay(booking)) continue;
    const overlap = monthOverlap(booking, month, next);
    if (overlap) out.push({ booking, overlap });
  }
  return out;
}

/** The current year and every booking's arrival year, latest first. */
export function yearList(bookings: Booking[], currentYear: string): string[] {
  const years = new Set<string>([currentYear]);
  for (const b of bookings) years.add(b.arrival.slice(0, 4));
  return [...years].sort().reverse();
}

export function searchTerms(text: string): string[] {
  return text
    .trim()
    .toLocaleLowerCase(uiLocale())
    .split(/\s+/)
    .filter((t) => t !== "");
}

/** The text a search looks in: guest, e-mail, source and apartment name. */
export function searchText(b: Booking, apartment: Apartment | undefined): string {
  return [b.guest, b.email, b.source, apartment?.name ?? ""].join(" ").toLocaleLowerCase(uiLocale());
}

export type Lookup = (id: number) => Saved<Apartment> | undefined;

export function apartmentLookup(apartments: Saved<Apartment>[]): Lookup {
  const byId = new Map(apartments.map((a) => [a.id, a]));
  return (id) => byId.get(id);
}

/** A matcher for the filters. The search texts are built once per snapshot
 *  and language (see searchIndex) so that a keystroke only scans them. */
export function matcher(filters: Filters, index: (b: Saved<Booking>) => string): (b: Saved<Booking>) => boolean {
  const terms = searchTerms(filters.search);
  const yearPrefix = filters.year === "all" ? null : `${filters.year}-`;
  return (b) => {
    if (yearPrefix !== null && !b.arrival.startsWith(yearPrefix)) return false;
    if (filters.apartment !== "all" && filters.apartment !== String(b.apartmentId)) return false;
    if (terms.length === 0) return true;
    const text = index(b);
    return terms.every((t) => text.includes(t));
  };
}

export function searchIndex(snapshot: Snapshot): (b: Saved<Booking>) => string {
  const lookup = apartmentLookup(snapshot.apartments);
  const cache = new Map<number, string>();
  return (b) => {
    let text = cache.get(b.id);
    if (text === undefined) {
      text = searchText(b, lookup(b.apartmentId));
      cache.set(b.id, text);
    }
    return text;
  };
}

export interface Lists {
  /** The Reservations screen's list. */
  reservations: Saved<Booking>[];
  /** Matching reservations that are not cancelled. */
  matchingActive: Saved<Booking>[];
  /** Matching active reservations with something still to pay. */
  payments: Saved<Booking>[];
}

export function filteredLists(
  bookings: Saved<Booking>[],
  match: (b: Saved<Booking>) => boolean,
  showCancelled: boolean,
): Lists {
  const reservations: Saved<Booking>[] = [];
  const matchingActive: Saved<Booking>[] = [];
  const payments: Saved<Booking>[] = [];
  for (const b of bookings) {
    if (b.cancelled && !showCancelled) continue;
    if (!match(b)) continue;
    reservations.push(b);
    if (b.cancelled) continue;
    matchingActive.push(b);
    if (outstandingCents(b) > 0) payments.push(b);
  }
  return { reservations, matchingActive, payments };
}

/** The first four active reservations arriving today or later (readable
 *  stays only). */
export function nextArrivals(bookings: Saved<Booking>[], today: string = todayIso()): Saved<Booking>[] {
  const out: Saved<Booking>[] = [];
  for (const b of bookings) {
    if (b.cancelled || b.arrival < today || !readableStay(b)) continue;
    out.push(b);
    if (out.length === 4) break;
  }
  return out;
}

/** Initials: the first character of each of the first two parts of the name
 *  split at single spaces. */
export function initials(guest: string): string {
  return guest
    .split(" ")
    .slice(0, 2)
    .map((part) => Array.from(part)[0] ?? "")
    .join("");
}
