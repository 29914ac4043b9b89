import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "../src/App";
import { OUTSIDE_SHELL_MESSAGE } from "../src/dataClient";
import { todayIso } from "../src/format";
import { setLanguage } from "../src/i18n";
import type { Snapshot } from "../src/types";
import { apartment, booking, fakeShell, snapshot } from "./fixtures";

afterEach(() => {
  vi.useRealTimers();
  act(() => setLanguage("en"));
});

const YEAR = todayIso().slice(0, 4);
const notebook = () =>
  snapshot(
    [
      apartment({ id: 1, name: "Sea View", adults: 4, children: 1, defaultAdults: null, defaultChildren: null }),
      apartment({ id: 2, name: "Old Barn", adults: 2, children: 1, archived: true }),
    ],
    [
      booking({ id: 1, guest: "Ana Horvat", arrival: `${YEAR}-01-10`, departure: `${YEAR}-01-12` }),
      booking({ id: 2, guest: "Ivo Babić", arrival: `${YEAR}-02-10`, departure: `${YEAR}-02-12`, source: "Phone", depositPaid: true, balancePaid: true }),
      booking({ id: 3, apartmentId: 2, guest: "Mia Rossi", arrival: `${YEAR}-03-10`, departure: `${YEAR}-03-12`, cancelled: true }),
    ],
  );

/** Starts the frame against a stand-in shell whose load_data answers from
 *  `data()` (or throws its message), and waits until it is up. */
async function start(data: () => Snapshot | string = notebook, other: (command: string, args: Record<string, unknown>) => unknown = () => 1) {
  const calls = fakeShell((command, args) => {
    if (command !== "load_data") return other(command, args);
    const answer = data();
    if (typeof answer === "string") throw answer;
    return answer;
  });
  render(<App />);
  await waitFor(() => expect(screen.queryByText("Opening your local workspace…")).toBeNull());
  return { calls, loads: () => calls.filter((c) => c.command === "load_data").length };
}

const nav = (name: string) => within(screen.getByRole("navigation", { name: "Main navigation" })).getByRole("button", { name: new RegExp(`^${name}`) });

