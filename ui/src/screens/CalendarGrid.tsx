// The month grid: one row per apartment, one column per day, one block per
// stay. A free day of an active apartment starts a new reservation there; a
// block opens its reservation. It derives everything from its props.
import { Building2 } from "lucide-react";
import { useLayoutEffect, useRef } from "react";
import { EmptyState } from "../components/EmptyState";
import {
  addDays,
  formatShortDate,
  monthOverlap,
  nightsBetween,
  outstandingCents,
  parseDate,
  shiftMonth,
  todayIso,
  type Overlap,
} from "../format";
import { readableStay } from "../derive";
import { translate } from "../i18n";
import type { Apartment, Booking, Saved } from "../types";
import { useRowWindow } from "./rowWindow";

export interface CalendarGridProps {
  apartments: Saved<Apartment>[];
  bookings: Saved<Booking>[];
  /** The first day of the shown month. */
  month: string;
  onSelect: (booking: Saved<Booking>) => void;
  onCreate: (apartmentId: number, date: string) => void;
}

export const APARTMENT_COLUMN_PX = 182;
export const MIN_DAY_PX = 42;
/** Apartment rows drawn before the first measurement, and beyond each edge
 *  of the viewport: a notebook with many apartments draws only the rows in
 *  and near view (rowWindow.ts). */
export const FIRST_ROWS = 12;
export const OVERSCAN = 6;

// Weekday initials are English in both languages.
const weekday = new Intl.DateTimeFormat("en-GB", { weekday: "short", timeZone: "UTC" });

interface Day {
  date: string;
  number: number;
  initial: string;
  weekend: boolean;
  today: boolean;
}

// Day cells and headings are keyed by their place in a week-aligned run of
// days (the month's first day has the key of its weekday), so that a month
// switch keeps each cell on its weekday: the cells it keeps change no style,
// and only a few at either end are added or dropped. The scroll container is
// kept too, so a month switch brings it back to the month's first day, where
// every month opens.
export function CalendarGrid({ apartments, bookings, month, onSelect, onCreate }: CalendarGridProps) {
  useLayoutEffect(() => {
    performance.mark("tidewell:calendar-rendered");
  });
  const scroller = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollLeft = 0;
  }, [month]);

  const next = shiftMonth(month, 1);
  const lead = parseDate(month).getUTCDay();
  const count = nightsBetween(month, next);
  const today = todayIso();
  const days: Day[] = [];
  for (let i = 0; i < count; i++) {
    const date = addDays(month, i);
    const d = parseDate(date);
    days.push({
      date,
      number: d.getUTCDate(),
      initial: weekday.format(d).charAt(0),
      weekend: d.getUTCDay() === 0 || d.getUTCDay() === 6,
      today: date === today,
    });
  }

  const stays = new Map<number, { booking: Saved<Booking>; overlap: Overlap }[]>();
  for (const booking of bookings) {
    // Unreadable dates are left out here; the screen says how many.
    if (booking.cancelled || booking.departure <= month || booking.arrival >= next || !readableStay(booking)) continue;
    const overlap = monthOverlap(booking, month, next);
    if (!overlap) continue;
    const list = stays.get(booking.apartmentId);
    if (list) list.push({ booking, overlap });
    else stays.set(booking.apartmentId, [{ booking, overlap }]);
  }

  const rows = apartments.filter((a) => !a.archived || stays.has(a.id));
  const { ref, start, end, before, after } = useRowWindow<HTMLDivElement>(rows.length, FIRST_ROWS, OVERSCAN);
  if (rows.length === 0)
    return (
      <EmptyState
        icon={<Building2 size={28} />}
        title={translate("No active apartments")}
        text={translate("Restore an apartment from the Apartments screen to add reservations.")}
      />
    );

  return (
    <div ref={scroller} className="calendar-scroll">
      <div ref={ref} className="calendar-grid" style={{ minWidth: APARTMENT_COLUMN_PX + MIN_DAY_PX * count }}>
        <div className="calendar-row calendar-days">
          <div className="apartment-cell label-cell">{translate("APARTMENT")}</div>
          <div className="day-track">
            {days.map((day, i) => (
              <div key={lead + i} className={day.today ? "day-heading is-today" : "day-heading"}>
                <span>{day.initial}</span>
                <strong>{day.number}</strong>
              </div>
            ))}
          </div>
        </div>
        {before > 0 && <div className="calendar-spacer" style={{ height: before }} aria-hidden="true" />}
        {rows.slice(start, end).map((apartment, i) => (
          <div key={apartment.id} className="calendar-row" data-row={start + i}>
            <div className="apartment-cell">
              <span className={`apartment-marker ${apartment.color}`} />
              <div>
                <strong>{apartment.name}</strong>
                <span>{apartment.archived ? translate("Archived") : `${apartment.adults + apartment.children} guests`}</span>
              </div>
            </div>
            <div className="day-track booking-track">
              {days.map((day, i) => (
                <button
                  key={lead + i}
                  type="button"
                  className={"day-cell" + (day.today ? " is-today" : "") + (day.weekend ? " weekend" : "")}
                  disabled={apartment.archived}
                  aria-label={`New reservation in ${apartment.name} on ${day.date}`}
                  onClick={() => onCreate(apartment.id, day.date)}
                />
              ))}
              {(stays.get(apartment.id) ?? []).map(({ booking, overlap }) => (
                <button
                  key={booking.id}
                  type="button"
                  className={`booking-block ${apartment.color}`}
                  style={{
                    left: `${(overlap.offset / count) * 100}%`,
                    width: `calc(${(overlap.length / count) * 100}% - 4px)`,
                  }}
                  title={`${booking.guest} · ${formatShortDate(booking.arrival)} – ${formatShortDate(booking.departure)}`}
                  aria-label={`Open ${booking.guest}, ${booking.arrival} to ${booking.departure}`}
                  onClick={() => onSelect(booking)}
                >
                  <strong>{booking.guest}</strong>
                  {overlap.length >= 3 && (
                    <span>
                      {nightsBetween(booking.arrival, booking.departure)} {translate("nights")}
                      {outstandingCents(booking) === 0 ? " · Paid" : ""}
                    </span>
                  )}
                </button>
              ))}
            </div>
          </div>
        ))}
        {after > 0 && <div className="calendar-spacer" style={{ height: after }} aria-hidden="true" />}
      </div>
    </div>
  );
}
