import { describe, expect, it } from "vitest";
import {
  filteredLists,
  initials,
  matcher,
  monthStays,
  nextArrivals,
  readableStay,
  searchIndex,
  searchTerms,
  unreadableStays,
  yearList,
  type Filters,
} from "../src/derive";
import { outstandingCents } from "../src/format";
import { apartment, booking, snapshot } from "./fixtures";

// One notebook for every derived list: June 2024 is the shown month and
// 2024-06-15 is today.
const TODAY = "2024-06-15";
const data = snapshot(
  [
    apartment({ id: 1, name: "Sea View", color: "blue" }),
    apartment({ id: 2, name: "Olive Garden" }),
    apartment({ id: 3, name: "Old Barn", archived: true }),
  ],
  [
    // From the 28th of May to the 3rd of June: 2 nights in June.
    booking({ id: 1, apartmentId: 1, guest: "Ana Horvat", arrival: "2024-05-28", departure: "2024-06-03", totalCents: 60000, depositCents: 20000, depositPaid: true }),
    // Cancelled inside June: counts nowhere.
    booking({ id: 2, apartmentId: 2, guest: "Marko Babić", arrival: "2024-06-05", departure: "2024-06-08", cancelled: true }),
    // Arrived yesterday, still in the house.
    booking({ id: 3, apartmentId: 2, guest: "Ivana Kovač", arrival: "2024-06-14", departure: "2024-06-18", source: "Booking.com" }),
    // Archived apartment, arriving today.
    booking({ id: 4, apartmentId: 3, guest: "Emma Smith", arrival: TODAY, departure: "2024-06-17", email: "emma@example.com", depositPaid: true, balancePaid: true }),
    // Five upcoming: the two on the 20th in id order.
    booking({ id: 5, apartmentId: 1, guest: "Luka Jurić", arrival: "2024-06-20", departure: "2024-06-22" }),
    booking({ id: 9, apartmentId: 2, guest: "Petra Novak", arrival: "2024-06-20", departure: "2024-06-25" }),
    booking({ id: 6, apartmentId: 1, guest: "Oliver Stone", arrival: "2024-06-28", departure: "2024-07-05" }),
    booking({ id: 7, apartmentId: 2, guest: "Sophie Marić", arrival: "2024-12-31", departure: "2025-01-03" }),
    booking({ id: 8, apartmentId: 1, guest: "Jakob Rossi", arrival: "2025-02-01", departure: "2025-02-04", cancelled: true }),
  ],
);

const lists = (f: Partial<Filters>, showCancelled = false) =>
  filteredLists(data.bookings, matcher({ year: "all", apartment: "all", search: "", ...f }, searchIndex(data)), showCancelled);
const ids = (list: { id: number }[]) => list.map((b) => b.id);

describe("month stays", () => {
  it("count stays touching the month, never cancelled ones, archived apartments' ones too", () => {
    const stays = monthStays(data.bookings, "2024-06-01", "2024-07-01");
    expect(ids(stays.map((s) => s.booking))).toEqual([1, 3, 4, 5, 9, 6]);
    const first = stays[0];
    expect(first.overlap).toEqual({ offset: 0, length: 2 });
    expect(first.booking.totalCents).toBe(60000);
    expect(outstandingCents(first.booking)).toBe(40000);
    expect(stays.find((s) => s.booking.id === 6)?.overlap).toEqual({ offset: 27, length: 3 });
  });
});

describe("next arrivals", () => {
  it("are the first four active stays arriving today or later", () => {
    expect(ids(nextArrivals(data.bookings, TODAY))).toEqual([4, 5, 9, 6]);
  });
});

