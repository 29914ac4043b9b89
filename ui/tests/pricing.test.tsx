import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../src/i18n";
import { PricingPanel } from "../src/screens/PricingPanel";
import type { Prices } from "../src/types";
import { apartment, fakeShell } from "./fixtures";

afterEach(() => {
  vi.restoreAllMocks();
  act(() => setLanguage("en"));
});

const FORMAT = "Use an amount such as 120.00, with up to two decimal places.";
const sea = apartment({ id: 1, name: "Sea View" });
const loft = apartment({ id: 2, name: "Harbour Loft" });
const barn = apartment({ id: 3, name: "Old Barn", archived: true });
const apartments = [sea, loft, barn];

/** A stand-in core keeping prices; `refuse` answers a command's refusal. */
function core(start: Partial<Prices> = {}, refuse: (command: string) => string | null = () => null) {
  let prices: Prices = { advance_percent_bps: 3000, periods: [], rates: [], ...start };
  let pending: ((go: () => void) => void) | null = null;
  const calls = fakeShell(async (command, args) => {
    if (pending) await new Promise<void>((go) => pending!(go));
    const refusal = refuse(command);
    if (refusal) throw refusal;
    switch (command) {
      case "pricing_load":
        return prices;
      case "advance_save":
        prices = { ...prices, advance_percent_bps: args.percentBps as number };
        return null;
      case "pricing_delete":
        prices = { ...prices, periods: prices.periods.filter((p) => p.id !== args.id) };
        return null;
      case "pricing_save":
        return 9;
    }
    throw `unexpected ${command}`;
  });
  const sent = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args);
  /** Holds every later command until the returned release is called. */
  const hold = () => {
    let release = () => {};
    pending = (go) => {
      release = () => {
        pending = null;
        go();
      };
    };
    return () => release();
  };
  return { calls, sent, hold };
}

const june = { id: 4, name: "June", startDay: "06-01", endDay: "06-30" };
const august = { id: 5, name: "August", startDay: "08-01", endDay: "08-31" };
const stored = {
  periods: [june, august],
  rates: [
    { apartmentId: 1, periodId: 4, cents: 12000 },
    { apartmentId: 3, periodId: 4, cents: 9050 },
    { apartmentId: 2, periodId: 5, cents: 20000 },
  ],
};

/** Shows the screen and waits for its first load to be drawn. */
async function show() {
  render(<PricingPanel apartments={apartments} />);
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}
const input = (label: string | RegExp) => screen.getByLabelText(label) as HTMLInputElement;
const set = (label: string | RegExp, value: string) => fireEvent.change(input(label), { target: { value } });
const rowOf = (name: string) => screen.getByRole("cell", { name }).closest("tr")!;

