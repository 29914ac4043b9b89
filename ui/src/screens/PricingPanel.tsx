// The Pricing screen: the default advance percentage, the pricing periods with
// each apartment's nightly rate, and an editor for one period with all its
// rates. It fetches its own pricing and reloads it after every change, so the
// table always shows what the core stored. Its texts are held here in both
// languages.
import { useCallback, useEffect, useId, useRef, useState, type FormEvent } from "react";
import { commandClient } from "../commandClient";
import { formatAmount, formatMoney, parseAmount } from "../format";
import { useLanguage } from "../i18n";
import type { Apartment, Period, Prices, Rate, Saved } from "../types";

export interface PricingPanelProps {
  apartments: Saved<Apartment>[];
}

const texts = {
  en: {
    intro:
      "Periods repeat each year. Start and end days are inclusive; checkout is not charged. A blank rate means the period is not assigned to that apartment.",
    advance: "Default advance payment (%)",
    saveAdvance: "Save advance percentage",
    advanceNote: "Applied when calculating new prices. Existing reservations keep their saved percentage and amount.",
    newPeriod: "New pricing period",
    name: "Period name",
    from: "From (month-day)",
    through: "Through (month-day)",
    perNight: "EUR / night",
    notAssigned: "Not assigned",
    save: "Save prices",
    cancel: "Cancel",
    period: "Period",
    dates: "Dates",
    actions: "Actions",
    edit: "Edit",
    remove: "Delete",
    hint: "Add a period such as June or Top season.",
    confirmDelete: "Delete this period and its rates? Saved reservation prices remain unchanged.",
  },
  hr: {
    intro:
      "Razdoblja se ponavljaju svake godine. Početni i završni dan su uključeni. Noć odlaska se ne naplaćuje. Prazna cijena znači da razdoblje nije dodijeljeno apartmanu.",
    advance: "Zadani predujam (%)",
    saveAdvance: "Spremi predujam",
    advanceNote: "Primjenjuje se pri izračunu novih cijena. Postojeće rezervacije zadržavaju spremljeni postotak i iznos.",
    newPeriod: "Novo razdoblje",
    name: "Naziv razdoblja",
    from: "Od (mjesec-dan)",
    through: "Do (mjesec-dan)",
    perNight: "EUR / noć",
    notAssigned: "Nije dodijeljeno",
    save: "Spremi cijene",
    cancel: "Odustani",
    period: "Razdoblje",
    dates: "Datumi",
    actions: "Radnje",
    edit: "Uredi",
    remove: "Izbriši",
    hint: "Dodajte razdoblje, npr. Lipanj ili Glavna sezona.",
    confirmDelete: "Izbrisati razdoblje i cjenik? Spremljene cijene rezervacija ostaju nepromijenjene.",
  },
};

export const NEW_PERIOD: Period = { id: null, name: "", startDay: "06-01", endDay: "06-30" };

/** The advance percentage as the input shows it: 3000 → "30", 1250 → "12.5". */
export function advanceText(bps: number): string {
  return String(bps / 100);
}

/** The basis points sent for an advance typed in percent: 12.34 → 1234. */
export function advanceBps(text: string): number {
  return Math.round(Number(text) * 100);
}

/** Each apartment's rate input for a period: its stored rate as "120.00", or
 *  blank. A new period (no id) has only blank inputs. */
export function rateInputs(apartments: Apartment[], rates: Rate[], period: Period): Record<number, string> {
  const inputs: Record<number, string> = {};
  for (const a of apartments) {
    if (a.id == null) continue;
    const rate = period.id == null ? undefined : rates.find((r) => r.periodId === period.id && r.apartmentId === a.id);
    inputs[a.id] = rate ? formatAmount(rate.cents) : "";
  }
  return inputs;
}

/** parseAmount's refusal of one rate input, naming the apartment whose input
 *  it is; its text is parseAmount's message unchanged. */
export class RateInputError extends Error {
  constructor(
    message: string,
    readonly apartmentId: number,
  ) {
    super(message);
  }
}

