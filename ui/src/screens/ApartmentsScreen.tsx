// The Apartments screen: one card per apartment, archived ones included.
import { Building2, Users } from "lucide-react";
import { EmptyState } from "../components/EmptyState";
import { translate } from "../i18n";
import type { Apartment, Saved, Snapshot } from "../types";

export interface ApartmentsScreenProps {
  snapshot: Snapshot;
  onEdit: (apartment: Saved<Apartment>) => void;
  onAdd: () => void;
}

export function ApartmentsScreen({ snapshot, onEdit, onAdd }: ApartmentsScreenProps) {
  if (snapshot.apartments.length === 0)
    return (
      <section className="panel">
        <EmptyState
          icon={<Building2 size={30} />}
          title={translate("Make yourself at home")}
          text={translate("Add your apartments to start managing reservations.")}
          action={
            <button type="button" className="button primary" onClick={onAdd}>
              {translate("Add your first apartment")}
            </button>
          }
        />
      </section>
    );

  const active = new Map<number, number>();
  for (const b of snapshot.bookings) if (!b.cancelled) active.set(b.apartmentId, (active.get(b.apartmentId) ?? 0) + 1);

  return (
    <div className="apartment-grid">
      {snapshot.apartments.map((a) => (
        <article key={a.id} className={a.archived ? "panel apartment-card archived" : "panel apartment-card"}>
          <div className="apartment-card-top">
            <span className={`apartment-icon ${a.color}`}>
              <Building2 size={25} />
            </span>
            <span className={a.archived ? "pill" : "pill green"}>{translate(a.archived ? "Archived" : "Active")}</span>
          </div>
          <h2>{a.name}</h2>
          <p className="apartment-capacity">
            <Users size={15} />
            {a.adults} {translate("adults")} · {a.children} {translate("children")}
          </p>
          <div className="apartment-card-bottom">
            <span className="subtle">
              {active.get(a.id) ?? 0} {translate("reservations")}
            </span>
            <button type="button" className="button small" onClick={() => onEdit(a)}>
              {translate("Edit apartment")}
            </button>
          </div>
        </article>
      ))}
    </div>
  );
}
