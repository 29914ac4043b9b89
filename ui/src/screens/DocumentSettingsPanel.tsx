// The Documents screen: the one set of owner details, notes, payment terms,
// second language and signature that every voucher and invoice copies. It
// loads the settings each time it is shown and stores the whole object on
// save; unsaved edits go when the screen is left.
//
// Save stays disabled until a load has succeeded, so that a failed load can
// never overwrite the stored settings with an empty form.
import { useEffect, useRef, useState, type ChangeEvent, type FormEvent } from "react";
import { commandClient } from "../commandClient";
import { errorText } from "../dataClient";
import {
  dataUrl,
  documentFields,
  normaliseTemplate,
  settingText,
  signatureType,
  SIGNATURE_LIMIT,
  type DocumentSettings,
} from "../documents/settings";
import { translate, useLanguage } from "../i18n";

/** Decodes an image from a data URL (the policy admits data: images and no
 *  blob: addresses); rejects when it is none. The image is released at once. */
async function decodes(url: string): Promise<void> {
  const image = new Image();
  image.src = url;
  await image.decode();
  image.removeAttribute("src");
}

export function DocumentSettingsPanel() {
  const hr = useLanguage() === "hr";
  const pick = (en: string, croatian: string) => (hr ? croatian : en);
  const [settings, setSettings] = useState<DocumentSettings>({});
  const [loaded, setLoaded] = useState(false);
  const [status, setStatus] = useState("");
  const [saving, setSaving] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    (async () => {
      try {
        const text = await commandClient.templateLoad();
        const value = normaliseTemplate(JSON.parse(text));
        if (!mounted.current) return;
        setSettings(value);
        setLoaded(true);
      } catch (failure) {
        if (mounted.current) setStatus(errorText(failure));
      }
    })();
    return () => {
      mounted.current = false;
    };
  }, []);

  const text = (key: string) => settingText(settings, key);
  const edit = (key: string, value: string) => setSettings((s) => ({ ...s, [key]: value }));

  async function chooseSignature(e: ChangeEvent<HTMLInputElement>) {
    const file = e.target.files?.[0];
    e.target.value = "";
    if (!file) return;
    if (file.size > SIGNATURE_LIMIT) {
      setStatus(pick("Maximum image size is 2 MB.", "Najveća veličina slike je 2 MB."));
      return;
    }
    const invalid = pick("Invalid image.", "Neispravna slika.");
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const type = signatureType(file.type, bytes);
      if (!type) throw new Error("not a PNG or JPEG of its own type");
      const url = dataUrl(type, bytes);
      await decodes(url);
      if (mounted.current) edit("signature", url);
    } catch {
      if (mounted.current) setStatus(invalid);
    }
  }

  async function save(e: FormEvent) {
    e.preventDefault();
    if (!loaded) return;
    setSaving(true);
    try {
      await commandClient.templateSave({ value: JSON.stringify(settings) });
      if (mounted.current) setStatus("Saved / Spremljeno");
    } catch (failure) {
      if (mounted.current) setStatus(errorText(failure));
    } finally {
      if (mounted.current) setSaving(false);
    }
  }

  const signature = text("signature");
  const croatian = text("additionalLanguage") === "hr";
  const area = (key: string, en: string, croatianLabel: string) => (
    <label>
      {pick(en, croatianLabel)}
      <textarea rows={4} maxLength={10000} value={text(key)} onChange={(e) => edit(key, e.target.value)} />
    </label>
  );

  return (
    <section className="panel document-settings">
      <div className="panel-toolbar">
        <h2>{pick("Voucher setup", "Postavke potvrde rezervacije")}</h2>
      </div>
      <form className="form-body" onSubmit={save}>
        <p className="subtle">
          {pick("One shared setup for vouchers and invoices.", "Zajedničke postavke za potvrde rezervacija i račune.")}
        </p>
        <label>
          {pick(
            "Additional document language (English is always included)",
            "Dodatni jezik dokumenta (engleski je uvijek uključen)",
          )}
          <select value={text("additionalLanguage")} onChange={(e) => edit("additionalLanguage", e.target.value)}>
            <option value="">English only / Samo engleski</option>
            <option value="hr">Hrvatski</option>
          </select>
        </label>
        <div className="form-row">
          {documentFields.map((key) => (
            <label key={key}>
              {translate(key)}
              <input maxLength={500} value={text(key)} onChange={(e) => edit(key, e.target.value)} />
            </label>
          ))}
        </div>
        <div className="form-section-title">
          <span>{pick("Notes and payment terms", "Napomene i uvjeti plaćanja")}</span>
        </div>
        {area("English note", "Note in English", "Napomena na engleskom")}
        {croatian && area("Croatian note", "Note in Croatian", "Napomena na hrvatskom")}
        {area("English payment terms", "Payment terms in English", "Uvjeti plaćanja na engleskom")}
        {croatian && area("Croatian payment terms", "Payment terms in Croatian", "Uvjeti plaćanja na hrvatskom")}
        <p className="subtle">
          {pick(
            "Payment-term variables are replaced for each reservation:",
            "Varijable uvjeta plaćanja popunjavaju se za svaku rezervaciju:",
          )}{" "}
          <code>{"{{advanceAmount}}, {{advanceDueDate}}, {{remainingBalance}}"}</code>
        </p>
        <label>
          {pick("Signature image (PNG or JPEG)", "Slika potpisa (PNG ili JPEG)")}
          <input type="file" accept="image/png,image/jpeg" onChange={chooseSignature} />
        </label>
        {signature && (
          <div className="signature-preview">
            <img src={signature} alt="Signature" />
            <button type="button" className="button small" onClick={() => edit("signature", "")}>
              {pick("Remove signature", "Ukloni potpis")}
            </button>
          </div>
        )}
        <div className="actions">
          <button type="submit" className="button primary" disabled={!loaded || saving}>
            Save template / Spremi predložak
          </button>
        </div>
        <p className="document-status" role="status">
          {status}
        </p>
      </form>
    </section>
  );
}
