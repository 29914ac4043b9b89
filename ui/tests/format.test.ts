import { describe, expect, it } from "vitest";
import {
  addDays,
  amountText,
  formatMoney,
  formatShortDate,
  monthOverlap,
  newBooking,
  nightsBetween,
  outstandingCents,
  parseAmount,
  parseDate,
  receivedCents,
  shiftMonth,
  todayIso,
} from "../src/format";
import { setLanguage } from "../src/i18n";
import { booking } from "./fixtures";

const FORMAT = "Use an amount such as 120.00, with up to two decimal places.";
const LIMIT = "This amount is above the supported limit.";

describe("parseAmount", () => {
  it.each([
    ["120", 12000],
    [" 120,5 ", 12050],
    ["0", 0],
    ["0.05", 5],
    ["7.5", 750],
    ["100000000", 10_000_000_000],
    ["100000000.00", 10_000_000_000],
  ])("reads %j as %d cents", (text, cents) => {
    expect(parseAmount(text)).toBe(cents);
  });

  it.each([
    ["100000000.01", LIMIT],
    ["999999999", LIMIT],
    ["1234567890", FORMAT],
    ["1,234.50", FORMAT],
    ["1.234,50", FORMAT],
    ["12,3,4", FORMAT],
    ["12.345", FORMAT],
    ["-5", FORMAT],
    ["", FORMAT],
    ["€12", FORMAT],
    ["12.", FORMAT],
  ])("refuses %j with the right message", (text, message) => {
    expect(() => parseAmount(text)).toThrow(new Error(message));
  });
});

describe("dates", () => {
  it("accepts real days and refuses the rest", () => {
    expect(parseDate("2024-02-29").toISOString()).toBe("2024-02-29T00:00:00.000Z");
    for (const bad of ["2023-02-29", "2024-2-01", "2024-13-01", "2024-04-31", "24-01-01", "2024-01-01T00:00", ""])
      expect(() => parseDate(bad)).toThrow("Invalid calendar date.");
  });

  it("counts days on UTC midnights, across a daylight-saving change", () => {
    expect(nightsBetween("2024-03-30", "2024-04-02")).toBe(3);
    expect(nightsBetween("2024-10-26", "2024-10-28")).toBe(2);
    expect(nightsBetween("2024-04-02", "2024-03-30")).toBe(-3);
    expect(() => nightsBetween("2024-02-30", "2024-03-01")).toThrow("Invalid calendar date.");
  });

  it("adds days and shifts months across years", () => {
    expect(addDays("2024-02-28", 1)).toBe("2024-02-29");
    expect(addDays("2024-12-31", 1)).toBe("2025-01-01");
    expect(addDays("2024-03-01", -1)).toBe("2024-02-29");
    expect(shiftMonth("2024-01-01", -1)).toBe("2023-12-01");
    expect(shiftMonth("2024-12-01", 1)).toBe("2025-01-01");
    expect(shiftMonth("1900-01-01", 12 * 300 - 1)).toBe("2199-12-01");
  });

  it("gives today in the local calendar", () => {
    const now = new Date();
    expect(todayIso()).toBe(
      `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`,
    );
  });
});

describe("monthOverlap", () => {
  const stay = booking({ id: 1, arrival: "2024-01-28", departure: "2024-02-03" });
  it.each([
    ["February", "2024-02-01", "2024-03-01", { offset: 0, length: 2 }],
    ["January", "2024-01-01", "2024-02-01", { offset: 27, length: 4 }],
    ["December", "2023-12-01", "2024-01-01", null],
    ["March", "2024-03-01", "2024-04-01", null],
  ])("of a stay from 28 January to 3 February in %s", (_, first, next, expected) => {
    expect(monthOverlap(stay, first, next)).toEqual(expected);
  });

  it("ignores a departure on the first day, an arrival on the next month and a cancelled stay", () => {
    expect(monthOverlap(booking({ id: 2, arrival: "2024-05-28", departure: "2024-06-01" }), "2024-06-01", "2024-07-01")).toBeNull();
    expect(monthOverlap(booking({ id: 3, arrival: "2024-07-01", departure: "2024-07-04" }), "2024-06-01", "2024-07-01")).toBeNull();
    expect(monthOverlap(booking({ id: 4, cancelled: true }), "2024-06-01", "2024-07-01")).toBeNull();
  });
});

describe("payments", () => {
  it.each([
    [{ depositPaid: false, balancePaid: true }, 35000, 15000],
    [{ depositPaid: true, balancePaid: false }, 15000, 35000],
    [{ depositPaid: true, balancePaid: true }, 50000, 0],
    [{ depositPaid: false, balancePaid: false }, 0, 50000],
  ])("with %j: received %d, outstanding %d", (flags, received, outstanding) => {
    const b = booking({ id: 1, totalCents: 50000, depositCents: 15000, ...flags });
    expect(receivedCents(b)).toBe(received);
    expect(outstandingCents(b)).toBe(outstanding);
  });
});

describe("formatting", () => {
  it("writes amounts for inputs without grouping or symbol", () => {
    expect(amountText(12000)).toBe("120.00");
    expect(amountText(5)).toBe("0.05");
    expect(amountText(123456789)).toBe("1234567.89");
  });

  it("follows the interface language for money and dates", () => {
    setLanguage("en");
    expect(formatMoney(123456)).toBe("€1,234.56");
    expect(formatShortDate("2024-06-01")).toBe("1 Jun");
    setLanguage("hr");
    expect(formatMoney(123456).replace(/\s/g, " ")).toBe("1.234,56 €");
    setLanguage("en");
  });
});

describe("newBooking", () => {
  it("starts a three-night stay for one adult with nothing paid and no stored quote", () => {
    const b = newBooking(7, "2024-06-10");
    expect(b).toEqual({
      id: null,
      apartmentId: 7,
      guest: "",
      email: "",
      phone: "",
      country: "",
      source: "Direct",
      arrival: "2024-06-10",
      departure: "2024-06-13",
      adults: 1,
      children: 0,
      totalCents: 0,
      depositCents: 0,
      depositPaid: false,
      balancePaid: false,
      currency: "EUR",
      notes: "",
      cancelled: false,
    });
    expect(Object.keys(b)).not.toContain("pricingSnapshot");
    expect(newBooking(1).arrival).toBe(todayIso());
  });
});
