import type { ReactNode } from "react";
import { translate } from "../i18n";

export interface StatCardProps {
  label: string;
  value: ReactNode;
  detail: string;
  icon: ReactNode;
}

/** One figure with its label and a line of detail. */
export function StatCard({ label, value, detail, icon }: StatCardProps) {
  return (
    <section className="stat">
      <div className="stat-top">
        <span className="tiny-label">{translate(label)}</span>
        {icon}
      </div>
      <strong className="stat-value">{value}</strong>
      <p>{translate(detail)}</p>
    </section>
  );
}
