// The list of reservations of the Reservations and Payments screens, one row
// per reservation in the order given.
//
// A list may hold thousands of reservations: only the rows in and near the
// viewport are drawn, spacer rows standing in for the others (rowWindow.ts).
import { CalendarDays } from "lucide-react";
import { useLayoutEffect } from "react";
import { EmptyState } from "../components/EmptyState";
import { formatMoney, formatShortDate, isDate, nightsBetween, outstandingCents, receivedCents } from "../format";
import { translate } from "../i18n";
import type { Apartment, Booking, Saved } from "../types";
import { useRowWindow } from "./rowWindow";

export interface ReservationTableProps {
  bookings: Saved<Booking>[];
  apartment: (id: number) => Apartment | undefined;
  onSelect: (booking: Saved<Booking>) => void;
}

/** Rows drawn before the first measurement, and beyond each edge of the
 *  viewport. */
export const FIRST_ROWS = 40;
export const OVERSCAN = 16;

function status(b: Booking): { text: string; green: boolean } {
  const outstanding = outstandingCents(b);
  if (b.cancelled) return { text: "Cancelled", green: false };
  if (outstanding === 0) return { text: "Paid", green: true };
  if (receivedCents(b) > 0) return { text: "Part paid", green: false };
  return { text: "Unpaid", green: false };
}

/** A stay date as the list shows it; a stored text that is no date (from a
 *  file written elsewhere) is shown as it is. */
function stayDate(date: string): string {
  return isDate(date) ? formatShortDate(date) : String(date);
}

function Row({ booking: b, index, apartment, onSelect }: { booking: Saved<Booking>; index: number } & Omit<ReservationTableProps, "bookings">) {
  const arrivalYear = String(b.arrival).slice(0, 4);
  const departureYear = String(b.departure).slice(0, 4);
  const nights = isDate(b.arrival) && isDate(b.departure) ? nightsBetween(b.arrival, b.departure) : null;
  const years = arrivalYear === departureYear ? arrivalYear : `${arrivalYear}–${departureYear}`;
  const s = status(b);
  return (
    <tr data-row={index} aria-rowindex={index + 2}>
      <td>
        <strong>{b.guest}</strong>
        <span>{apartment(b.apartmentId)?.name ?? ""}</span>
      </td>
      <td>
        {stayDate(b.arrival)}
        {translate("–")}
        {stayDate(b.departure)}
        <span>
          {years}
          {nights !== null && (
            <>
              {" "}
              {translate("·")} {nights} {translate("nights")}
            </>
          )}
        </span>
      </td>
      <td>{b.adults + b.children}</td>
      <td>{formatMoney(b.totalCents)}</td>
      <td>{b.cancelled ? "—" : formatMoney(outstandingCents(b))}</td>
      <td>
        <span className={s.green ? "pill green" : "pill"}>{translate(s.text)}</span>
      </td>
      <td className="action-cell">
        <button type="button" className="button small" aria-label={`Edit reservation for ${b.guest}`} onClick={() => onSelect(b)}>
          {translate("Open")}
        </button>
      </td>
    </tr>
  );
}

function Spacer({ height }: { height: number }) {
  return (
    <tr className="table-spacer" aria-hidden="true">
      <td colSpan={7} style={{ height }} />
    </tr>
  );
}

export function ReservationTable({ bookings, apartment, onSelect }: ReservationTableProps) {
  const count = bookings.length;
  const { ref, start, end, before, after } = useRowWindow<HTMLTableSectionElement>(count, FIRST_ROWS, OVERSCAN);

  useLayoutEffect(() => {
    performance.mark("tidewell:reservations-rendered");
  });

  if (bookings.length === 0)
    return (
      <EmptyState
        icon={<CalendarDays size={28} />}
        title={translate("Nothing here just yet")}
        text={translate("Reservations matching this view will appear here.")}
      />
    );

  const shown = start === 0 && end === count ? bookings : bookings.slice(start, end);
  return (
    <div className="table-scroll reservation-list">
      <table aria-rowcount={count + 1}>
        <thead>
          <tr>
            <th>{translate("Guest / apartment")}</th>
            <th>{translate("Stay")}</th>
            <th>{translate("Guests")}</th>
            <th>{translate("Total")}</th>
            <th>{translate("Outstanding")}</th>
            <th>{translate("Status")}</th>
            <th>
              <span className="sr-only">{translate("Action")}</span>
            </th>
          </tr>
        </thead>
        <tbody ref={ref}>
          {before > 0 && <Spacer height={before} />}
          {shown.map((b, i) => (
            <Row key={b.id} booking={b} index={start + i} apartment={apartment} onSelect={onSelect} />
          ))}
          {after > 0 && <Spacer height={after} />}
        </tbody>
      </table>
    </div>
  );
}
