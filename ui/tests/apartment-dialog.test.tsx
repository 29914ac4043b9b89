import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { newApartment } from "../src/App";
import { setLanguage } from "../src/i18n";
import { ApartmentDialog } from "../src/screens/ApartmentDialog";
import type { Apartment } from "../src/types";
import { apartment, fakeShell } from "./fixtures";

afterEach(() => act(() => setLanguage("en")));

type Step = [label: string, value: string];

function open(start: Apartment, answer: () => unknown = () => 4) {
  const calls = fakeShell(() => answer());
  const onSaved = vi.fn();
  render(<ApartmentDialog apartment={start} onClose={vi.fn()} onSaved={onSaved} />);
  const dialog = screen.getByRole("dialog");
  const field = (label: string) => within(dialog).getByLabelText(label) as HTMLInputElement;
  const set = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
  const submit = () => fireEvent.click(within(dialog).getByRole("button", { name: "Save apartment" }));
  return { calls, dialog, field, set, submit, onSaved };
}

const existing = apartment({ id: 3, name: "Sea View", adults: 5, children: 2, defaultAdults: 4, defaultChildren: 2 });

describe("the working copy's defaults through control changes", () => {
  const cases: { name: string; start: Apartment; steps: Step[]; sent: Partial<Apartment>; absent: (keyof Apartment)[] }[] = [
    { name: "a new apartment left as it is", start: newApartment(), steps: [], sent: { adults: 2, children: 0 }, absent: ["defaultAdults", "defaultChildren"] },
    { name: "a name and colour only", start: newApartment(), steps: [["Apartment name", " Loft "], ["Calendar color", "lavender"]], sent: { name: " Loft ", color: "lavender" }, absent: ["defaultAdults", "defaultChildren"] },
    { name: "adult capacity 1", start: newApartment(), steps: [["Adult capacity", "1"]], sent: { adults: 1, defaultAdults: 1 }, absent: ["defaultChildren"] },
    { name: "adult capacity 1, then 6", start: newApartment(), steps: [["Adult capacity", "1"], ["Adult capacity", "6"]], sent: { adults: 6, defaultAdults: 1 }, absent: ["defaultChildren"] },
    { name: "adult capacity raised on a new apartment", start: newApartment(), steps: [["Adult capacity", "6"]], sent: { adults: 6, defaultAdults: 2 }, absent: ["defaultChildren"] },
    { name: "children capacity raised on a new apartment", start: newApartment(), steps: [["Children capacity", "3"]], sent: { children: 3, defaultChildren: 0 }, absent: ["defaultAdults"] },
    { name: "an existing default of 4, capacity 3", start: existing, steps: [["Adult capacity", "3"]], sent: { adults: 3, defaultAdults: 3 }, absent: [] },
    { name: "an existing default of 4, capacity 3, then 6", start: existing, steps: [["Adult capacity", "3"], ["Adult capacity", "6"]], sent: { adults: 6, defaultAdults: 3 }, absent: [] },
    { name: "children capacity lowered below its default", start: existing, steps: [["Children capacity", "1"]], sent: { children: 1, defaultChildren: 1 }, absent: [] },
    { name: "defaults typed", start: existing, steps: [["Default adults", "1"], ["Default children", "0"]], sent: { defaultAdults: 1, defaultChildren: 0 }, absent: [] },
  ];

  it.each(cases)("$name", async ({ start, steps, sent, absent }) => {
    const { calls, set, submit, onSaved } = open(start);
    if (start.name === "") set("Apartment name", "Loft");
    for (const [label, value] of steps) set(label, value);
    submit();
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(calls).toHaveLength(1);
    const record = calls[0].args.apartment as Record<string, unknown>;
    expect(record).toMatchObject(sent);
    for (const key of absent) expect(key in record).toBe(false);
  });

  it("shows the defaults a new apartment will get without sending them", () => {
    const { field } = open(newApartment());
    expect(field("Default adults")).toHaveValue(2);
    expect(field("Default children")).toHaveValue(0);
    expect(field("Default adults").max).toBe("2");
  });

  it("pulls both counts to 0 when the capacity is emptied and refuses to submit until a default is typed", async () => {
    const { calls, field, set, submit, onSaved } = open(existing);
    set("Adult capacity", "");
    expect(field("Default adults")).toHaveValue(0);
    set("Adult capacity", "4");
    expect(field("Default adults")).toHaveValue(0);
    expect(field("Default adults").validity.valid).toBe(false);
    submit();
    expect(calls).toHaveLength(0);
    set("Default adults", "2");
    submit();
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(calls[0].args.apartment).toMatchObject({ adults: 4, defaultAdults: 2 });
  });
});

describe("the apartment editor", () => {
  it("focuses the name, titles itself by the record given and offers the archive only for a saved apartment", () => {
    const fresh = open(newApartment());
    expect(fresh.field("Apartment name")).toHaveFocus();
    expect(within(fresh.dialog).getByRole("heading", { name: "Add an apartment" })).toBeInTheDocument();
    expect(within(fresh.dialog).queryByLabelText("Archive apartment (keep reservation history)")).toBeNull();
    fresh.set("Apartment name", "Loft");
    expect(within(fresh.dialog).getByRole("heading", { name: "Add an apartment" })).toBeInTheDocument();
    document.body.innerHTML = "";
    const saved = open(existing);
    expect(within(saved.dialog).getByRole("heading", { name: "Edit apartment" })).toBeInTheDocument();
    fireEvent.click(saved.field("Archive apartment (keep reservation history)"));
    expect(saved.field("Archive apartment (keep reservation history)")).toBeChecked();
  });

  it("sends the archive flag", async () => {
    const { calls, field, submit, onSaved } = open(existing);
    fireEvent.click(field("Archive apartment (keep reservation history)"));
    submit();
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(calls[0].args.apartment).toEqual({ ...existing, archived: true });
  });

  it("shows the core's refusal word for word and keeps what was typed", async () => {
    const { dialog, field, set, submit, calls } = open(existing, () => {
      throw "Existing reservations exceed this capacity. Keep the current capacity or review those bookings first.";
    });
    set("Adult capacity", "1");
    submit();
    expect(await within(dialog).findByRole("alert")).toHaveTextContent(
      /^Existing reservations exceed this capacity\. Keep the current capacity or review those bookings first\.$/,
    );
    expect(field("Adult capacity")).toHaveValue(1);
    expect(calls).toHaveLength(1);
  });

  it("is Croatian except for the name placeholder", () => {
    act(() => setLanguage("hr"));
    render(<ApartmentDialog apartment={existing} onClose={vi.fn()} onSaved={vi.fn()} />);
    for (const text of ["Uredi apartman", "Naziv apartmana", "Kapacitet odraslih", "Kapacitet djece", "Zadani broj odraslih", "Zadani broj djece", "Boja kalendara", "Arhiviraj apartman (sačuvaj povijest)", "Odustani", "Spremi apartman"])
      expect(screen.getByText(text)).toBeInTheDocument();
    expect([...(screen.getByLabelText("Boja kalendara") as HTMLSelectElement).options].map((o) => o.text)).toEqual(["Zelena", "Plava", "Terakota", "Ljubičasta"]);
    expect(screen.getByLabelText("Naziv apartmana")).toHaveAttribute("placeholder", "e.g. Sea View Apartment");
  });
});
