// The page's copy of a record it has just saved, as the core stores it, and
// the snapshot with that record in its place.
//
// A save answers only the record's id; reading the whole snapshot again on a
// large notebook takes most of a second. Until that reload arrives, the frame
// shows its last snapshot with the saved record put in, written the way the
// core writes it and placed where the core's snapshot orders it, so that the
// reload that follows changes nothing the owner sees (unless another program
// changed the notebook meanwhile).
import { defaultGuests } from "./guests";
import type { Apartment, Booking, Saved, Snapshot } from "./types";

// The characters with Unicode's White_Space property, which the core trims
// from the ends of a reservation's short texts and an apartment's name.
// (JavaScript's own trim differs: it keeps U+0085 and removes U+FEFF.)
const WHITE = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const ENDS = new RegExp(`^[${WHITE}]+|[${WHITE}]+$`, "g");

/** `text` without White_Space characters at either end, as the core trims. */
export function trimWhite(text: string): string {
  return text.replace(ENDS, "");
}

/** Orders two texts by their Unicode code points, which is the byte order of
 *  their UTF-8 forms, in which SQLite compares texts. UTF-16 code units keep
 *  that order except between surrogates and U+E000–U+FFFF, which swap. */
export function compareCodePoints(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    let x = a.charCodeAt(i);
    let y = b.charCodeAt(i);
    if (x === y) continue;
    if (x >= 0xd800 && y >= 0xd800) {
      x += x >= 0xe000 ? -0x800 : 0x2000;
      y += y >= 0xe000 ? -0x800 : 0x2000;
    }
    return x - y;
  }
  return a.length - b.length;
}

/** SQLite's NOCASE order: ASCII letters folded to lower case, then bytes. */
function compareNoCase(a: string, b: string): number {
  return compareCodePoints(a.replace(/[A-Z]+/g, (s) => s.toLowerCase()), b.replace(/[A-Z]+/g, (s) => s.toLowerCase()));
}

/** The reservation `sent` to save_booking, stored under `id`: its guest,
 *  e-mail, phone, country and source trimmed, notes as they were, no stored
 *  quote when none was sent. */
export function storedBooking(sent: Booking, id: number): Saved<Booking> {
  return {
    ...sent,
    id,
    guest: trimWhite(sent.guest),
    email: trimWhite(sent.email),
    phone: trimWhite(sent.phone),
    country: trimWhite(sent.country),
    source: trimWhite(sent.source),
    pricingSnapshot: sent.pricingSnapshot ?? null,
  };
}

/** The apartment `sent` to save_apartment, stored under `id`: its name
 *  trimmed, its default guest counts those given or else min(adults, 2) and
 *  0, as the snapshot reads them back. */
export function storedApartment(sent: Apartment, id: number): Saved<Apartment> {
  const guests = defaultGuests(sent);
  return {
    ...sent,
    id,
    name: trimWhite(sent.name),
    defaultAdults: guests.adults,
    defaultChildren: guests.children,
  };
}

/** `list` without the record with `record`'s id and with `record` inserted
 *  before the first record that `before` orders after it. `list` is in that
 *  order already, so the place is found by bisection. */
function placed<T extends { id: number }>(list: T[], record: T, before: (a: T, b: T) => number): T[] {
  const rest = list.filter((r) => r.id !== record.id);
  let low = 0;
  let high = rest.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (before(rest[mid], record) <= 0) low = mid + 1;
    else high = mid;
  }
  rest.splice(low, 0, record);
  return rest;
}

/** The snapshot with `booking` in place of the reservation with its id, or
 *  added, in the snapshot's order: by arrival, then id. */
export function withBooking(snapshot: Snapshot, booking: Saved<Booking>): Snapshot {
  const order = (a: Saved<Booking>, b: Saved<Booking>) => compareCodePoints(a.arrival, b.arrival) || a.id - b.id;
  return { ...snapshot, bookings: placed(snapshot.bookings, booking, order) };
}

/** The snapshot with `apartment` in place of the apartment with its id, or
 *  added, in the snapshot's order: active ones first, then by name without
 *  regard to the case of ASCII letters. */
export function withApartment(snapshot: Snapshot, apartment: Saved<Apartment>): Snapshot {
  const order = (a: Saved<Apartment>, b: Saved<Apartment>) => Number(a.archived) - Number(b.archived) || compareNoCase(a.name, b.name);
  return { ...snapshot, apartments: placed(snapshot.apartments, apartment, order) };
}
