import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { App } from "../src/App";
import { todayIso } from "../src/format";
import { compareCodePoints, storedApartment, storedBooking, trimWhite, withApartment, withBooking } from "../src/savedRecords";
import type { Snapshot } from "../src/types";
import { apartment, booking, fakeShell, snapshot } from "./fixtures";

describe("a saved record as the core stores it", () => {
  it("trims the characters the core trims, and only those", () => {
    const cases: [string, string][] = [
      ["  Ana  ", "Ana"],
      ["\t\n\v\f\rAna\r\n", "Ana"],
      ["\u00a0\u3000Ana\u2028\u0085", "Ana"],
      ["\u2000Ana Maria\u200a", "Ana Maria"],
      // Not White_Space: the byte order mark stays, as do inner spaces.
      ["\ufeffAna  Horvat\ufeff", "\ufeffAna  Horvat\ufeff"],
      ["\u200bAna", "\u200bAna"],
      ["   ", ""],
    ];
    for (const [text, trimmed] of cases) expect(trimWhite(text)).toBe(trimmed);
  });

  it("keeps notes and the stored quote as sent, and null for no quote", () => {
    const sent = { ...booking({ id: 0 }), id: null, guest: " Ana ", email: " a@b.hr ", phone: " 1 ", country: " HR ", source: " Phone ", notes: "  late  " };
    expect(storedBooking(sent, 7)).toEqual({
      ...sent,
      id: 7,
      guest: "Ana",
      email: "a@b.hr",
      phone: "1",
      country: "HR",
      source: "Phone",
      notes: "  late  ",
      pricingSnapshot: null,
    });
    const quote = '{"totalCents":30000}';
    expect(storedBooking({ ...sent, pricingSnapshot: quote }, 7).pricingSnapshot).toBe(quote);
  });

  it("gives an apartment the default guest counts the core reads back", () => {
    const sent = { id: null, name: " Sea View ", adults: 4, children: 1, color: "blue", archived: false, defaultAdults: null, defaultChildren: null };
    expect(storedApartment(sent, 3)).toEqual({ ...sent, id: 3, name: "Sea View", defaultAdults: 2, defaultChildren: 0 });
    expect(storedApartment({ ...sent, adults: 1, defaultAdults: undefined }, 3).defaultAdults).toBe(1);
    expect(storedApartment({ ...sent, defaultAdults: 3, defaultChildren: 1 }, 3)).toMatchObject({ defaultAdults: 3, defaultChildren: 1 });
  });

  it("orders texts by code point, as UTF-8 bytes order", () => {
    expect(compareCodePoints("a", "b")).toBeLessThan(0);
    expect(compareCodePoints("ab", "a")).toBeGreaterThan(0);
    // U+FF21 before U+1F600, though its UTF-16 unit is the greater.
    expect(compareCodePoints("\uff21", "\u{1f600}")).toBeLessThan(0);
    expect(compareCodePoints("\u{1f600}", "\uff21")).toBeGreaterThan(0);
  });

  it("puts a reservation in the snapshot's order, by arrival and then id, in place of its old self", () => {
    const data = snapshot(
      [apartment({ id: 1 })],
      [booking({ id: 4, arrival: "2024-01-05" }), booking({ id: 2, arrival: "2024-03-01" }), booking({ id: 9, arrival: "2024-03-01" }), booking({ id: 1, arrival: "2024-05-01" })],
    );
    const order = (s: Snapshot) => s.bookings.map((b) => b.id);
    expect(order(withBooking(data, booking({ id: 5, arrival: "2024-03-01" })))).toEqual([4, 2, 5, 9, 1]);
    expect(order(withBooking(data, booking({ id: 10, arrival: "2024-03-01" })))).toEqual([4, 2, 9, 10, 1]);
    expect(order(withBooking(data, booking({ id: 4, arrival: "2024-04-01" })))).toEqual([2, 9, 4, 1]);
    expect(order(withBooking(data, booking({ id: 1, arrival: "2023-12-31" })))).toEqual([1, 4, 2, 9]);
    const edited = withBooking(data, booking({ id: 9, arrival: "2024-03-01", guest: "Zora" }));
    expect(order(edited)).toEqual([4, 2, 9, 1]);
    expect(edited.bookings[2].guest).toBe("Zora");
    expect(order(data)).toEqual([4, 2, 9, 1]);
  });

  it("puts an apartment in the snapshot's order: active first, then by name with ASCII case folded", () => {
    const data = snapshot(
      [apartment({ id: 1, name: "apple" }), apartment({ id: 2, name: "Maslina" }), apartment({ id: 3, name: "Zora" }), apartment({ id: 4, name: "Barn", archived: true })],
      [],
    );
    const names = (s: Snapshot) => s.apartments.map((a) => a.name);
    expect(names(withApartment(data, apartment({ id: 5, name: "banana" })))).toEqual(["apple", "banana", "Maslina", "Zora", "Barn"]);
    // Only ASCII letters fold: "Č" sorts after every ASCII letter.
    expect(names(withApartment(data, apartment({ id: 5, name: "Čempres" })))).toEqual(["apple", "Maslina", "Zora", "Čempres", "Barn"]);
    expect(names(withApartment(data, apartment({ id: 2, name: "Maslina", archived: true })))).toEqual(["apple", "Zora", "Barn", "Maslina"]);
    expect(names(withApartment(data, apartment({ id: 4, name: "Barn" })))).toEqual(["apple", "Barn", "Maslina", "Zora"]);
  });
});

