// The guest counts a new reservation starts with in an apartment. The core's
// store applies the same rule when it saves an apartment's defaults; both are
// checked against the cases in tests/data/default-guests.json.
import type { Apartment } from "./types";

export interface GuestCounts {
  adults: number;
  children: number;
}

/** The apartment's own default guest counts where it has them, else
 *  min(adults, 2) adults and 0 children. */
export function defaultGuests(apartment: Pick<Apartment, "adults" | "defaultAdults" | "defaultChildren">): GuestCounts {
  return { adults: apartment.defaultAdults ?? Math.min(apartment.adults, 2), children: apartment.defaultChildren ?? 0 };
}