describe("stays whose dates cannot be read", () => {
  // Texts a file written elsewhere could hold; each sorts inside June 2024
  // or after today, where the calendar would try to draw it.
  const broken = [
    booking({ id: 21, arrival: "2024-06-31", departure: "2024-07-02" }),
    booking({ id: 22, arrival: "2024-06-3", departure: "2024-06-05" }),
    booking({ id: 23, arrival: "soon", departure: "later" }),
    booking({ id: 24, arrival: "2024-06-20", departure: "2024-06-20" }),
    booking({ id: 25, arrival: "2024-06-22", departure: "2024-06-21" }),
    booking({ id: 26, arrival: "2024-06-20", departure: "" }),
    booking({ id: 27, arrival: "2024-06-31", departure: "2024-07-02", cancelled: true }),
  ];
  const all = [...broken, ...data.bookings];

  it("are not readable: a date that is no real day, a departure not after the arrival", () => {
    expect(broken.map(readableStay)).toEqual([false, false, false, false, false, false, false]);
    expect(readableStay({ arrival: "2024-06-20", departure: "2024-06-21" })).toBe(true);
  });

  it("are left out of the month, the arrivals and the count of what the calendar draws", () => {
    expect(ids(monthStays(all, "2024-06-01", "2024-07-01").map((s) => s.booking))).toEqual([1, 3, 4, 5, 9, 6]);
    expect(ids(nextArrivals(all, TODAY))).toEqual([4, 5, 9, 6]);
    // Cancelled ones are never drawn, so they are not counted either.
    expect(unreadableStays(all)).toBe(6);
    expect(unreadableStays(data.bookings)).toBe(0);
  });
});

describe("year list", () => {
  it("holds the current year and every arrival year, cancelled ones included, latest first", () => {
    expect(yearList(data.bookings, "2023")).toEqual(["2025", "2024", "2023"]);
    expect(yearList([], "2026")).toEqual(["2026"]);
  });
});

describe("filters", () => {
  it("match the arrival year, so a stay arriving on the 31st of December is in its year", () => {
    expect(ids(lists({ year: "2024" }).reservations)).toEqual([1, 3, 4, 5, 9, 6, 7]);
    expect(ids(lists({ year: "2025" }).reservations)).toEqual([]);
    expect(ids(lists({ year: "2025" }, true).reservations)).toEqual([8]);
  });

  it("match an apartment by id, archived ones too", () => {
    expect(ids(lists({ apartment: "3" }).reservations)).toEqual([4]);
    expect(ids(lists({ apartment: "2" }, true).reservations)).toEqual([2, 3, 9, 7]);
  });

  it("need every search word somewhere in guest, e-mail, source or apartment name", () => {
    expect(searchTerms("  ivana   OLIVE ")).toEqual(["ivana", "olive"]);
    expect(ids(lists({ search: "  ivana   OLIVE " }).reservations)).toEqual([3]);
    expect(ids(lists({ search: "ivana sea" }).reservations)).toEqual([]);
    expect(ids(lists({ search: "booking.com" }).reservations)).toEqual([3]);
    expect(ids(lists({ search: "EMMA@" }).reservations)).toEqual([4]);
    expect(ids(lists({ search: "old barn" }).reservations)).toEqual([4]);
    expect(ids(lists({ search: "   " }).reservations)).toHaveLength(7);
  });

  it("leave cancelled stays out of the list unless asked for, and out of payments always", () => {
    const all = lists({});
    expect(ids(all.reservations)).not.toContain(2);
    expect(ids(lists({}, true).reservations)).toContain(2);
    expect(ids(lists({}, true).matchingActive)).toEqual(ids(all.matchingActive));
  });

  it("put only stays with something still to pay on the payments list", () => {
    const all = lists({});
    expect(ids(all.matchingActive)).toContain(4);
    expect(ids(all.payments)).not.toContain(4);
    expect(ids(all.payments)).toEqual([1, 3, 5, 9, 6, 7]);
  });
});

describe("initials", () => {
  it.each([
    ["Ana Horvat", "AH"],
    ["Ana Maria Horvat", "AM"],
    ["ana", "a"],
    [" Ana", "A"],
    ["", ""],
    ["Émile Zola", "ÉZ"],
  ])("of %j are %j", (guest, expected) => {
    expect(initials(guest)).toBe(expected);
  });
});
