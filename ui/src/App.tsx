// The frame of the interface: the sidebar with the navigation, the top bar
// with the language, the page heading, the current screen, the toast and the
// open dialog. It owns the one snapshot of the data and loads it at start,
// after every save, on "Try again" and whenever the window regains focus
// while no dialog is open. A saved record is put into the snapshot at once,
// as the core stores it, while the reload that follows the save runs.
import { Building2, CalendarDays, Check, CircleHelp, CreditCard, House, List, LockKeyhole, Plus, type LucideIcon } from "lucide-react";
import { startTransition, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useAutoBackup } from "./backup/autoBackup";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { Modal } from "./components/Modal";
import { dataClient, errorText } from "./dataClient";
import { apartmentLookup, filteredLists, matcher, searchIndex, yearList, type Filters, type Lists } from "./derive";
import { newBooking, todayIso } from "./format";
import { defaultGuests } from "./guests";
import { setLanguage, translate, useLanguage, type Language } from "./i18n";
import { AboutDialog } from "./screens/AboutDialog";
import { ApartmentDialog } from "./screens/ApartmentDialog";
import { ApartmentsScreen } from "./screens/ApartmentsScreen";
import { BackupPanel } from "./screens/BackupPanel";
import { CalendarScreen } from "./screens/CalendarScreen";
import { DocumentSettingsPanel } from "./screens/DocumentSettingsPanel";
import { ListScreen } from "./screens/ListScreen";
import { PricingPanel } from "./screens/PricingPanel";
import { ReservationDialog } from "./screens/ReservationDialog";
import { storedApartment, storedBooking, withApartment, withBooking } from "./savedRecords";
import type { Apartment, Booking, Saved, Snapshot } from "./types";

export const VERSION = __TIDEWELL_VERSION__;
export const TOAST_MS = 5000;
export const REFRESH_FAILED = "Saved, but could not refresh the screen.";

export type ScreenName = "Calendar" | "Reservations" | "Apartments" | "Payments" | "Documents" | "Pricing" | "Backup & Restore";

export const screens: { name: ScreenName; icon: LucideIcon }[] = [
  { name: "Calendar", icon: CalendarDays },
  { name: "Reservations", icon: List },
  { name: "Apartments", icon: Building2 },
  { name: "Payments", icon: CreditCard },
  { name: "Documents", icon: CreditCard },
  { name: "Pricing", icon: CreditCard },
  { name: "Backup & Restore", icon: LockKeyhole },
];

const headings: Record<ScreenName, [string, string | ((hr: boolean) => string)]> = {
  Calendar: ["Every stay, in one place.", "Room to plan. Time to welcome your guests."],
  Reservations: ["Your reservations.", "Guest details, stay dates, and payments, together."],
  Apartments: ["A place for every guest.", "Manage your spaces and guest capacity."],
  Payments: ["Keep track of payments.", "See what’s received and what’s still outstanding."],
  Documents: ["Document settings", "Set up the details used on guest vouchers and invoices."],
  Pricing: ["Pricing", (hr) => (hr ? "Sezonske cijene po apartmanu." : "Seasonal rates for each apartment.")],
  "Backup & Restore": ["Backup & Restore", (hr) => (hr ? "Sačuvajte i vratite svoju evidenciju." : "Keep a safe copy of your records.")],
};

export type Dialog =
  | null
  | { kind: "booking"; value: Booking }
  | { kind: "apartment"; value: Apartment }
  | { kind: "about" };

export const newApartment = (): Apartment => ({ id: null, name: "", adults: 2, children: 0, color: "sage", archived: false });

/** Rethrows a failure inside the error boundary that renders it. */
function Raise({ failure }: { failure: unknown }): ReactNode {
  throw failure;
}

