// The apartment editor: name, capacity, default guest counts for new
// reservations, calendar colour and, for a saved apartment, the archive switch.
// Every rule beyond the inputs' own constraints is the core's; its refusal is
// shown word for word.
import { useState, type FormEvent } from "react";
import { Modal } from "../components/Modal";
import { dataClient, errorText } from "../dataClient";
import { translate } from "../i18n";
import { defaultGuests } from "../guests";
import type { Apartment } from "../types";
import { FormError } from "./FormError";

export interface ApartmentDialogProps {
  apartment: Apartment;
  onClose: () => void;
  /** Called after a successful save with the apartment as it was sent and
   *  the id the core answered. */
  onSaved: (sent: Apartment, id: number) => Promise<void> | void;
}

export const COLORS: { value: string; label: string }[] = [
  { value: "sage", label: "Sage green" },
  { value: "blue", label: "Coastal blue" },
  { value: "terracotta", label: "Terracotta" },
  { value: "lavender", label: "Lavender" },
];

const numberOf = (text: string) => (text === "" ? 0 : Number(text));

export type ApartmentControl = "name" | "adults" | "children" | "defaultAdults" | "defaultChildren" | "color" | "archived";

/** The working copy after one control changed. Number inputs give their text
 *  (empty reads as 0). Lowering a capacity pulls its default down with it;
 *  raising it never raises the default. */
export function applyControl(work: Apartment, control: ApartmentControl, value: string | boolean): Apartment {
  switch (control) {
    case "name":
    case "color":
      return { ...work, [control]: String(value) };
    case "archived":
      return { ...work, archived: value === true };
    case "adults": {
      const adults = numberOf(String(value));
      return { ...work, adults, defaultAdults: Math.min(adults, work.defaultAdults ?? 2) };
    }
    case "children": {
      const children = numberOf(String(value));
      return { ...work, children, defaultChildren: Math.min(children, work.defaultChildren ?? 0) };
    }
    case "defaultAdults":
    case "defaultChildren":
      return { ...work, [control]: numberOf(String(value)) };
  }
}

export function ApartmentDialog({ apartment, onClose, onSaved }: ApartmentDialogProps) {
  const [work, setWork] = useState<Apartment>(apartment);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const { adults: defaultAdults, children: defaultChildren } = defaultGuests(work);

  const set = (control: ApartmentControl, value: string | boolean) => setWork((w) => applyControl(w, control, value));

  async function submit(e: FormEvent) {
    e.preventDefault();
    setError("");
    setBusy(true);
    try {
      const id = await dataClient.saveApartment(work);
      await onSaved(work, id);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  return (
    <Modal title={translate(apartment.id != null ? "Edit apartment" : "Add an apartment")} onClose={onClose} busy={busy}>
      <form onSubmit={submit}>
        <fieldset className="form-body" disabled={busy}>
          <label>
            {translate("Apartment name")}
            <input
              required
              maxLength={100}
              placeholder="e.g. Sea View Apartment"
              value={work.name}
              onChange={(e) => set("name", e.target.value)}
            />
          </label>
          <div className="form-row">
            <label>
              {translate("Adult capacity")}
              <input
                type="number"
                min={1}
                max={100}
                required
                value={work.adults}
                onChange={(e) => set("adults", e.target.value)}
              />
            </label>
            <label>
              {translate("Children capacity")}
              <input
                type="number"
                min={0}
                max={100}
                required
                value={work.children}
                onChange={(e) => set("children", e.target.value)}
              />
            </label>
          </div>
          <div className="form-row">
            <label>
              {translate("Default adults")}
              <input
                type="number"
                min={1}
                max={work.adults}
                required
                value={defaultAdults}
                onChange={(e) => set("defaultAdults", e.target.value)}
              />
            </label>
            <label>
              {translate("Default children")}
              <input
                type="number"
                min={0}
                max={work.children}
                required
                value={defaultChildren}
                onChange={(e) => set("defaultChildren", e.target.value)}
              />
            </label>
          </div>
          <p className="subtle">{translate("Used for new reservations when guest counts are omitted.")}</p>
          <label>
            {translate("Calendar color")}
            <select value={work.color} onChange={(e) => set("color", e.target.value)}>
              {COLORS.map((c) => (
                <option key={c.value} value={c.value}>
                  {translate(c.label)}
                </option>
              ))}
            </select>
          </label>
          {apartment.id != null && (
            <label className="checkbox-label">
              <input type="checkbox" checked={work.archived} onChange={(e) => set("archived", e.target.checked)} />
              {translate("Archive apartment (keep reservation history)")}
            </label>
          )}
          {error && <FormError message={error} />}
        </fieldset>
        <footer className="modal-footer">
          <button type="button" className="button" disabled={busy} onClick={onClose}>
            {translate("Cancel")}
          </button>
          <button type="submit" className="button primary" disabled={busy}>
            {translate(busy ? "Saving…" : "Save apartment")}
          </button>
        </footer>
      </form>
    </Modal>
  );
}
