import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../src/i18n";
import { ReservationDialog } from "../src/screens/ReservationDialog";
import type { Booking, Quote } from "../src/types";
import { apartment, booking, fakeShell } from "./fixtures";

// The documents panel stands in as a marker that shows what it was given.
vi.mock("../src/screens/GuestDocumentsPanel", () => ({
  GuestDocumentsPanel: ({ booking, apartment }: { booking: Booking; apartment: string }) => (
    <div data-testid="documents">{`${booking.guest}|${apartment}`}</div>
  ),
}));

afterEach(() => {
  vi.restoreAllMocks();
  act(() => setLanguage("en"));
});

const SAVED_STATUS = "Saved prices: later price-list changes do not change this reservation.";
const MANUAL_STATUS = "Manual amount. Choose recalculation to apply seasonal rates.";
const FORMAT = "Use an amount such as 120.00, with up to two decimal places.";
const LIMIT = "This amount is above the supported limit.";

const sea = apartment({ id: 1, name: "Sea View", adults: 4, children: 2, defaultAdults: 3, defaultChildren: 1 });
const loft = apartment({ id: 2, name: "Harbour Loft", adults: 1, children: 0, defaultAdults: null, defaultChildren: null });
const barn = apartment({ id: 3, name: "Old Barn", archived: true });
const apartments = [sea, loft, barn];

/** A quote as the core writes it, keys in its order. */
function quote(over: Partial<Quote> = {}): Quote {
  return {
    advancePercentBps: 3000,
    depositCents: 9000,
    apartmentId: 1,
    arrival: "2024-06-10",
    departure: "2024-06-13",
    totalCents: 30000,
    nights: [
      { date: "2024-06-10", period: "June", cents: 10000 },
      { date: "2024-06-11", period: "June", cents: 10000 },
      { date: "2024-06-12", period: "June", cents: 10000 },
    ],
    ...over,
  };
}
const QUOTE_TEXT = JSON.stringify(quote());
const QUOTE_WITHOUT_ADVANCE =
  '{"advancePercentBps":null,"depositCents":null,"apartmentId":1,"arrival":"2024-06-10","departure":"2024-06-13","totalCents":30000,' +
  '"nights":[{"date":"2024-06-10","period":"June","cents":10000},{"date":"2024-06-11","period":"June","cents":10000},' +
  '{"date":"2024-06-12","period":"June","cents":10000}]}';

/** Opens the editor against a stand-in shell; save_booking answers 7 and
 *  pricing_quote answers `priced` (or refuses with a thrown string). */
