// The Calendar screen: the month's figures, the month grid and the next
// arrivals. Reservations whose dates cannot be read are left out of all
// three, and a note under the grid says how many.
import { useMemo } from "react";
import { ArrowDownLeft, ArrowUpRight, Building2, CalendarDays, ChevronLeft, ChevronRight, DoorOpen, Plus } from "lucide-react";
import { EmptyState } from "../components/EmptyState";
import { StatCard } from "../components/StatCard";
import { formatMoney, formatMonthTitle, formatShortDate, nightsBetween, outstandingCents, shiftMonth, todayIso } from "../format";
import { monthStays, nextArrivals, initials, unreadableStays, type Lookup } from "../derive";
import { translate } from "../i18n";
import type { Booking, Saved, Snapshot } from "../types";
import { CalendarGrid } from "./CalendarGrid";

export const FIRST_MONTH = "1900-01-01";
export const LAST_MONTH = "2199-12-01";

export interface CalendarScreenProps {
  snapshot: Snapshot;
  month: string;
  onMonth: (month: string) => void;
  activeApartments: number;
  apartment: Lookup;
  onSelect: (booking: Saved<Booking>) => void;
  onCreate: (apartmentId: number, date: string) => void;
  onAddApartment: () => void;
  onViewAll: () => void;
}

export function CalendarScreen(props: CalendarScreenProps) {
  const { snapshot, month, onMonth, activeApartments, apartment, onSelect, onCreate } = props;
  const next = shiftMonth(month, 1);
  const stays = monthStays(snapshot.bookings, month, next);
  let nights = 0;
  let value = 0;
  let outstanding = 0;
  for (const s of stays) {
    nights += s.overlap.length;
    value += s.booking.totalCents;
    outstanding += outstandingCents(s.booking);
  }
  const arrivals = nextArrivals(snapshot.bookings);
  const unreadable = useMemo(() => unreadableStays(snapshot.bookings), [snapshot.bookings]);

  return (
    <>
      <div className="stats-grid">
        <StatCard label="RESERVATIONS" value={stays.length} detail="Stays touching this month" icon={<CalendarDays size={19} />} />
        <StatCard label="BOOKED NIGHTS" value={nights} detail="Across your apartments" icon={<DoorOpen size={19} />} />
        <StatCard label="BOOKING VALUE" value={formatMoney(value)} detail="Full value of these stays" icon={<ArrowUpRight size={19} />} />
        <StatCard label="OUTSTANDING" value={formatMoney(outstanding)} detail="Still due on these stays" icon={<ArrowDownLeft size={19} />} />
      </div>

      <section className="panel calendar-panel">
        <div className="panel-toolbar">
          <div className="month-controls">
            <h2 className="month-title">{formatMonthTitle(month)}</h2>
            <div className="month-nav">
              <button
                type="button"
                className="button small icon-only"
                aria-label={translate("Previous month")}
                title={translate("Previous month")}
                disabled={month <= FIRST_MONTH}
                onClick={() => onMonth(shiftMonth(month, -1))}
              >
                <ChevronLeft size={17} />
              </button>
              <button
                type="button"
                className="button small icon-only"
                aria-label={translate("Next month")}
                title={translate("Next month")}
                disabled={month >= LAST_MONTH}
                onClick={() => onMonth(shiftMonth(month, 1))}
              >
                <ChevronRight size={17} />
              </button>
            </div>
            <button type="button" className="button small" onClick={() => onMonth(`${todayIso().slice(0, 7)}-01`)}>
              {translate("Today")}
            </button>
          </div>
          <span className="subtle">
            {activeApartments} active {activeApartments === 1 ? "apartment" : "apartments"}
          </span>
        </div>
        {snapshot.apartments.length > 0 ? (
          <CalendarGrid apartments={snapshot.apartments} bookings={snapshot.bookings} month={month} onSelect={onSelect} onCreate={onCreate} />
        ) : (
          <EmptyState
            icon={<Building2 size={30} />}
            title={translate("Your first apartment starts here")}
            text={translate("Add a space, then make room for your first reservation.")}
            action={
              <button type="button" className="button primary" onClick={props.onAddApartment}>
                <Plus size={16} />
                {translate("Add your first apartment")}
              </button>
            }
          />
        )}
        {unreadable > 0 && (
          <p className="calendar-unreadable" role="note">
            {translate("Reservations not drawn because their dates cannot be read:")} {unreadable}
          </p>
        )}
        <footer className="calendar-footer">
          <div className="legend">
            <span className="legend-item">
              <span className="legend-block" />
              {translate("Reservation")}
            </span>
            <span className="legend-item">
              <span className="legend-dot" />
              {translate("Today")}
            </span>
          </div>
          <span className="calendar-note">{translate("Departure day is available for the next guest")}</span>
        </footer>
      </section>

      <section className="panel arrivals-panel">
        <div className="panel-toolbar">
          <div className="toolbar-title">
            <h2>{translate("Next arrivals")}</h2>
            <span className="tiny-label looking-ahead">{translate("LOOKING AHEAD")}</span>
          </div>
          <button type="button" className="text-button" onClick={props.onViewAll}>
            {translate("View all reservations")}
            <ArrowUpRight size={15} />
          </button>
        </div>
        {arrivals.length > 0 ? (
          <div className="arrival-grid">
            {arrivals.map((b) => {
              const apt = apartment(b.apartmentId);
              return (
                <button key={b.id} type="button" className="arrival-card" onClick={() => onSelect(b)}>
                  <span className={`initials ${apt?.color ?? ""}`}>{initials(b.guest)}</span>
                  <span className="arrival-text">
                    <strong>{b.guest}</strong>
                    <span>
                      {apt?.name ?? ""} · {nightsBetween(b.arrival, b.departure)} {translate("nights")}
                    </span>
                  </span>
                  <span className="arrival-date">{formatShortDate(b.arrival)}</span>
                  <ChevronRight size={15} className="arrival-chevron" />
                </button>
              );
            })}
          </div>
        ) : (
          <p className="quiet-empty">{translate("No upcoming arrivals yet. Your next guests will appear here.")}</p>
        )}
      </section>
    </>
  );
}