describe("the frame", () => {
  it("refuses to load outside the desktop shell and says why", async () => {
    render(<App />);
    expect(await screen.findByRole("alert")).toHaveTextContent(OUTSIDE_SHELL_MESSAGE);
    expect(screen.getByRole("heading", { name: "We couldn’t open your workspace" })).toBeInTheDocument();
  });

  it("shows a failed load verbatim and recovers with Try again", async () => {
    let answer: Snapshot | string = "Could not open local data: disk I/O error Your existing files have been preserved.";
    await start(() => answer);
    expect(screen.getByRole("alert")).toHaveTextContent(/^We couldn’t open your workspaceCould not open local data: disk I\/O error Your existing files have been preserved\.Try again$/);
    expect(screen.getByRole("button", { name: "New reservation" })).toBeDisabled();
    answer = notebook();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("Sea View")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("reloads when the window regains focus, but not while a dialog is open", async () => {
    const { loads } = await start();
    const before = loads();
    await act(async () => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(loads()).toBe(before + 1));

    fireEvent.click(screen.getByRole("button", { name: "New reservation" }));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(loads()).toBe(before + 1);

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await act(async () => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(loads()).toBe(before + 2));
  });

  it("opens a new reservation with the apartment's guest defaults", async () => {
    await start();
    fireEvent.click(screen.getByRole("button", { name: "New reservation" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("heading", { name: "A new reservation" })).toBeInTheDocument();
    expect(within(dialog).getByLabelText("Adults")).toHaveValue(2);
    expect(within(dialog).getByLabelText("Children")).toHaveValue(0);
    expect(within(dialog).getByLabelText("Arrival")).toHaveValue(todayIso());
  });

  it("disables New reservation without an active apartment, but not Add apartment", async () => {
    await start(() => snapshot([apartment({ id: 2, name: "Old Barn", archived: true })], []));
    expect(screen.getByRole("button", { name: "New reservation" })).toBeDisabled();
    fireEvent.click(nav("Apartments"));
    expect(screen.getByRole("button", { name: "Add apartment" })).toBeEnabled();
  });

  it("saves, closes the dialog, shows the toast for five seconds and shows the new data", async () => {
    let data = notebook();
    const { calls } = await start(() => data, (command, args) => {
      expect(command).toBe("save_booking");
      const b = args.booking as ReturnType<typeof booking>;
      data = { ...data, bookings: [...data.bookings, { ...b, id: 10 }] };
      return 10;
    });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(screen.getByRole("button", { name: "New reservation" }));
    fireEvent.change(screen.getByLabelText("Guest name"), { target: { value: "Zora Kim" } });
    fireEvent.change(screen.getByLabelText("Booking total (€)"), { target: { value: "420,5" } });
    fireEvent.click(screen.getByRole("button", { name: "Save reservation" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Reservation saved");
    expect(screen.queryByRole("dialog")).toBeNull();
    const saved = calls.find((c) => c.command === "save_booking")!.args.booking as Record<string, unknown>;
    expect(saved).toMatchObject({ guest: "Zora Kim", totalCents: 42050, depositCents: 0, adults: 2, apartmentId: 1 });
    fireEvent.click(nav("Reservations"));
    expect(await screen.findByText("Zora Kim")).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(4900));
    expect(screen.getByRole("status")).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(200));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("keeps a refused save in the dialog, word for word", async () => {
    await start(notebook, () => {
      throw "These dates overlap the reservation for Ana Horvat.";
    });
    fireEvent.click(screen.getByRole("button", { name: "New reservation" }));
    fireEvent.change(screen.getByLabelText("Guest name"), { target: { value: "Zora" } });
    fireEvent.click(screen.getByRole("button", { name: "Save reservation" }));
    expect(await within(screen.getByRole("dialog")).findByRole("alert")).toHaveTextContent(/^These dates overlap the reservation for Ana Horvat\.$/);
    expect(screen.getByLabelText("Guest name")).toHaveValue("Zora");
  });

  it("reports a failed refresh after a save", async () => {
    let calls = 0;
    await start(() => (++calls > 1 ? "Database is unavailable. Restart Tidewell." : notebook()));
    fireEvent.click(nav("Apartments"));
    fireEvent.click(screen.getAllByRole("button", { name: "Edit apartment" })[0]);
    fireEvent.click(screen.getByRole("button", { name: "Save apartment" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Saved, but could not refresh the screen. Database is unavailable. Restart Tidewell.",
    );
    expect(screen.getByRole("status")).toHaveTextContent("Apartment saved");
  });

  it("ignores Escape while a dialog is busy and closes an idle one", async () => {
    let finish: (id: number) => void = () => {};
    await start(notebook, () => new Promise<number>((resolve) => (finish = resolve)));
    fireEvent.click(screen.getByRole("button", { name: "New reservation" }));
    fireEvent.change(screen.getByLabelText("Guest name"), { target: { value: "Zora" } });
    fireEvent.click(screen.getByRole("button", { name: "Save reservation" }));
    const dialog = screen.getByRole("dialog");
    expect(await within(dialog).findByRole("button", { name: "Saving…" })).toBeDisabled();
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent(dialog, new Event("cancel", { cancelable: true }));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Close dialog" })).toBeDisabled();
    await act(async () => finish(11));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    fireEvent.click(screen.getByRole("button", { name: "New reservation" }));
    const cancel = new Event("cancel", { cancelable: true });
    fireEvent(screen.getByRole("dialog"), cancel);
    expect(cancel.defaultPrevented).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the search text between the lists and clears it elsewhere", async () => {
    await start();
    fireEvent.click(nav("Reservations"));
    fireEvent.change(screen.getByLabelText("Search reservations"), { target: { value: "ivo" } });
    expect(nav("Reservations")).toHaveTextContent(/1$/);
    fireEvent.click(nav("Payments"));
    expect(screen.getByLabelText("Search reservations")).toHaveValue("ivo");
    fireEvent.click(nav("Calendar"));
    fireEvent.click(nav("Reservations"));
    expect(screen.getByLabelText("Search reservations")).toHaveValue("");
    expect(nav("Reservations")).toHaveTextContent(/2$/);
    expect(nav("Reservations")).toHaveAttribute("aria-current", "page");
  });

  it("lists archived apartments in the filter and counts their reservations", async () => {
    await start();
    fireEvent.click(nav("Reservations"));
    const select = screen.getByLabelText("Apartment");
    expect([...(select as HTMLSelectElement).options].map((o) => o.text)).toEqual(["All apartments", "Sea View", "Old Barn (Archived)"]);
    fireEvent.click(screen.getByLabelText("Show cancelled"));
    fireEvent.change(select, { target: { value: "2" } });
    expect(screen.getByText("Mia Rossi")).toBeInTheDocument();
  });

  it("shows payments figures over every matching active reservation and lists only what is due", async () => {
    await start();
    fireEvent.click(nav("Payments"));
    expect(screen.getByText("TOTAL BOOKING VALUE").closest("section")).toHaveTextContent("€600.00");
    expect(screen.getByText("RECEIVED").closest("section")).toHaveTextContent("€300.00");
    expect(screen.getByText("Ana Horvat")).toBeInTheDocument();
    expect(screen.queryByText("Ivo Babić")).toBeNull();
  });

  it("shows apartment cards in both languages", async () => {
    await start();
    fireEvent.click(nav("Apartments"));
    const card = screen.getByRole("heading", { name: "Old Barn" }).closest("article")!;
    expect(card).toHaveTextContent("2 adults · 1 children");
    expect(card).toHaveTextContent("0 reservations");
    expect(within(card).getByText("Archived")).toBeInTheDocument();
    act(() => setLanguage("hr"));
    expect(card).toHaveTextContent("2 odraslih · 1 djece");
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Mjesto za svakog gosta.");
  });

  it("shows the version and the database file in About, focused on itself", async () => {
    await start();
    const about = screen.getByRole("button", { name: /About this version/ });
    expect(about).toHaveTextContent("0.2.3");
    fireEvent.click(about);
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("heading", { name: "Your local booking notebook" })).toBeInTheDocument();
    expect(within(dialog).getByText("/data/tidewell.sqlite")).toBeInTheDocument();
    // Without a field to start in, the dialog itself holds the focus.
    expect(dialog).toHaveFocus();
  });

  it("keeps the frame alive when the data cannot be shown", async () => {
    const data = notebook();
    // A guest name that is no text: the list's row cannot render it.
    data.bookings[0] = { ...data.bookings[0], guest: { first: "Ana" } as unknown as string };
    vi.spyOn(console, "error").mockImplementation(() => {});
    await start(() => data);
    fireEvent.click(nav("Reservations"));
    expect(await screen.findByRole("alert")).toHaveTextContent(/^Error: Objects are not valid as a React child/);
    fireEvent.click(nav("Apartments"));
    expect(screen.getByRole("heading", { name: "Sea View" })).toBeInTheDocument();
  });

  it("draws the Calendar, the lists and payments around reservations whose dates cannot be read", async () => {
    const data = notebook();
    data.bookings[0] = { ...data.bookings[0], arrival: `${YEAR}-02-30`, departure: `${YEAR}-03-02` };
    // Sorts after every date, so it would be the next arrival.
    data.bookings.push(booking({ id: 4, guest: "Zora Kim", arrival: "soon", departure: `${YEAR}-12-31` }));
    const { calls } = await start(() => data);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("note")).toHaveTextContent(/^Reservations not drawn because their dates cannot be read: 2$/);
    expect(screen.queryByText("Zora Kim")).toBeNull();
    act(() => setLanguage("hr"));
    expect(screen.getByRole("note")).toHaveTextContent(/^Rezervacije koje nisu prikazane jer im se datumi ne mogu pročitati: 2$/);
    act(() => setLanguage("en"));

    fireEvent.click(nav("Reservations"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Ana Horvat").closest("tr")!.cells[1]).toHaveTextContent(`${YEAR}-02-30–`);
    fireEvent.click(nav("Payments"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Ana Horvat")).toBeInTheDocument();
    // Nothing was written back.
    expect(calls.every((c) => c.command === "load_data")).toBe(true);
  });
});