/** The rates sent with a period: one for each apartment whose input is not
 *  blank, in apartment order. Throws a RateInputError for the first input
 *  that does not read as an amount. */
export function ratesToSave(apartments: Apartment[], inputs: Record<number, string>, period: Period): Rate[] {
  const rates: Rate[] = [];
  for (const a of apartments) {
    if (a.id == null) continue;
    const text = inputs[a.id] ?? "";
    if (text.trim() === "") continue;
    let cents: number;
    try {
      cents = parseAmount(text);
    } catch (failure) {
      throw new RateInputError(failure instanceof Error ? failure.message : String(failure), a.id);
    }
    rates.push({ apartmentId: a.id, periodId: period.id ?? 0, cents });
  }
  return rates;
}

/** How a failure reads on the screen: a core message as it came, a failure
 *  of the page itself (an amount that does not read) as "Error: …". */
const failureText = (failure: unknown): string => String(failure);

export function PricingPanel({ apartments }: PricingPanelProps) {
  const t = texts[useLanguage() === "hr" ? "hr" : "en"];
  const [prices, setPrices] = useState<Prices>({ advance_percent_bps: 3000, periods: [], rates: [] });
  const [advance, setAdvance] = useState("30");
  const [period, setPeriod] = useState<Period | null>(null);
  const [inputs, setInputs] = useState<Record<number, string>>({});
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  // The apartment whose rate input refused the last save: the input is
  // marked, and brought into view and focused once the form is enabled again.
  const [invalidRate, setInvalidRate] = useState<number | null>(null);
  const revealPending = useRef(false);
  const messageId = useId();
  const rateFields = useRef(new Map<number, HTMLInputElement>());
  const mounted = useRef(true);

  const reload = useCallback(async () => {
    const answer = await commandClient.pricingLoad();
    if (!mounted.current) return;
    setPrices(answer);
    setAdvance(advanceText(answer.advance_percent_bps));
  }, []);

  useEffect(() => {
    mounted.current = true;
    reload().catch((failure) => mounted.current && setMessage(failureText(failure)));
    return () => {
      mounted.current = false;
    };
  }, [reload]);

  useEffect(() => {
    if (busy || invalidRate === null || !revealPending.current) return;
    revealPending.current = false;
    const field = rateFields.current.get(invalidRate);
    field?.scrollIntoView?.({ block: "center" });
    field?.focus({ preventScroll: true });
  }, [busy, invalidRate]);

  /** Runs one change with the screen busy; its failure becomes the message. */
  async function change(clearMessage: boolean, work: () => Promise<void>) {
    setBusy(true);
    if (clearMessage) {
      setMessage("");
      setInvalidRate(null);
    }
    try {
      await work();
    } catch (failure) {
      if (!mounted.current) return;
      setMessage(failureText(failure));
      if (failure instanceof RateInputError) {
        revealPending.current = true;
        setInvalidRate(failure.apartmentId);
      }
    } finally {
      if (mounted.current) setBusy(false);
    }
  }

  function openEditor(p: Period) {
    setPeriod({ ...p });
    setInputs(rateInputs(apartments, prices.rates, p));
    setMessage("");
    setInvalidRate(null);
  }

  /** Closes the editor without saving; the refusal of its last save goes
   *  with it. */
  function closeEditor() {
    setPeriod(null);
    setMessage("");
    setInvalidRate(null);
  }

  function saveAdvance(e: FormEvent) {
    e.preventDefault();
    void change(true, async () => {
      await commandClient.advanceSave({ percentBps: advanceBps(advance) });
      await reload();
    });
  }

  function savePeriod(e: FormEvent) {
    e.preventDefault();
    if (!period) return;
    void change(true, async () => {
      const rates = ratesToSave(apartments, inputs, period);
      await commandClient.pricingSave({ period, rates });
      await reload();
      if (mounted.current) setPeriod(null);
    });
  }

  function remove(p: Saved<Period>) {
    if (!window.confirm(t.confirmDelete)) return;
    void change(false, async () => {
      await commandClient.pricingDelete({ id: p.id });
      await reload();
    });
  }

  const rateOf = (apartmentId: number, periodId: number) =>
    prices.rates.find((r) => r.apartmentId === apartmentId && r.periodId === periodId);

  return (
    <section className="panel pricing-panel">
      <p className="subtle pricing-intro">{t.intro}</p>
      <form className="advance-form" onSubmit={saveAdvance}>
        <label>
          {t.advance}
          <input type="number" min={0} max={100} step={0.01} required value={advance} onChange={(e) => setAdvance(e.target.value)} />
        </label>
        <button type="submit" className="button" disabled={busy}>
          {t.saveAdvance}
        </button>
        <p className="subtle">{t.advanceNote}</p>
      </form>
      <button type="button" className="button primary" disabled={busy} onClick={() => openEditor(NEW_PERIOD)}>
        {t.newPeriod}
      </button>
      {message && (
        <p id={messageId} className="form-error" role="alert">
          {message}
        </p>
      )}
      {period && (
        <form className="period-form" onSubmit={savePeriod}>
          <fieldset className="form-body" disabled={busy}>
            <label>
              {t.name}
              <input required maxLength={100} value={period.name} onChange={(e) => setPeriod({ ...period, name: e.target.value })} />
            </label>
            <div className="form-row">
              <label>
                {t.from}
                <input
                  required
                  pattern="[0-9]{2}-[0-9]{2}"
                  placeholder="MM-DD"
                  value={period.startDay}
                  onChange={(e) => setPeriod({ ...period, startDay: e.target.value })}
                />
              </label>
              <label>
                {t.through}
                <input
                  required
                  pattern="[0-9]{2}-[0-9]{2}"
                  placeholder="MM-DD"
                  value={period.endDay}
                  onChange={(e) => setPeriod({ ...period, endDay: e.target.value })}
                />
              </label>
            </div>
            {apartments.map((a) => (
              <label key={a.id}>
                {a.name} — {t.perNight}
                {a.archived ? " (archived)" : ""}
                <input
                  ref={(field) => {
                    if (field) rateFields.current.set(a.id, field);
                    else rateFields.current.delete(a.id);
                  }}
                  inputMode="decimal"
                  placeholder={t.notAssigned}
                  aria-invalid={invalidRate === a.id ? true : undefined}
                  aria-describedby={invalidRate === a.id ? messageId : undefined}
                  value={inputs[a.id] ?? ""}
                  onChange={(e) => setInputs({ ...inputs, [a.id]: e.target.value })}
                />
              </label>
            ))}
            <div className="actions">
              <button type="submit" className="button primary">
                {t.save}
              </button>
              <button type="button" className="button" onClick={closeEditor}>
                {t.cancel}
              </button>
            </div>
          </fieldset>
        </form>
      )}
      <div className="table-scroll">
        <table>
          <thead>
            <tr>
              <th>{t.period}</th>
              <th>{t.dates}</th>
              {apartments.map((a) => (
                <th key={a.id}>{a.name}</th>
              ))}
              <th>{t.actions}</th>
            </tr>
          </thead>
          <tbody>
            {prices.periods.map((p) => (
              <tr key={p.id}>
                <td>{p.name}</td>
                <td>
                  {p.startDay} – {p.endDay}
                </td>
                {apartments.map((a) => {
                  const rate = rateOf(a.id, p.id);
                  return <td key={a.id}>{rate ? formatMoney(rate.cents) : "—"}</td>;
                })}
                <td>
                  <button type="button" className="button small" disabled={busy} onClick={() => openEditor(p)}>
                    {t.edit}
                  </button>{" "}
                  <button type="button" className="button small" disabled={busy} onClick={() => remove(p)}>
                    {t.remove}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {prices.periods.length === 0 && <p className="quiet-empty">{t.hint}</p>}
    </section>
  );
}
