import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../src/i18n";
import { CalendarGrid } from "../src/screens/CalendarGrid";
import { ReservationTable } from "../src/screens/ReservationTable";
import { apartment, booking } from "./fixtures";

afterEach(() => act(() => setLanguage("en")));

const sea = apartment({ id: 1, name: "Sea View", adults: 3, children: 1, color: "blue" });
const barn = apartment({ id: 2, name: "Old Barn", archived: true, color: "terracotta" });

function grid(bookings = [booking({ id: 1 })], month = "2024-06-01", apartments = [sea, barn]) {
  const onSelect = vi.fn();
  const onCreate = vi.fn();
  const view = render(<CalendarGrid apartments={apartments} bookings={bookings} month={month} onSelect={onSelect} onCreate={onCreate} />);
  return { ...view, onSelect, onCreate };
}

// The percentage of a style's "calc(P% - 4px)" width, or of its left.
const percent = (value: string) => Number(/([\d.]+)%/.exec(value)![1]);

const block = (name: string) => screen.getByRole("button", { name: new RegExp(`^Open ${name},`) });

describe("CalendarGrid", () => {
  it("places a stay that began last month at the left edge, one day long, and leaves its departure day free", () => {
    const { onCreate } = grid([booking({ id: 1, guest: "Ana", arrival: "2024-05-30", departure: "2024-06-02" })]);
    const b = block("Ana");
    expect(b).toHaveStyle({ left: "0%" });
    expect(percent(b.style.width)).toBeCloseTo(100 / 30, 3);
    expect(b.style.width).toMatch(/ - 4px\)$/);
    expect(b).toHaveAccessibleName("Open Ana, 2024-05-30 to 2024-06-02");
    expect(b.textContent).toBe("Ana");
    fireEvent.click(screen.getByRole("button", { name: "New reservation in Sea View on 2024-06-02" }));
    expect(onCreate).toHaveBeenCalledWith(1, "2024-06-02");
  });

  it("places a stay running into next month at 90 %, shows its whole nights and 'Paid'", () => {
    const { onSelect } = grid([
      booking({ id: 1, guest: "Ana", arrival: "2024-06-28", departure: "2024-07-05", depositPaid: true, balancePaid: true }),
    ]);
    const b = block("Ana");
    expect(b.style.left).toBe("90%");
    expect(b.style.width).toBe("calc(10% - 4px)");
    expect(b).toHaveTextContent("7 nights · Paid");
    expect(b).toHaveClass("booking-block", "blue");
    expect(b.title).toBe("Ana · 28 Jun – 5 Jul");
    fireEvent.click(b);
    expect(onSelect).toHaveBeenCalledWith(expect.objectContaining({ id: 1 }));
  });

  it("draws February 2024 with 29 days, a 1,400 px minimum and a stay filling it", () => {
    const { container } = grid([booking({ id: 1, guest: "Ana", arrival: "2024-02-01", departure: "2024-03-01" })], "2024-02-01");
    expect(container.querySelectorAll(".day-heading")).toHaveLength(29);
    expect(container.querySelector<HTMLElement>(".calendar-grid")!.style.minWidth).toBe("1400px");
    expect(block("Ana").style.width).toBe("calc(100% - 4px)");
    const headings = [...container.querySelectorAll(".day-heading")].slice(0, 7).map((h) => h.textContent);
    expect(headings).toEqual(["T1", "F2", "S3", "S4", "M5", "T6", "W7"]);
    expect(container.querySelectorAll(".day-cell.weekend")).toHaveLength(8);
  });

  it("leaves out a stay whose dates cannot be read and draws the others", () => {
    grid([
      booking({ id: 1, guest: "Ana", arrival: "2024-06-3", departure: "2024-06-05" }),
      booking({ id: 2, guest: "Bo", arrival: "2024-06-10", departure: "2024-06-31" }),
      booking({ id: 3, guest: "Cy", arrival: "2024-06-12", departure: "2024-06-14" }),
    ]);
    expect(screen.queryByRole("button", { name: /^Open (Ana|Bo),/ })).toBeNull();
    expect(block("Cy")).toBeInTheDocument();
  });

  it("shows an archived apartment only with a live stay, with its days disabled", () => {
    grid([booking({ id: 1, apartmentId: 2, guest: "Ana", cancelled: true })]);
    expect(screen.queryByText("Old Barn")).toBeNull();
    expect(screen.getByText("4 guests")).toBeInTheDocument();
    grid([booking({ id: 2, apartmentId: 2, guest: "Ivo" })]);
    expect(screen.getByText("Old Barn")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "New reservation in Old Barn on 2024-06-01" })).toBeDisabled();
    expect(block("Ivo")).toBeEnabled();
    expect(screen.queryByRole("button", { name: /^Open Ana/ })).toBeNull();
  });

  it("shows its empty state when no apartment has a row", () => {
    grid([], "2024-06-01", [barn]);
    expect(screen.getByText("No active apartments")).toBeInTheDocument();
    expect(screen.getByText("Restore an apartment from the Apartments screen to add reservations.")).toBeInTheDocument();
  });

  it("gives back-to-back stays a gap at the changeover day", () => {
    grid([
      booking({ id: 1, guest: "Ana", arrival: "2024-06-01", departure: "2024-06-05" }),
      booking({ id: 2, guest: "Ivo", arrival: "2024-06-05", departure: "2024-06-09" }),
    ]);
    expect(percent(block("Ana").style.width)).toBeCloseTo((4 / 30) * 100, 3);
    expect(percent(block("Ivo").style.left)).toBeCloseTo((4 / 30) * 100, 3);
  });

  it("keeps weekday initials and labels English in Croatian", () => {
    act(() => setLanguage("hr"));
    const { container } = grid([
      booking({ id: 1, guest: "Ana", arrival: "2024-06-03", departure: "2024-06-08" }),
      booking({ id: 2, apartmentId: 2, guest: "Ivo" }),
    ]);
    expect(container.querySelector(".day-heading")!.textContent).toBe("S1");
    expect(screen.getByText("APARTMAN")).toBeInTheDocument();
    expect(screen.getByText("Arhiviran")).toBeInTheDocument();
    expect(block("Ana")).toHaveTextContent("5 noćenja");
  });
});

