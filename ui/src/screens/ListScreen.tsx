// The Reservations and Payments screens: one filtered list, with the payment
// figures above it on Payments.
import { ArrowDownLeft, Check, CreditCard, Search } from "lucide-react";
import { StatCard } from "../components/StatCard";
import type { Filters, Lists, Lookup } from "../derive";
import { formatMoney, outstandingCents, receivedCents } from "../format";
import { translate } from "../i18n";
import type { Booking, Saved, Snapshot } from "../types";
import { ReservationTable } from "./ReservationTable";

export interface ListScreenProps {
  kind: "Reservations" | "Payments";
  snapshot: Snapshot;
  lists: Lists;
  years: string[];
  filters: Filters;
  onFilters: (filters: Filters) => void;
  showCancelled: boolean;
  onShowCancelled: (show: boolean) => void;
  apartment: Lookup;
  onSelect: (booking: Saved<Booking>) => void;
}

export function ListScreen(props: ListScreenProps) {
  const { kind, snapshot, lists, years, filters, onFilters } = props;
  const payments = kind === "Payments";
  let total = 0;
  let received = 0;
  let outstanding = 0;
  if (payments)
    for (const b of lists.matchingActive) {
      total += b.totalCents;
      received += receivedCents(b);
      outstanding += outstandingCents(b);
    }

  return (
    <>
      {payments && (
        <div className="stats-grid payment-stats">
          <StatCard label="TOTAL BOOKING VALUE" value={formatMoney(total)} detail="Active reservations matching filters" icon={<CreditCard size={19} />} />
          <StatCard label="RECEIVED" value={formatMoney(received)} detail="Portions marked as paid" icon={<Check size={19} />} />
          <StatCard label="OUTSTANDING" value={formatMoney(outstanding)} detail="Active reservations matching filters" icon={<ArrowDownLeft size={19} />} />
        </div>
      )}
      <section className="panel list-panel">
        <div className="panel-toolbar reservation-filters">
          <div className="list-filter">
            <select aria-label={translate("Arrival year")} value={filters.year} onChange={(e) => onFilters({ ...filters, year: e.target.value })}>
              <option value="all">{translate("All years")}</option>
              {years.map((y) => (
                <option key={y} value={y}>
                  {y}
                </option>
              ))}
            </select>
            <select aria-label={translate("Apartment")} value={filters.apartment} onChange={(e) => onFilters({ ...filters, apartment: e.target.value })}>
              <option value="all">{translate("All apartments")}</option>
              {snapshot.apartments.map((a) => (
                <option key={a.id} value={String(a.id)}>
                  {a.archived ? `${a.name} (${translate("Archived")})` : a.name}
                </option>
              ))}
            </select>
            <label className="search-field">
              <Search size={17} />
              <input
                type="search"
                aria-label={translate("Search reservations")}
                placeholder={translate("Search guest, apartment, or source…")}
                value={filters.search}
                onChange={(e) => onFilters({ ...filters, search: e.target.value })}
              />
            </label>
          </div>
          {payments ? (
            <span className="subtle">{translate("Reservations with a balance due")}</span>
          ) : (
            <label className="checkbox-label">
              <input type="checkbox" checked={props.showCancelled} onChange={(e) => props.onShowCancelled(e.target.checked)} />
              {translate("Show cancelled")}
            </label>
          )}
        </div>
        <ReservationTable bookings={payments ? lists.payments : lists.reservations} apartment={props.apartment} onSelect={props.onSelect} />
      </section>
    </>
  );
}
