import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CalendarGrid, FIRST_ROWS as CALENDAR_FIRST_ROWS, OVERSCAN as CALENDAR_OVERSCAN } from "../src/screens/CalendarGrid";
import { FIRST_ROWS, OVERSCAN, ReservationTable } from "../src/screens/ReservationTable";
import { windowFor } from "../src/screens/rowWindow";
import { apartment, booking } from "./fixtures";

afterEach(() => vi.restoreAllMocks());

describe("windowFor", () => {
  it.each([
    // current window, count, viewport from–to (px below the first row) → next window, or null to keep it
    [{ start: 0, end: 40 }, 1000, 0, 700, null],
    [{ start: 0, end: 40 }, 1000, 1000, 1700, { start: 20 - OVERSCAN, end: 34 + OVERSCAN }],
    [{ start: 100, end: 160 }, 1000, 0, 700, { start: 0, end: 14 + OVERSCAN }],
    [{ start: 0, end: 40 }, 20, 0, 700, { start: 0, end: 20 }],
    [{ start: 0, end: 20 }, 20, 0, 700, null],
    [{ start: 960, end: 1000 }, 1000, 49_300, 50_000, null],
    [{ start: 500, end: 560 }, 30, 25_000, 25_700, { start: 14, end: 30 }],
  ])("%j of %d rows for %d–%d px", (current, count, from, to, next) => {
    expect(windowFor(current, count, 50, from, to, OVERSCAN)).toEqual(next);
  });
});

describe("the drawn rows of a long list", () => {
  const ROW = 50;
  const VIEWPORT = 800;
  let tbodyTop = 100;

  /** Lays the table out as a page would: rows of 50 px from the top of the
   *  table's body, which moves as the page scrolls. */
  function layout() {
    vi.spyOn(window, "innerHeight", "get").mockReturnValue(VIEWPORT);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const box = (top: number, height: number) => ({ top, bottom: top + height, left: 0, right: 100, width: 100, height, x: 0, y: top, toJSON() {} }) as DOMRect;
      if (this.hasAttribute("data-row")) return box(tbodyTop + Number(this.dataset.row) * ROW, ROW);
      return box(0, 0);
    });
  }

  const list = Array.from({ length: 1000 }, (_, i) => booking({ id: i + 1, guest: `Guest ${i + 1}` }));
  const drawn = (c: HTMLElement) => [...c.querySelectorAll("tr[data-row]")].map((r) => Number(r.getAttribute("aria-rowindex")) - 2);
  const spacers = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>(".table-spacer td")].map((td) => parseFloat(td.style.height));

  it("draws the rows in view with some to spare, and follows the scroll", () => {
    tbodyTop = 100;
    layout();
    const { container } = render(<ReservationTable bookings={list} apartment={() => apartment({ id: 1 })} onSelect={vi.fn()} />);
    // The first rows drawn cover the viewport with room to spare: they stay.
    expect(drawn(container)).toEqual([...Array(FIRST_ROWS).keys()]);
    expect(spacers(container)).toEqual([(1000 - FIRST_ROWS) * ROW]);
    expect(container.querySelector("table")).toHaveAttribute("aria-rowcount", "1001");

    tbodyTop = -20_000;
    act(() => {
      fireEvent.scroll(document);
    });
    const first = Math.floor(20_000 / ROW);
    const last = Math.ceil((20_000 + VIEWPORT) / ROW);
    expect(drawn(container)).toEqual(Array.from({ length: last - first + 2 * OVERSCAN }, (_, i) => first - OVERSCAN + i));
    expect(spacers(container)).toEqual([(first - OVERSCAN) * ROW, (1000 - last - OVERSCAN) * ROW]);
  });

  it("keeps its place, clamped, when the list shrinks under it", () => {
    tbodyTop = -20_000;
    layout();
    const onSelect = vi.fn();
    const { container, rerender } = render(<ReservationTable bookings={list} apartment={() => undefined} onSelect={onSelect} />);
    act(() => {
      fireEvent.scroll(document);
    });
    tbodyTop = 100;
    rerender(<ReservationTable bookings={list.slice(0, 5)} apartment={() => undefined} onSelect={onSelect} />);
    expect(drawn(container)).toEqual([0, 1, 2, 3, 4]);
    expect(spacers(container)).toEqual([]);
  });
});

describe("the drawn rows of a calendar with many apartments", () => {
  const ROW = 91;
  let gridTop = 300;

  it("draws the apartments in view with a few to spare, and follows the scroll", () => {
    vi.spyOn(window, "innerHeight", "get").mockReturnValue(800);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const top = this.hasAttribute("data-row") ? gridTop + Number(this.dataset.row) * ROW : 0;
      const height = this.hasAttribute("data-row") ? ROW : 0;
      return { top, bottom: top + height, left: 0, right: 100, width: 100, height, x: 0, y: top, toJSON() {} } as DOMRect;
    });
    const apartments = Array.from({ length: 50 }, (_, i) => apartment({ id: i + 1, name: `Apartment ${String(i + 1).padStart(2, "0")}` }));
    const stays = [booking({ id: 1, apartmentId: 30, guest: "Ana" })];
    const { container } = render(
      <CalendarGrid apartments={apartments} bookings={stays} month="2024-06-01" onSelect={vi.fn()} onCreate={vi.fn()} />,
    );
    const drawn = () => [...container.querySelectorAll<HTMLElement>(".calendar-row[data-row]")].map((r) => Number(r.dataset.row));
    const spacers = () => [...container.querySelectorAll<HTMLElement>(".calendar-spacer")].map((d) => parseFloat(d.style.height));
    expect(drawn()).toEqual([...Array(CALENDAR_FIRST_ROWS).keys()]);
    expect(spacers()).toEqual([(50 - CALENDAR_FIRST_ROWS) * ROW]);
    expect(container.querySelector(".booking-block")).toBeNull();

    gridTop = -2000;
    act(() => {
      fireEvent.scroll(document);
    });
    const first = Math.floor(2000 / ROW);
    const last = Math.ceil(2800 / ROW);
    expect(drawn()).toEqual(Array.from({ length: last - first + 2 * CALENDAR_OVERSCAN }, (_, i) => first - CALENDAR_OVERSCAN + i));
    expect(spacers()).toEqual([(first - CALENDAR_OVERSCAN) * ROW, (50 - last - CALENDAR_OVERSCAN) * ROW]);
    expect(container.querySelector(".booking-block")).toHaveAccessibleName("Open Ana, 2024-06-10 to 2024-06-13");
  });
});
