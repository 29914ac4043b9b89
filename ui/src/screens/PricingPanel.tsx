// The Pricing screen: the default advance percentage and the pricing periods
// with each apartment's nightly rate, as the core keeps them. It fetches its
// own data; its texts are held here in both languages.
import { useEffect, useState } from "react";
import { invoke } from "../bridge";
import { errorText } from "../dataClient";
import { formatMoney } from "../format";
import { useLanguage } from "../i18n";
import type { Apartment, Prices, Saved } from "../types";

export interface PricingPanelProps {
  apartments: Saved<Apartment>[];
}

export function PricingPanel({ apartments }: PricingPanelProps) {
  const hr = useLanguage() === "hr";
  const t = (en: string, hrText: string) => (hr ? hrText : en);
  const [prices, setPrices] = useState<Prices | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    let live = true;
    invoke<Prices>("pricing_load").then(
      (p) => live && setPrices(p),
      (failure) => live && setError(errorText(failure)),
    );
    return () => {
      live = false;
    };
  }, []);

  if (error)
    return (
      <section className="panel pricing-panel">
        <div className="form-error" role="alert">
          {error}
        </div>
      </section>
    );
  if (!prices) return <p className="quiet-empty">…</p>;

  const rate = (apartmentId: number, periodId: number) =>
    prices.rates.find((r) => r.apartmentId === apartmentId && r.periodId === periodId);

  return (
    <section className="panel pricing-panel">
      <div className="panel-toolbar">
        <p className="subtle">
          {t(
            "Periods repeat each year. Start and end days are inclusive; checkout is not charged. A blank rate means the period is not assigned to that apartment.",
            "Razdoblja se ponavljaju svake godine. Početni i završni dan su uključeni. Noć odlaska se ne naplaćuje. Prazna cijena znači da razdoblje nije dodijeljeno apartmanu.",
          )}
        </p>
        <span className="pill green">
          {t("Default advance payment (%)", "Zadani predujam (%)")}: {(prices.advance_percent_bps / 100).toFixed(2)}
        </span>
      </div>
      {prices.periods.length === 0 ? (
        <p className="quiet-empty">{t("Add a period such as June or Top season.", "Dodajte razdoblje, npr. Lipanj ili Glavna sezona.")}</p>
      ) : (
        <div className="table-scroll">
          <table>
            <thead>
              <tr>
                <th>{t("Period", "Razdoblje")}</th>
                <th>{t("Dates", "Datumi")}</th>
                {apartments.map((a) => (
                  <th key={a.id}>{a.archived ? `${a.name} (archived)` : a.name}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {prices.periods.map((p) => (
                <tr key={p.id}>
                  <td>
                    <strong>{p.name}</strong>
                  </td>
                  <td>
                    {p.startDay} – {p.endDay}
                  </td>
                  {apartments.map((a) => {
                    const r = rate(a.id, p.id);
                    return <td key={a.id}>{r ? formatMoney(r.cents) : "—"}</td>;
                  })}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