const YEAR = todayIso().slice(0, 4);
const ana = booking({ id: 1, guest: "Ana Horvat", arrival: `${YEAR}-01-10`, departure: `${YEAR}-01-12` });
const ivo = booking({ id: 2, guest: "Ivo Babić", arrival: `${YEAR}-02-10`, departure: `${YEAR}-02-12`, depositPaid: true, balancePaid: true });
const notebook = (bookings = [ana, ivo]) => snapshot([apartment({ id: 1, name: "Sea View", adults: 4, children: 1 })], bookings);

/** Starts the frame on a stand-in shell that answers the first load_data at
 *  once and holds every later one until the test settles it; save_booking
 *  answers id 10. */
async function start() {
  const loads: { resolve: (s: Snapshot) => void; reject: (message: string) => void }[] = [];
  let first = true;
  const calls = fakeShell((command) => {
    if (command !== "load_data") return 10;
    if (first) {
      first = false;
      return notebook();
    }
    return new Promise<Snapshot>((resolve, reject) => loads.push({ resolve, reject }));
  });
  render(<App />);
  await waitFor(() => expect(screen.queryByText("Opening your local workspace…")).toBeNull());
  return { calls, loads };
}

/** Lets a settled load run to its end. */
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

const nav = (name: string) => within(screen.getByRole("navigation", { name: "Main navigation" })).getByRole("button", { name: new RegExp(`^${name}`) });
const focus = () => act(async () => window.dispatchEvent(new Event("focus")));

async function saveNewReservation(guest: string) {
  fireEvent.click(screen.getByRole("button", { name: "New reservation" }));
  fireEvent.change(screen.getByLabelText("Guest name"), { target: { value: guest } });
  fireEvent.change(screen.getByLabelText("Booking total (€)"), { target: { value: "420,5" } });
  fireEvent.click(screen.getByRole("button", { name: "Save reservation" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
}

/** The reservation the core stored for Zora Kim. */
const zora = (calls: { command: string; args: Record<string, unknown> }[]) => ({
  ...(calls.find((c) => c.command === "save_booking")!.args.booking as ReturnType<typeof booking>),
  guest: "Zora Kim",
  id: 10,
});

describe("saving while reloads run", () => {
  it("shows the saved reservation at once, trimmed, in the lists and the figures, before the reload answers", async () => {
    const { calls, loads } = await start();
    fireEvent.click(nav("Reservations"));
    await saveNewReservation("  Zora Kim ");
    expect(loads).toHaveLength(1);
    expect(screen.getByText("Zora Kim", { normalizer: (t) => t })).toBeInTheDocument();
    expect(nav("Reservations")).toHaveTextContent(/3$/);
    fireEvent.click(nav("Payments"));
    expect(screen.getByText("TOTAL BOOKING VALUE").closest("section")).toHaveTextContent("€1,020.50");
    expect(screen.getByText("Zora Kim")).toBeInTheDocument();

    // The reload's answer replaces the copy and is drawn.
    const stored = zora(calls);
    await act(async () => loads[0].resolve(notebook([ana, ivo, { ...stored, notes: "Stored" }])));
    fireEvent.click(nav("Reservations"));
    await waitFor(() => fireEvent.click(screen.getByRole("button", { name: "Edit reservation for Zora Kim" })));
    await waitFor(() => expect(screen.getByLabelText("Notes")).toHaveValue("Stored"));
  });

  // A focus reload is asked for before the save; its answer, without the new
  // reservation, comes before or after the save's own reload.
  it.each([["after"], ["before"]])("never shows older data: the earlier reload answering %s the save's", async (when) => {
    const { calls, loads } = await start();
    fireEvent.click(nav("Reservations"));
    await focus();
    expect(loads).toHaveLength(1);
    await saveNewReservation("Zora Kim");
    expect(loads).toHaveLength(2);
    const [early, late] = loads;
    const renamed = { ...ivo, guest: "Ivo Babić Kos" };
    const old = notebook();
    const current = notebook([ana, renamed, zora(calls)]);

    if (when === "before") {
      await act(async () => early.resolve(old));
      await settle();
      expect(screen.getByText("Zora Kim")).toBeInTheDocument();
    }
    await act(async () => late.resolve(current));
    await waitFor(() => expect(screen.getByText("Ivo Babić Kos")).toBeInTheDocument());
    if (when === "after") {
      await act(async () => early.resolve(old));
      await settle();
    }
    expect(screen.getByText("Zora Kim")).toBeInTheDocument();
    expect(screen.getByText("Ivo Babić Kos")).toBeInTheDocument();
    expect(screen.queryByText("Ivo Babić")).toBeNull();
  });

  it("takes only the latest of two focus reloads, and not the earlier one's failure", async () => {
    const { loads } = await start();
    fireEvent.click(nav("Reservations"));
    await focus();
    await focus();
    expect(loads).toHaveLength(2);
    const [early, late] = loads;
    await act(async () => late.resolve(notebook([ana, { ...ivo, guest: "Ivo Babić Kos" }])));
    await waitFor(() => expect(screen.getByText("Ivo Babić Kos")).toBeInTheDocument());
    await act(async () => early.resolve(notebook([ana, ivo, booking({ id: 3, guest: "Gone Guest", arrival: `${YEAR}-03-01`, departure: `${YEAR}-03-02` })])));
    await settle();
    expect(screen.queryByText("Gone Guest")).toBeNull();
    expect(screen.getByText("Ivo Babić Kos")).toBeInTheDocument();

    // A failure of an earlier reload while a later one runs is not shown;
    // the later one's failure is.
    await focus();
    await focus();
    const [, , third, fourth] = loads;
    await act(async () => third.reject("Database is unavailable. Restart Tidewell."));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => fourth.reject("Database is busy."));
    expect(await screen.findByRole("alert")).toHaveTextContent("Database is busy.");
  });
});
