// The default-guests rule against the table of cases the core's store is
// checked with too, and the places of the page that apply it.
import { describe, expect, it } from "vitest";
import cases from "../../tests/data/default-guests.json";
import { defaultGuests } from "../src/guests";
import { storedApartment } from "../src/savedRecords";
import { guestDefaults } from "../src/screens/ReservationDialog";
import type { Apartment } from "../src/types";

describe("default guests", () => {
  it.each(cases)("$case", ({ apartment, guests }) => {
    const full: Apartment = { id: null, name: "Unit", color: "sage", archived: false, ...apartment };
    expect(defaultGuests(full)).toEqual(guests);
    expect(guestDefaults(full)).toEqual(guests);
    const stored = storedApartment(full, 1);
    expect({ adults: stored.defaultAdults, children: stored.defaultChildren }).toEqual(guests);
  });

  it("starts a reservation without an apartment with two adults", () => {
    expect(guestDefaults(undefined)).toEqual({ adults: 2, children: 0 });
  });
});
