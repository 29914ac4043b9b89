// The list of reservations of the Reservations and Payments screens, one row
// per reservation in the order given. Long lists are drawn a few hundred rows
// at a time, more as the owner scrolls towards the end, so that a keystroke in
// the search field never waits on thousands of rows.
import { CalendarDays } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { EmptyState } from "../components/EmptyState";
import { formatMoney, formatShortDate, nightsBetween, outstandingCents, receivedCents } from "../format";
import { translate } from "../i18n";
import type { Apartment, Booking, Saved } from "../types";

export interface ReservationTableProps {
  bookings: Saved<Booking>[];
  apartment: (id: number) => Apartment | undefined;
  onSelect: (booking: Saved<Booking>) => void;
}

export const ROW_CHUNK = 200;

function status(b: Booking): { text: string; green: boolean } {
  const outstanding = outstandingCents(b);
  if (b.cancelled) return { text: "Cancelled", green: false };
  if (outstanding === 0) return { text: "Paid", green: true };
  if (receivedCents(b) > 0) return { text: "Part paid", green: false };
  return { text: "Unpaid", green: false };
}

function Row({ booking: b, apartment, onSelect }: { booking: Saved<Booking> } & Omit<ReservationTableProps, "bookings">) {
  const arrivalYear = b.arrival.slice(0, 4);
  const departureYear = b.departure.slice(0, 4);
  const years = arrivalYear === departureYear ? arrivalYear : `${arrivalYear}–${departureYear}`;
  const s = status(b);
  return (
    <tr>
      <td>
        <strong>{b.guest}</strong>
        <span>{apartment(b.apartmentId)?.name ?? ""}</span>
      </td>
      <td>
        {formatShortDate(b.arrival)}
        {translate("–")}
        {formatShortDate(b.departure)}
        <span>
          {years} {translate("·")} {nightsBetween(b.arrival, b.departure)} {translate("nights")}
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

export function ReservationTable({ bookings, apartment, onSelect }: ReservationTableProps) {
  const incremental = typeof IntersectionObserver !== "undefined";
  const [grown, setGrown] = useState<{ list: Booking[]; limit: number }>({ list: bookings, limit: ROW_CHUNK });
  const limit = !incremental ? bookings.length : grown.list === bookings ? grown.limit : ROW_CHUNK;
  const sentinel = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    performance.mark("tidewell:reservations-rendered");
  });

  useEffect(() => {
    const node = sentinel.current;
    if (!incremental || !node || limit >= bookings.length) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setGrown({ list: bookings, limit: limit + ROW_CHUNK });
      },
      { rootMargin: "600px" },
    );
    observer.observe(node);
    return () => observer.disconnect();
  }, [bookings, limit, incremental]);

  if (bookings.length === 0)
    return (
      <EmptyState
        icon={<CalendarDays size={28} />}
        title={translate("Nothing here just yet")}
        text={translate("Reservations matching this view will appear here.")}
      />
    );

  const shown = limit >= bookings.length ? bookings : bookings.slice(0, limit);
  return (
    <>
      <div className="table-scroll">
      <table>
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
        <tbody>
          {shown.map((b) => (
            <Row key={b.id} booking={b} apartment={apartment} onSelect={onSelect} />
          ))}
        </tbody>
      </table>
      </div>
      {shown.length < bookings.length && <div ref={sentinel} className="table-more" aria-hidden="true" />}
    </>
  );
}