describe("the period editor's arguments", () => {
  const cases: {
    name: string;
    open: string;
    name_?: string;
    inputs: [RegExp, string][];
    period: Record<string, unknown>;
    rates: { apartmentId: number; periodId: number; cents: number }[];
  }[] = [
    {
      name: "a new period with two of three rates, one typed with a comma",
      open: "New pricing period",
      name_: " Top season ",
      inputs: [[/^Sea View/, "120,5"], [/^Old Barn/, " 80 "]],
      period: { id: null, name: " Top season ", startDay: "06-01", endDay: "06-30" },
      rates: [
        { apartmentId: 1, periodId: 0, cents: 12050 },
        { apartmentId: 3, periodId: 0, cents: 8000 },
      ],
    },
    {
      name: "an edited period as loaded",
      open: "June",
      inputs: [],
      period: june,
      rates: [
        { apartmentId: 1, periodId: 4, cents: 12000 },
        { apartmentId: 3, periodId: 4, cents: 9050 },
      ],
    },
    {
      name: "an edited period with one rate cleared and one added",
      open: "June",
      inputs: [[/^Sea View/, "  "], [/^Harbour Loft/, "99.9"]],
      period: june,
      rates: [
        { apartmentId: 2, periodId: 4, cents: 9990 },
        { apartmentId: 3, periodId: 4, cents: 9050 },
      ],
    },
    {
      name: "an edited period with every rate cleared",
      open: "August",
      inputs: [[/^Harbour Loft/, ""]],
      period: august,
      rates: [],
    },
  ];

  it.each(cases)("$name", async ({ open, name_, inputs, period, rates }) => {
    const { sent } = core(stored);
    await show();
    if (open === "New pricing period") fireEvent.click(screen.getByRole("button", { name: open }));
    else fireEvent.click(within(rowOf(open)).getByRole("button", { name: "Edit" }));
    if (name_ !== undefined) set("Period name", name_);
    for (const [label, value] of inputs) set(label, value);
    fireEvent.click(screen.getByRole("button", { name: "Save prices" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Save prices" })).toBeNull());
    expect(sent("pricing_save")).toEqual([{ period, rates }]);
    expect(sent("pricing_load")).toHaveLength(2);
  });

  it("fills the inputs from the stored rates and leaves the others blank", async () => {
    core(stored);
    await show();
    fireEvent.click(within(rowOf("June")).getByRole("button", { name: "Edit" }));
    expect(input(/^Sea View/).value).toBe("120.00");
    expect(input(/^Harbour Loft/).value).toBe("");
    expect(input(/^Old Barn/).value).toBe("90.50");
    expect(input("Period name").value).toBe("June");
    fireEvent.click(screen.getByRole("button", { name: "New pricing period" }));
    expect(input("Period name").value).toBe("");
    expect(input("From (month-day)").value).toBe("06-01");
    expect(input("Through (month-day)").value).toBe("06-30");
    expect(input(/^Sea View/).value).toBe("");
  });

  it("stops at a rate that does not read, sends nothing and keeps the editor", async () => {
    const { sent } = core(stored);
    await show();
    fireEvent.click(screen.getByRole("button", { name: "New pricing period" }));
    set("Period name", "May");
    set(/^Sea View/, "12.345");
    fireEvent.click(screen.getByRole("button", { name: "Save prices" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(new RegExp(`^Error: ${FORMAT.replace(/\./g, "\\.")}$`));
    expect(sent("pricing_save")).toHaveLength(0);
    expect(input(/^Sea View/).value).toBe("12.345");
    expect(input(/^Sea View/)).toHaveAttribute("aria-invalid", "true");
    expect(input(/^Sea View/)).toHaveFocus();
    expect(document.querySelectorAll("[aria-invalid]")).toHaveLength(1);
    set(/^Sea View/, "999999999");
    fireEvent.click(screen.getByRole("button", { name: "Save prices" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent(/^Error: This amount is above the supported limit\.$/));
  });

  it("shows the core's refusal and keeps what was typed", async () => {
    core(stored, (command) => (command === "pricing_save" ? "Period overlaps June on 06-15." : null));
    await show();
    fireEvent.click(screen.getByRole("button", { name: "New pricing period" }));
    set("Period name", "Mid June");
    set("From (month-day)", "06-15");
    fireEvent.click(screen.getByRole("button", { name: "Save prices" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(/^Period overlaps June on 06-15\.$/);
    expect(input("Period name").value).toBe("Mid June");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByLabelText("Period name")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the advance percentage", () => {
  it.each([
    ["12.5", 1250, "12.5"],
    ["0.29", 29, "0.29"],
    ["12.34", 1234, "12.34"],
    ["100", 10000, "100"],
    ["0", 0, "0"],
  ])("%s is sent as %d and shown again as %s", async (typed, bps, shown) => {
    const { sent } = core();
    await show();
    expect(input("Default advance payment (%)").value).toBe("30");
    set("Default advance payment (%)", typed);
    fireEvent.click(screen.getByRole("button", { name: "Save advance percentage" }));
    await waitFor(() => expect(sent("pricing_load")).toHaveLength(2));
    expect(sent("advance_save")).toEqual([{ percentBps: bps }]);
    await waitFor(() => expect(input("Default advance payment (%)").value).toBe(shown));
  });

  it("shows a stored 33.33 % as loaded", async () => {
    core({ advance_percent_bps: 3333 });
    await show();
    await waitFor(() => expect(input("Default advance payment (%)").value).toBe("33.33"));
  });

  it("keeps the typed text when the save is refused", async () => {
    core({}, (command) => (command === "advance_save" ? "Advance percentage must be between 0 and 100." : null));
    await show();
    set("Default advance payment (%)", "55");
    fireEvent.click(screen.getByRole("button", { name: "Save advance percentage" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Advance percentage must be between 0 and 100.");
    expect(input("Default advance payment (%)").value).toBe("55");
  });
});

describe("the periods table", () => {
  it("lists each period with every apartment's rate, archived ones marked in the editor", async () => {
    core(stored);
    await show();
    const headers = screen.getAllByRole("columnheader").map((h) => h.textContent);
    expect(headers).toEqual(["Period", "Dates", "Sea View", "Harbour Loft", "Old Barn", "Actions"]);
    expect([...rowOf("June").cells].slice(0, 5).map((c) => c.textContent)).toEqual(["June", "06-01 – 06-30", "€120.00", "—", "€90.50"]);
    expect(screen.queryByText("Add a period such as June or Top season.")).toBeNull();
    fireEvent.click(within(rowOf("June")).getByRole("button", { name: "Edit" }));
    expect(screen.getByText("Old Barn — EUR / night (archived)")).toBeInTheDocument();
    expect(input(/^Sea View — EUR \/ night$/)).toHaveAttribute("placeholder", "Not assigned");
  });

  it("shows only the header row and the hint without periods", async () => {
    core();
    await show();
    expect(screen.getAllByRole("row")).toHaveLength(1);
    expect(screen.getByText("Add a period such as June or Top season.")).toBeInTheDocument();
  });

  it("deletes a period only when confirmed, and keeps an earlier message while it runs", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const { sent } = core(stored);
    await show();
    fireEvent.click(within(rowOf("August")).getByRole("button", { name: "Delete" }));
    expect(confirm).toHaveBeenCalledWith("Delete this period and its rates? Saved reservation prices remain unchanged.");
    expect(sent("pricing_delete")).toHaveLength(0);
    confirm.mockReturnValue(true);
    fireEvent.click(within(rowOf("August")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("cell", { name: "August" })).toBeNull());
    expect(sent("pricing_delete")).toEqual([{ id: 5 }]);
  });

  it("disables every change while a command runs", async () => {
    const { hold } = core(stored);
    await show();
    fireEvent.click(within(rowOf("June")).getByRole("button", { name: "Edit" }));
    const release = hold();
    fireEvent.click(screen.getByRole("button", { name: "Save advance percentage" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Save advance percentage" })).toBeDisabled());
    for (const name of ["New pricing period", "Edit", "Delete", "Save prices", "Cancel"])
      for (const b of screen.getAllByRole("button", { name })) expect(b).toBeDisabled();
    expect(screen.getByRole("group")).toBeDisabled();
    expect(input("Default advance payment (%)")).toBeEnabled();
    release();
    await waitFor(() => expect(screen.getByRole("button", { name: "Save advance percentage" })).toBeEnabled());
  });

  it("shows a failed first load and an empty table", async () => {
    core({}, (command) => (command === "pricing_load" ? "Database is unavailable. Restart Tidewell." : null));
    render(<PricingPanel apartments={apartments} />);
    expect(await screen.findByRole("alert")).toHaveTextContent(/^Database is unavailable\. Restart Tidewell\.$/);
    expect(screen.getAllByRole("row")).toHaveLength(1);
  });

  it("speaks Croatian, keeping the separators and the archived mark", async () => {
    act(() => setLanguage("hr"));
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    core(stored);
    await show();
    for (const text of ["Zadani predujam (%)", "Spremi predujam", "Novo razdoblje", "Razdoblje", "Datumi", "Radnje"])
      expect(screen.getByText(text)).toBeInTheDocument();
    fireEvent.click(within(rowOf("June")).getAllByRole("button", { name: "Uredi" })[0]);
    expect(screen.getByText("Old Barn — EUR / noć (archived)")).toBeInTheDocument();
    expect(screen.getByText("Spremi cijene")).toBeInTheDocument();
    fireEvent.click(within(rowOf("June")).getByRole("button", { name: "Izbriši" }));
    expect(confirm).toHaveBeenCalledWith("Izbrisati razdoblje i cjenik? Spremljene cijene rezervacija ostaju nepromijenjene.");
  });
});
