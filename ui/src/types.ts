// The records the core answers to the interface, under their JSON keys.

export type ApartmentColor = "sage" | "blue" | "terracotta" | "lavender";

export interface Apartment {
  id: number | null;
  name: string;
  adults: number;
  children: number;
  color: ApartmentColor | string;
  archived: boolean;
  defaultAdults?: number | null;
  defaultChildren?: number | null;
}

export interface Booking {
  id: number | null;
  apartmentId: number;
  guest: string;
  email: string;
  phone: string;
  country: string;
  source: string;
  arrival: string;
  departure: string;
  adults: number;
  children: number;
  totalCents: number;
  depositCents: number;
  depositPaid: boolean;
  balancePaid: boolean;
  currency: string;
  notes: string;
  cancelled: boolean;
  /** JSON text of the quote the total came from, or null for a typed total. */
  pricingSnapshot?: string | null;
}

/** An apartment or reservation as the snapshot holds it: always with an id. */
export type Saved<T extends { id: number | null }> = T & { id: number };

export interface Snapshot {
  apartments: Saved<Apartment>[];
  bookings: Saved<Booking>[];
  databasePath: string;
}

export interface Period {
  id: number | null;
  name: string;
  startDay: string;
  endDay: string;
}

export interface Rate {
  apartmentId: number;
  periodId: number;
  cents: number;
}

export interface Prices {
  advance_percent_bps: number;
  periods: Saved<Period>[];
  rates: Rate[];
}

export interface Night {
  date: string;
  period: string;
  cents: number;
}

export interface Quote {
  advancePercentBps: number;
  depositCents: number;
  apartmentId: number;
  arrival: string;
  departure: string;
  totalCents: number;
  nights: Night[];
}
