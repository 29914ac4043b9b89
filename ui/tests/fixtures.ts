// Small records for the tests, and a stand-in for the desktop shell's
// command channel that answers from a handler.
import type { Apartment, Booking, Saved, Snapshot } from "../src/types";

export function apartment(over: Partial<Saved<Apartment>> & { id: number }): Saved<Apartment> {
  return { name: `Apartment ${over.id}`, adults: 2, children: 0, color: "sage", archived: false, defaultAdults: 2, defaultChildren: 0, ...over };
}

export function booking(over: Partial<Saved<Booking>> & { id: number }): Saved<Booking> {
  return {
    apartmentId: 1,
    guest: `Guest ${over.id}`,
    email: "",
    phone: "",
    country: "",
    source: "Direct",
    arrival: "2024-06-10",
    departure: "2024-06-13",
    adults: 2,
    children: 0,
    totalCents: 30000,
    depositCents: 9000,
    depositPaid: false,
    balancePaid: false,
    currency: "EUR",
    notes: "",
    cancelled: false,
    pricingSnapshot: null,
    ...over,
  };
}

export function snapshot(apartments: Saved<Apartment>[], bookings: Saved<Booking>[]): Snapshot {
  return { apartments, bookings, databasePath: "/data/tidewell.sqlite" };
}

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

/** Installs a stand-in shell. The handler answers a command's JSON value, or
 *  throws a string for the core's refusal. Returns the calls made. */
export function fakeShell(handler: (command: string, args: Record<string, unknown>) => unknown | Promise<unknown>): Call[] {
  const calls: Call[] = [];
  window.__TIDEWELL_SHELL__ = true;
  window.webkit = {
    messageHandlers: {
      tidewell: {
        async postMessage(text: string) {
          const { command, args } = JSON.parse(text) as Call;
          calls.push({ command, args });
          try {
            return JSON.stringify(await handler(command, args));
          } catch (refusal) {
            throw new Error(String(refusal));
          }
        },
      },
    },
  };
  return calls;
}