describe("ReservationTable", () => {
  const lookup = (id: number) => (id === 1 ? sea : undefined);
  function table(bookings: ReturnType<typeof booking>[]) {
    const onSelect = vi.fn();
    render(<ReservationTable bookings={bookings} apartment={lookup} onSelect={onSelect} />);
    return onSelect;
  }
  const statusOf = (guest: string) => {
    const row = screen.getByText(guest).closest("tr")!;
    return within(row).getByText(/^(Paid|Unpaid|Part paid|Cancelled)$/);
  };

  it("names the payment status of each reservation", () => {
    table([
      booking({ id: 1, guest: "Part", totalCents: 30000, depositCents: 9000, depositPaid: true }),
      booking({ id: 2, guest: "Deposit is all", totalCents: 30000, depositCents: 30000, depositPaid: true }),
      booking({ id: 3, guest: "No deposit", totalCents: 30000, depositCents: 0, depositPaid: true }),
      booking({ id: 4, guest: "Both", depositPaid: true, balancePaid: true }),
      booking({ id: 5, guest: "Free", totalCents: 0, depositCents: 0 }),
      booking({ id: 6, guest: "Gone", cancelled: true, depositPaid: true, balancePaid: true }),
    ]);
    const expected: [string, string, boolean][] = [
      ["Part", "Part paid", false],
      ["Deposit is all", "Paid", true],
      ["No deposit", "Unpaid", false],
      ["Both", "Paid", true],
      ["Free", "Paid", true],
      ["Gone", "Cancelled", false],
    ];
    for (const [guest, text, green] of expected) {
      expect(statusOf(guest)).toHaveTextContent(text);
      expect(statusOf(guest).classList.contains("green")).toBe(green);
    }
    expect(within(screen.getByText("Gone").closest("tr")!).getByText("—")).toBeInTheDocument();
  });

  it("shows the stay with both years when it crosses the new year, and opens a row", () => {
    const onSelect = table([booking({ id: 1, guest: "Ana", arrival: "2024-12-29", departure: "2025-01-03" })]);
    const row = screen.getByText("Ana").closest("tr")!;
    expect(row.cells[1]).toHaveTextContent("29 Dec–3 Jan2024–2025 · 5 nights");
    expect(row.cells[0]).toHaveTextContent("AnaSea View");
    fireEvent.click(screen.getByRole("button", { name: "Edit reservation for Ana" }));
    expect(onSelect).toHaveBeenCalledWith(expect.objectContaining({ id: 1 }));
  });

  it("shows dates it cannot read as they are stored, without a night count", () => {
    table([
      booking({ id: 1, guest: "Ana", arrival: "2024-02-30", departure: "2024-03-02" }),
      booking({ id: 2, guest: "Bo", arrival: "soon", departure: "2024-03-02" }),
    ]);
    expect(screen.getByText("Ana").closest("tr")!.cells[1]).toHaveTextContent(/^2024-02-30–2 Mar2024$/);
    expect(screen.getByText("Bo").closest("tr")!.cells[1]).toHaveTextContent(/^soon–2 Marsoon–2024$/);
  });

  it("shows its empty state for an empty list", () => {
    table([]);
    expect(screen.getByText("Nothing here just yet")).toBeInTheDocument();
  });

  it("translates headings and statuses but not the hidden action heading", () => {
    act(() => setLanguage("hr"));
    table([booking({ id: 1, guest: "Ana", apartmentId: 9 })]);
    for (const text of ["Gost / apartman", "Boravak", "Gosti", "Ukupno", "Preostalo", "Status", "Neplaćeno", "Otvori", "Action"])
      expect(screen.getByText(text)).toBeInTheDocument();
  });
});
