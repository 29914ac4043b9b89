// The "Backup & Restore" screen: a manual ZIP backup, the automatic-backup
// folder with its state, and a restore from an extracted backup folder. All
// the work is done by the core's backup commands; the screen shows their
// answers and failures unchanged: a success in the notice look, a refusal or
// failure in the error look. Its texts are held here in both languages.
import { useState } from "react";
import { invoke } from "../bridge";
import { errorText } from "../dataClient";
import { useLanguage } from "../i18n";
import type { AutoBackup } from "../backup/autoBackup";

export interface BackupPanelProps {
  /** Reloads the data snapshot after a restore; rejects when it fails. */
  onRestore: () => Promise<void>;
  autoBackup: AutoBackup;
}

const texts = {
  en: {
    heading: "Back up all your data",
    intro:
      "Save pricing periods, apartment rates, saved reservation prices, apartments, reservations, payments, document settings, issued PDFs and voucher history in one ZIP containing CSV files.",
    save: "Save ZIP backup",
    autoHeading: "Automatic backup",
    autoIntro:
      "Choose a folder synced by Google Drive or another service. A backup is saved once a day while Tidewell is open; a missed backup runs next time it opens. Your sync app uploads the file to the cloud.",
    autoNote: "Saving to the folder does not confirm cloud upload. Older backups remain until you delete them.",
    folder: "Folder: ",
    last: "Last saved backup: ",
    failed: "Automatic backup failed: ",
    choose: "Choose folder",
    now: "Back up now",
    off: "Turn off",
    saving: "Saving backup…",
    restoreHeading: "Restore from a folder",
    restoreIntro:
      "Extract the ZIP and select the folder containing manifest.json and all CSV files. Keep them unchanged. Restore replaces all current data; it does not merge reservations. The app validates the backup and automatically saves your existing data before replacing it.",
    restore: "Select restore folder",
    privacy:
      "The backup contains personal data: store it securely, preferably with a copy on another device. The external TidewellData folder and language preference are not included.",
    working: "Working…",
    saved: "Backup saved: ",
    restored: "Data restored. Safety backup of previous data: ",
  },
  hr: {
    heading: "Sigurnosna kopija svih podataka",
    intro:
      "Spremite razdoblja i cijene apartmana, spremljene cijene rezervacija, apartmane, rezervacije, uplate, postavke dokumenata, izdane PDF-ove i povijest vaučera u jedan ZIP s CSV datotekama.",
    save: "Spremi ZIP kopiju",
    autoHeading: "Automatska sigurnosna kopija",
    autoIntro:
      "Odaberite mapu koju sinkronizira Google Drive ili druga usluga. Kopija se sprema jednom dnevno dok je aplikacija otvorena; propuštena kopija sprema se pri sljedećem pokretanju. Prijenos u oblak obavlja aplikacija za sinkronizaciju.",
    autoNote: "Odabir mape ne potvrđuje prijenos u oblak. Stare kopije ostaju u mapi dok ih sami ne izbrišete.",
    folder: "Mapa: ",
    last: "Zadnja spremljena kopija: ",
    failed: "Automatsko spremanje nije uspjelo: ",
    choose: "Odaberi mapu",
    now: "Spremi sada",
    off: "Isključi",
    saving: "Spremanje kopije…",
    restoreHeading: "Vrati podatke iz mape",
    restoreIntro:
      "Raspakirajte ZIP i odaberite mapu koja sadrži manifest.json i sve CSV datoteke. Nemojte ih uređivati. Vraćanje zamjenjuje sve trenutačne podatke; ne spaja rezervacije. Aplikacija provjerava kopiju i prije zamjene automatski sprema postojeće podatke.",
    restore: "Odaberi mapu za vraćanje",
    privacy:
      "Kopija sadrži osobne podatke: čuvajte je na sigurnom mjestu, po mogućnosti i na drugom uređaju. Vanjska mapa TidewellData i postavka jezika nisu uključene.",
    working: "Obrada…",
    saved: "Kopija spremljena: ",
    restored: "Podaci su vraćeni. Sigurnosna kopija prethodnih podataka: ",
  },
};

const breakAnywhere = { overflowWrap: "anywhere" as const };

/** The message line: the text, and whether it tells of a failure. */
interface Message {
  text: string;
  failed: boolean;
}

const NO_MESSAGE: Message = { text: "", failed: false };

export function BackupPanel({ onRestore, autoBackup }: BackupPanelProps) {
  const t = useLanguage() === "hr" ? texts.hr : texts.en;
  const [working, setWorking] = useState(false);
  const [message, setMessage] = useState<Message>(NO_MESSAGE);
  const { settings, busy } = autoBackup;

  async function act(kind: "export" | "restore") {
    setWorking(true);
    setMessage(NO_MESSAGE);
    try {
      const path = await invoke<string | null>(kind === "restore" ? "backup_restore" : "backup_export");
      if (path) {
        if (kind === "restore") await onRestore();
        setMessage({ text: (kind === "restore" ? t.restored : t.saved) + path, failed: false });
      }
    } catch (failure) {
      setMessage({ text: errorText(failure), failed: true });
    } finally {
      setWorking(false);
    }
  }

  return (
    <section className="panel backup-panel" style={{ padding: 28, maxWidth: 900 }} aria-busy={working}>
      <h2>{t.heading}</h2>
      <p className="subtle">{t.intro}</p>
      <button type="button" className="button primary" disabled={working} onClick={() => void act("export")}>
        {t.save}
      </button>

      <h2 style={{ marginTop: 32 }}>{t.autoHeading}</h2>
      <p className="subtle">{t.autoIntro}</p>
      <p className="subtle">{t.autoNote}</p>
      {settings.folder && (
        <p className="backup-state" style={breakAnywhere}>
          {t.folder}
          {settings.folder}
        </p>
      )}
      {settings.lastSuccess > 0 && (
        <p className="backup-state">
          {t.last}
          {new Date(settings.lastSuccess).toLocaleString()}
        </p>
      )}
      {settings.error && (
        <p className="form-error" role="alert" style={breakAnywhere}>
          {t.failed}
          {settings.error}
        </p>
      )}
      <div className="backup-actions">
        <button type="button" className="button" disabled={busy} onClick={() => void autoBackup.choose()}>
          {t.choose}
        </button>
        {settings.folder && (
          <>
            {" "}
            <button type="button" className="button" disabled={busy} onClick={() => void autoBackup.run(true)}>
              {t.now}
            </button>{" "}
            <button type="button" className="button" disabled={busy} onClick={autoBackup.disable}>
              {t.off}
            </button>
          </>
        )}
      </div>
      {busy && (
        <p className="document-status" role="status">
          {t.saving}
        </p>
      )}

      <h2 style={{ marginTop: 32 }}>{t.restoreHeading}</h2>
      <p className="subtle">{t.restoreIntro}</p>
      <button type="button" className="button" disabled={working} onClick={() => void act("restore")}>
        {t.restore}
      </button>
      <p className="subtle" style={{ marginTop: 24 }}>
        {t.privacy}
      </p>
      {working && (
        <p className="document-status" role="status">
          {t.working}
        </p>
      )}
      {message.text && (
        <p className={message.failed ? "form-error" : "document-status"} role="status" style={breakAnywhere}>
          {message.text}
        </p>
      )}
    </section>
  );
}