function open(start: Booking, priced: () => Quote = () => quote()) {
  const calls = fakeShell((command) => {
    if (command === "save_booking") return 7;
    if (command === "pricing_quote") return priced();
    throw `unexpected ${command}`;
  });
  const onSaved = vi.fn();
  const onClose = vi.fn();
  render(<ReservationDialog booking={start} apartments={apartments} onClose={onClose} onSaved={onSaved} />);
  const dialog = screen.getByRole("dialog");
  const field = (label: string) => within(dialog).getByLabelText(label) as HTMLInputElement;
  const set = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
  async function save(): Promise<Booking> {
    fireEvent.click(within(dialog).getByRole("button", { name: /^Save/ }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    return calls.find((c) => c.command === "save_booking")!.args.booking as Booking;
  }
  return { calls, dialog, field, set, save, onSaved, onClose };
}

const savedWithQuote = () => booking({ id: 5, guest: "Ana", pricingSnapshot: QUOTE_TEXT });

describe("the stored quote through a sequence of edits", () => {
  type Step = [label: string, value: string];
  const cases: { name: string; start: string | null; steps: Step[]; stored: string | null; status: string; advance: string | null }[] = [
    { name: "nothing changed", start: QUOTE_TEXT, steps: [], stored: QUOTE_TEXT, status: SAVED_STATUS, advance: "Saved advance: 30% · €90.00" },
    {
      name: "guest, counts, notes and flags",
      start: QUOTE_TEXT,
      steps: [["Guest name", "Ana Marić"], ["Adults", "1"], ["Children", "1"], ["Notes", "late"], ["Country", "HR"]],
      stored: QUOTE_TEXT,
      status: SAVED_STATUS,
      advance: "Saved advance: 30% · €90.00",
    },
    { name: "a typed deposit", start: QUOTE_TEXT, steps: [["Deposit requested (€)", "50"]], stored: QUOTE_WITHOUT_ADVANCE, status: SAVED_STATUS, advance: null },
    { name: "a typed total", start: QUOTE_TEXT, steps: [["Booking total (€)", "310"]], stored: null, status: MANUAL_STATUS, advance: null },
    { name: "a deposit, then a total", start: QUOTE_TEXT, steps: [["Deposit requested (€)", "50"], ["Booking total (€)", "310"]], stored: null, status: MANUAL_STATUS, advance: null },
    { name: "another arrival", start: QUOTE_TEXT, steps: [["Arrival", "2024-06-09"]], stored: null, status: MANUAL_STATUS, advance: null },
    { name: "another departure", start: QUOTE_TEXT, steps: [["Departure", "2024-06-14"]], stored: null, status: MANUAL_STATUS, advance: null },
    { name: "another apartment", start: QUOTE_TEXT, steps: [["Apartment", "2"]], stored: null, status: MANUAL_STATUS, advance: null },
    { name: "a deposit without a stored quote", start: null, steps: [["Deposit requested (€)", "50"]], stored: null, status: MANUAL_STATUS, advance: null },
    { name: "a deposit over a text that is no JSON", start: "{broken", steps: [["Deposit requested (€)", "50"]], stored: null, status: MANUAL_STATUS, advance: null },
    { name: "a deposit over a JSON number", start: "42", steps: [["Deposit requested (€)", "50"]], stored: null, status: MANUAL_STATUS, advance: null },
    { name: "a deposit over the array form", start: "[3000,9000,1]", steps: [["Deposit requested (€)", "50"]], stored: null, status: MANUAL_STATUS, advance: null },
    { name: "the array form left alone", start: "[3000,9000,1]", steps: [], stored: "[3000,9000,1]", status: MANUAL_STATUS, advance: null },
    {
      name: "an object without nights",
      start: '{"advancePercentBps":3000,"depositCents":9000}',
      steps: [],
      stored: '{"advancePercentBps":3000,"depositCents":9000}',
      status: MANUAL_STATUS,
      advance: null,
    },
    // Nights the section cannot show: the quote reads as a manual amount and
    // its text is saved back unchanged.
    ...[
      ["a null night", null],
      ["a night that is a number", 7],
      ["a night in array form", ["2024-06-12", "June", 10000]],
      ["a night without a text date", { date: 20240612, period: "June", cents: 10000 }],
      ["a night without a text period", { date: "2024-06-12", period: { name: "June" }, cents: 10000 }],
      ["a night with text cents", { date: "2024-06-12", period: "June", cents: "10000" }],
      ["a night with null cents", { date: "2024-06-12", period: "June", cents: null }],
    ].map(([name, night]) => {
      const text = JSON.stringify({ ...quote(), nights: [...quote().nights.slice(0, 2), night] });
      return { name: name as string, start: text, steps: [], stored: text, status: MANUAL_STATUS, advance: null };
    }),
  ];

  it.each(cases)("$name", async ({ start, steps, stored, status, advance }) => {
    const { dialog, set, save } = open(booking({ id: 5, guest: "Ana", pricingSnapshot: start }));
    for (const [label, value] of steps) set(label, value);
    expect(within(dialog).getByText(/^(Saved prices|Manual amount)/)).toHaveTextContent(status);
    const advanceLine = within(dialog).queryByText(/^Saved advance/);
    if (advance) expect(advanceLine).toHaveTextContent(advance);
    else expect(advanceLine).toBeNull();
    expect(within(dialog).queryAllByRole("listitem")).toHaveLength(status === SAVED_STATUS ? 3 : 0);
    expect((await save()).pricingSnapshot).toBe(stored);
  });

  it("lists the stored nights with their period and price", () => {
    const { dialog } = open(savedWithQuote());
    expect(within(dialog).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "2024-06-10 · June · €100.00",
      "2024-06-11 · June · €100.00",
      "2024-06-12 · June · €100.00",
    ]);
  });

  it("shows a saved advance of 12.5 % and a missing deposit as zero", () => {
    const text = JSON.stringify({ ...quote(), advancePercentBps: 1250, depositCents: null });
    const { dialog } = open(booking({ id: 5, pricingSnapshot: text }));
    expect(within(dialog).getByText(/^Saved advance/)).toHaveTextContent("Saved advance: 12.5% · €0.00");
  });
});

describe("recalculation", () => {
  it("prices a new reservation without asking and takes the quote as it came", async () => {
    const confirm = vi.spyOn(window, "confirm");
    const answer = { ...quote({ totalCents: 45050, depositCents: 13515 }), apartmentId: 1 };
    const { calls, dialog, field, save } = open(booking({ id: null as unknown as number, pricingSnapshot: undefined }), () => answer);
    fireEvent.click(within(dialog).getByRole("button", { name: "Recalculate using current prices" }));
    await waitFor(() => expect(field("Booking total (€)")).toHaveValue("450.50"));
    expect(confirm).not.toHaveBeenCalled();
    expect(calls[0]).toEqual({ command: "pricing_quote", args: { apartmentId: 1, arrival: "2024-06-10", departure: "2024-06-13" } });
    expect(field("Deposit requested (€)")).toHaveValue("135.15");
    expect(within(dialog).getByText(/^Saved advance/)).toHaveTextContent("Saved advance: 30% · €135.15");
    const sent = await save();
    expect(sent.pricingSnapshot).toBe(JSON.stringify(answer));
    expect(sent).toMatchObject({ totalCents: 45050, depositCents: 13515 });
  });

  it("keeps the typed deposit when the quote carries none", async () => {
    const { dialog, field, set } = open(booking({ id: 5 }), () => ({ ...quote(), depositCents: null as unknown as number }));
    vi.spyOn(window, "confirm").mockReturnValue(true);
    set("Deposit requested (€)", "77");
    fireEvent.click(within(dialog).getByRole("button", { name: "Recalculate using current prices" }));
    await waitFor(() => expect(within(dialog).getByText(SAVED_STATUS)).toBeInTheDocument());
    expect(field("Booking total (€)")).toHaveValue("300.00");
    expect(field("Deposit requested (€)")).toHaveValue("77");
  });

  it("asks before replacing a saved reservation's prices, and does nothing when declined", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const { calls, dialog } = open(booking({ id: 5, pricingSnapshot: null }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Recalculate using current prices" }));
    expect(confirm).toHaveBeenCalledWith("Replace saved prices with current rates?");
    expect(calls).toHaveLength(0);
    confirm.mockReturnValue(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Recalculate using current prices" }));
    await waitFor(() => expect(within(dialog).getByText(SAVED_STATUS)).toBeInTheDocument());
    expect(calls).toHaveLength(1);
  });

  it("shows a refused quote in the section and keeps the amounts and stored quote", async () => {
    const { dialog, field, save } = open(booking({ id: null as unknown as number, totalCents: 12300 }), () => {
      throw "No pricing period covers 2024-06-12.";
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Recalculate using current prices" }));
    expect(await within(dialog).findByRole("alert")).toHaveTextContent(/^No pricing period covers 2024-06-12\.$/);
    expect(field("Booking total (€)")).toHaveValue("123.00");
    expect((await save()).pricingSnapshot).toBeNull();
  });

  it("asks in Croatian and labels the section in Croatian", () => {
    act(() => setLanguage("hr"));
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const { dialog } = open(savedWithQuote());
    fireEvent.click(within(dialog).getByRole("button", { name: "Izračunaj prema trenutačnom cjeniku" }));
    expect(confirm).toHaveBeenCalledWith("Zamijeniti spremljene cijene trenutačnim cjenikom?");
    expect(within(dialog).getByText("Spremljene cijene: kasnije promjene cjenika ne mijenjaju rezervaciju.")).toBeInTheDocument();
    expect(within(dialog).getByText(/^Spremljeni predujam/)).toHaveTextContent("Spremljeni predujam: 30% · 90,00 €");
  });
});

describe("amounts", () => {
  it.each([
    ["120,5", "0", 12050, null],
    ["1.234,50", "0", null, FORMAT],
    ["120.505", "0", null, FORMAT],
    ["100000000.01", "0", null, LIMIT],
    ["100000000.00", "0", 10_000_000_000, null],
    ["300", "1.234,50", null, FORMAT],
    ["100000000.01", "1.234,50", null, LIMIT],
  ])("total %j with deposit %j", async (total, deposit, cents, message) => {
    const { calls, dialog, set, onSaved } = open(booking({ id: 5 }));
    set("Booking total (€)", total);
    set("Deposit requested (€)", deposit);
    fireEvent.click(within(dialog).getByRole("button", { name: "Save reservation" }));
    if (message) {
      expect(await within(dialog).findByRole("alert")).toHaveTextContent(new RegExp(`^${message.replace(/[.]/g, "\\.")}$`));
      expect(calls).toHaveLength(0);
      expect(onSaved).not.toHaveBeenCalled();
    } else {
      await waitFor(() => expect(onSaved).toHaveBeenCalled());
      expect(calls[0].args.booking).toMatchObject({ totalCents: cents, depositCents: 0 });
    }
  });

  it.each([
    [{ depositPaid: true }, "300", "90", "€90.00 received · €210.00 outstanding"],
    [{ depositPaid: true, balancePaid: true }, "300", "90", "€300.00 received · €0.00 outstanding"],
    [{ balancePaid: true }, "300", "90", "€210.00 received · €90.00 outstanding"],
    [{}, "300", "301", "Enter a total and deposit to see the outstanding amount."],
    [{}, "300", "", "Enter a total and deposit to see the outstanding amount."],
  ])("summarises %j with %s and %s", (flags, total, deposit, summary) => {
    const { dialog, set } = open(booking({ id: 5, ...flags }));
    set("Booking total (€)", total);
    set("Deposit requested (€)", deposit);
    expect(within(dialog).getByText(/received ·|Enter a total/)).toHaveTextContent(summary);
  });
});

describe("the editor", () => {
  it("gives a new reservation the guest defaults of the apartment it moves to, and keeps a saved one's", () => {
    const fresh = open(booking({ id: null as unknown as number, adults: 3, children: 1 }));
    fresh.set("Apartment", "2");
    expect(fresh.field("Adults")).toHaveValue(1);
    expect(fresh.field("Children")).toHaveValue(0);
    fresh.set("Apartment", "1");
    expect(fresh.field("Adults")).toHaveValue(3);
    expect(fresh.field("Children")).toHaveValue(1);
    fresh.onClose();
    document.body.innerHTML = "";

    const saved = open(booking({ id: 5, adults: 2, children: 0 }));
    saved.set("Apartment", "2");
    expect(saved.field("Adults")).toHaveValue(2);
  });

  it("offers an archived apartment only to the reservation already in it", () => {
    const inBarn = open(booking({ id: 5, apartmentId: 3 }));
    expect([...(inBarn.field("Apartment") as unknown as HTMLSelectElement).options].map((o) => o.text)).toEqual([
      "Sea View",
      "Harbour Loft",
      "Old Barn (archived)",
    ]);
    document.body.innerHTML = "";
    const elsewhere = open(booking({ id: 6, apartmentId: 1 }));
    expect((elsewhere.field("Apartment") as unknown as HTMLSelectElement).options).toHaveLength(2);
  });

  it("counts the nights, and 0 while a date is incomplete", () => {
    const { dialog, set } = open(booking({ id: 5 }));
    const label = () => within(dialog).getByText(/\d+ nights$/);
    expect(label()).toHaveTextContent("3 nights");
    set("Departure", "");
    expect(label()).toHaveTextContent("0 nights");
    set("Departure", "2024-06-01");
    expect(label()).toHaveTextContent("0 nights");
  });

  it("holds the form's limits", () => {
    const { field } = open(booking({ id: 5 }));
    expect(field("Arrival")).toMatchObject({ min: "1900-01-01", max: "2199-12-30", required: true });
    expect(field("Departure")).toMatchObject({ min: "2024-06-10", max: "2199-12-31", required: true });
    expect(field("Adults")).toMatchObject({ min: "1", max: "100" });
    expect(field("Children")).toMatchObject({ min: "0", max: "100" });
    expect(field("Guest name")).toMatchObject({ maxLength: 200, required: true, placeholder: "Full name" });
    expect(field("Email")).toMatchObject({ maxLength: 500, type: "email" });
    expect(field("Phone")).toMatchObject({ maxLength: 100, type: "tel" });
    expect(field("Country").maxLength).toBe(100);
    expect(field("Booking source")).toMatchObject({ maxLength: 100, placeholder: "Direct" });
    expect(field("Notes")).toMatchObject({ maxLength: 10000, rows: 3 });
  });

  it("lets the departure's minimum fall back while the arrival is empty", () => {
    const { field, set } = open(booking({ id: 5 }));
    set("Arrival", "");
    expect(field("Departure").min).toBe("1900-01-02");
  });

  it("opens with the focus on the form's first field, not on the close button", () => {
    for (const start of [booking({ id: null as unknown as number }), booking({ id: 5 })]) {
      const { field } = open(start);
      expect(field("Apartment")).toHaveFocus();
      document.body.innerHTML = "";
    }
  });

  it("mounts the documents panel for a saved reservation as it was opened, above the form", () => {
    const { dialog, set } = open(booking({ id: 5, guest: "Ana", apartmentId: 3 }));
    set("Guest name", "Changed");
    const panel = within(dialog).getByTestId("documents");
    expect(panel).toHaveTextContent("Ana|Old Barn");
    expect(panel.compareDocumentPosition(dialog.querySelector("form")!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    document.body.innerHTML = "";
    open(booking({ id: null as unknown as number }));
    expect(screen.queryByTestId("documents")).toBeNull();
  });

  it("follows the cancellation checkbox on the save button, and has none for a new reservation", async () => {
    const { dialog, save } = open(booking({ id: 5 }));
    fireEvent.click(within(dialog).getByLabelText("Reservation cancelled"));
    expect(within(dialog).getByRole("button", { name: "Save cancelled reservation" })).toBeInTheDocument();
    expect((await save()).cancelled).toBe(true);
    document.body.innerHTML = "";
    open(booking({ id: null as unknown as number }));
    expect(screen.queryByLabelText("Reservation cancelled")).toBeNull();
  });

  it("disables the form, its footer and the quote button while saving", async () => {
    let finish: (id: number) => void = () => {};
    fakeShell(() => new Promise<number>((resolve) => (finish = resolve)));
    const onSaved = vi.fn();
    render(<ReservationDialog booking={booking({ id: 5 })} apartments={apartments} onClose={vi.fn()} onSaved={onSaved} />);
    fireEvent.click(screen.getByRole("button", { name: "Save reservation" }));
    expect(await screen.findByRole("button", { name: "Saving…" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Close" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Close dialog" })).toBeDisabled();
    expect(screen.getByRole("group")).toBeDisabled();
    expect(screen.getByRole("button", { name: "Recalculate using current prices" })).toBeDisabled();
    await act(async () => finish(5));
    expect(onSaved).toHaveBeenCalled();
  });

  it("shows the Croatian labels, with the source placeholder and messages in English", async () => {
    act(() => setLanguage("hr"));
    const calls = fakeShell(() => {
      throw "Departure must be after arrival.";
    });
    render(<ReservationDialog booking={booking({ id: 5 })} apartments={apartments} onClose={vi.fn()} onSaved={vi.fn()} />);
    for (const text of ["Podaci rezervacije", "BORAVAK", "VAŠ GOST", "CIJENA I PLAĆANJA", "EUR · ručno dogovorena cijena", "Zatvori"])
      expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByLabelText("Izvor rezervacije")).toHaveAttribute("placeholder", "Direct");
    fireEvent.click(screen.getByRole("button", { name: "Spremi rezervaciju" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Departure must be after arrival.");
    expect(calls).toHaveLength(1);
  });
});