export function App() {
  const language = useLanguage();
  // Automatic backups run from start-up, whatever screen is shown.
  const autoBackup = useAutoBackup();
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [loads, setLoads] = useState(0);
  const [loadError, setLoadError] = useState("");
  const [screen, setScreen] = useState<ScreenName>("Calendar");
  const [month, setMonth] = useState(() => `${todayIso().slice(0, 7)}-01`);
  const [filters, setFilters] = useState<Filters>(() => ({ year: todayIso().slice(0, 4), apartment: "all", search: "" }));
  const [showCancelled, setShowCancelled] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [toast, setToast] = useState<{ text: string; serial: number } | null>(null);

  // Loads may overlap (a reload on focus and one after a save), and their
  // answers may come in any order. Every load, and every saved record put
  // into the snapshot, takes the next number of `latest`; a load's answer,
  // or its failure, is taken only while no later load has started and no
  // record has been put in since it started, so older data never replaces
  // newer. A load passed over in this way ends quietly: the later one
  // reports.
  const latest = useRef(0);

  // The new snapshot is drawn as a transition: React renders it in slices
  // between which the page still answers input.
  const load = useCallback(async () => {
    const number = ++latest.current;
    performance.mark("tidewell:load-data-asked");
    let answer: Snapshot;
    try {
      answer = await dataClient.load();
    } catch (failure) {
      if (number === latest.current) throw failure;
      return;
    }
    if (number !== latest.current) return;
    performance.mark("tidewell:load-data-answered");
    startTransition(() => {
      setSnapshot(answer);
      setLoads((n) => n + 1);
      setLoadError("");
    });
  }, []);
  const loadShowingFailure = useCallback(() => {
    load().catch((failure) => setLoadError(errorText(failure)));
  }, [load]);

  useEffect(loadShowingFailure, [loadShowingFailure]);

  // Coming back to the window reloads, unless a dialog holds unsaved work.
  const dialogOpen = useRef(false);
  dialogOpen.current = dialog !== null;
  useEffect(() => {
    const onFocus = () => {
      if (!dialogOpen.current) loadShowingFailure();
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [loadShowingFailure]);

  useEffect(() => {
    if (!toast) return;
    const timer = window.setTimeout(() => setToast(null), TOAST_MS);
    return () => window.clearTimeout(timer);
  }, [toast]);

  // After a save the record is shown at once (`put` puts it into a
  // snapshot); the reload brings the notebook as stored and replaces it.
  const afterSave = useCallback(
    async (message: string, put: (snapshot: Snapshot) => Snapshot) => {
      setDialog(null);
      setToast((t) => ({ text: message, serial: (t?.serial ?? 0) + 1 }));
      // The toast leaves after a few seconds; the mark stays, for a test or
      // a trace that reads what the page told the owner after it has gone.
      performance.mark(`tidewell:toast:${message}`);
      latest.current++;
      setSnapshot((s) => (s ? put(s) : s));
      setLoads((n) => n + 1);
      try {
        await load();
      } catch (failure) {
        setLoadError(`${REFRESH_FAILED} ${errorText(failure)}`);
      }
    },
    [load],
  );

  // Derived from the snapshot at every change of it or of the filters. A
  // snapshot the screens cannot read is reported by the screen's boundary.
  const derived = useMemo(() => {
    if (!snapshot) return null;
    try {
      return {
        ok: true as const,
        active: snapshot.apartments.filter((a) => !a.archived),
        lookup: apartmentLookup(snapshot.apartments),
        // Search texts are lower-cased by the language's rules.
        index: searchIndex(snapshot),
        language,
      };
    } catch (failure) {
      return { ok: false as const, failure };
    }
  }, [snapshot, language]);

  const lists = useMemo((): { lists: Lists | null; failure: unknown } => {
    if (!snapshot || !derived) return { lists: null, failure: null };
    if (!derived.ok) return { lists: null, failure: derived.failure };
    try {
      return { lists: filteredLists(snapshot.bookings, matcher(filters, derived.index), showCancelled), failure: null };
    } catch (failure) {
      return { lists: null, failure };
    }
  }, [snapshot, derived, filters, showCancelled]);

  const years = useMemo(() => {
    try {
      return snapshot ? yearList(snapshot.bookings, todayIso().slice(0, 4)) : [];
    } catch {
      return [];
    }
  }, [snapshot]);

  const active = derived?.ok ? derived.active : [];
  const lookup = derived?.ok ? derived.lookup : () => undefined;

  function choose(next: ScreenName) {
    // Another screen opens at its top, not where this one was scrolled to.
    if (next !== screen) (document.scrollingElement ?? document.documentElement).scrollTop = 0;
    setScreen(next);
    if (next !== "Reservations" && next !== "Payments") setFilters((f) => ({ ...f, search: "" }));
  }

  function openNewBooking(apartmentId: number | undefined = active[0]?.id, date: string = todayIso()) {
    if (apartmentId == null) return;
    const apartment = active.find((a) => a.id === apartmentId);
    if (!apartment) return;
    setDialog({
      kind: "booking",
      value: {
        ...newBooking(apartmentId, date),
        ...defaultGuests(apartment),
      },
    });
  }
  const openBooking = (booking: Saved<Booking>) => setDialog({ kind: "booking", value: booking });
  const openNewApartment = () => setDialog({ kind: "apartment", value: newApartment() });
  const closeDialog = () => setDialog(null);

  const hr = language === "hr";
  const [title, paragraph] = headings[screen];
  const headingButton =
    screen === "Calendar" || screen === "Reservations"
      ? { label: "New reservation", onClick: () => openNewBooking(), disabled: !snapshot || active.length === 0 }
      : screen === "Apartments"
        ? { label: "Add apartment", onClick: openNewApartment, disabled: !snapshot }
        : null;

  function content(): ReactNode {
    if (loadError)
      return (
        <section className="error-state" role="alert">
          <h2>{translate("We couldn’t open your workspace")}</h2>
          <p>{loadError}</p>
          <button type="button" className="button" onClick={loadShowingFailure}>
            {translate("Try again")}
          </button>
        </section>
      );
    if (!snapshot) return <p className="empty loading">{translate("Opening your local workspace…")}</p>;
    if (!lists.lists) return <Raise failure={lists.failure} />;
    const view = lists.lists;
    switch (screen) {
      case "Calendar":
        return (
          <CalendarScreen
            snapshot={snapshot}
            month={month}
            onMonth={setMonth}
            activeApartments={active.length}
            apartment={lookup}
            onSelect={openBooking}
            onCreate={(id, date) => openNewBooking(id, date)}
            onAddApartment={openNewApartment}
            onViewAll={() => choose("Reservations")}
          />
        );
      case "Apartments":
        return <ApartmentsScreen snapshot={snapshot} onEdit={(a) => setDialog({ kind: "apartment", value: a })} onAdd={openNewApartment} />;
      case "Reservations":
      case "Payments":
        return (
          <ListScreen
            kind={screen}
            snapshot={snapshot}
            lists={view}
            years={years}
            filters={filters}
            onFilters={setFilters}
            showCancelled={showCancelled}
            onShowCancelled={setShowCancelled}
            apartment={lookup}
            onSelect={openBooking}
          />
        );
      case "Documents":
        return <DocumentSettingsPanel />;
      case "Pricing":
        return <PricingPanel apartments={snapshot.apartments} />;
      case "Backup & Restore":
        return <BackupPanel onRestore={load} autoBackup={autoBackup} />;
    }
  }

  function dialogView(): ReactNode {
    if (!dialog) return null;
    if (dialog.kind === "about") return <AboutDialog snapshot={snapshot} onClose={closeDialog} />;
    if (dialog.kind === "apartment")
      return (
        <ApartmentDialog
          apartment={dialog.value}
          onClose={closeDialog}
          onSaved={(sent, id) => afterSave("Apartment saved", (s) => withApartment(s, storedApartment(sent, id)))}
        />
      );
    if (!snapshot) return null;
    return (
      <ReservationDialog
        booking={dialog.value}
        apartments={snapshot.apartments}
        onClose={closeDialog}
        onSaved={(sent, id) => afterSave("Reservation saved", (s) => withBooking(s, storedBooking(sent, id)))}
      />
    );
  }

  const count = lists.lists?.reservations.length;
  const showFooter = !loadError && snapshot !== null;

  return (
    <div className="app-shell">
      <aside className="sidebar">
        <div className="brand">
          <span className="brand-mark">
            <House size={22} strokeWidth={1.7} />
          </span>
          <span className="brand-text">
            <strong>{translate("Tidewell")}</strong>
            <span>{translate("YOUR BOOKING NOTEBOOK")}</span>
          </span>
        </div>
        <p className="workspace-label">{translate("WORKSPACE")}</p>
        <nav className="nav" aria-label="Main navigation">
          {screens.map(({ name, icon: Icon }) => (
            <button
              key={name}
              type="button"
              className={name === screen ? "nav-item selected" : "nav-item"}
              aria-current={name === screen ? "page" : undefined}
              title={translate(name)}
              onClick={() => choose(name)}
            >
              <Icon size={19} />
              <span className="nav-label">{translate(name)}</span>
              {name === "Reservations" && count !== undefined && <span className="nav-count">{count}</span>}
            </button>
          ))}
        </nav>
        <div className="sidebar-bottom">
          <div className="privacy-note">
            <LockKeyhole size={17} />
            <span>
              <strong>{translate("Just on this computer")}</strong>
              <span>{translate("Private. Local. Yours.")}</span>
            </span>
          </div>
          <button type="button" className="about-button" onClick={() => setDialog({ kind: "about" })}>
            <CircleHelp size={16} />
            <span>{translate("About this version")}</span>
            <span className="version">{VERSION}</span>
          </button>
        </div>
      </aside>

      <main>
        <header className="topbar">
          <select className="language-select" aria-label="Language" value={language} onChange={(e) => setLanguage(e.target.value as Language)}>
            <option value="en">English</option>
            <option value="hr">Hrvatski</option>
          </select>
          <nav className="breadcrumb" aria-label="Breadcrumb">
            <span>{translate("Your workspace")}</span>
            <span className="breadcrumb-separator">/</span>
            <strong>{translate(screen)}</strong>
          </nav>
        </header>
        <div className="page-content">
          <div className="page-heading">
            <div>
              <h1>{translate(title)}</h1>
              <p>{typeof paragraph === "string" ? translate(paragraph) : paragraph(hr)}</p>
            </div>
            {headingButton && (
              <button
                type="button"
                className="button primary heading-button"
                aria-label={translate(headingButton.label)}
                disabled={headingButton.disabled}
                onClick={headingButton.onClick}
              >
                <Plus size={17} />
                <span className="button-label">{translate(headingButton.label)}</span>
              </button>
            )}
          </div>
          <ErrorBoundary
            resetKey={`${screen}|${loads}|${language}`}
            fallback={(message, retry) => (
              <section className="error-state" role="alert">
                <p>{message}</p>
                <button type="button" className="button" onClick={retry}>
                  {translate("Try again")}
                </button>
              </section>
            )}
          >
            {content()}
          </ErrorBoundary>
          {showFooter && (
            <footer className="page-footer">
              <span>
                <LockKeyhole size={13} />
                {translate("Your reservations stay on this computer.")}
              </span>
              <span className="footer-right">{translate("Tidewell · Desktop preview")}</span>
            </footer>
          )}
        </div>
      </main>

      {toast && (
        <div className="toast" role="status">
          <Check size={17} />
          {translate(toast.text)}
        </div>
      )}
      <ErrorBoundary
        resetKey={dialog}
        fallback={(message) => (
          <Modal title="Error" onClose={closeDialog}>
            <div className="about-body">
              <p className="form-error" role="alert">
                {message}
              </p>
            </div>
          </Modal>
        )}
      >
        {dialogView()}
      </ErrorBoundary>
    </div>
  );
}
