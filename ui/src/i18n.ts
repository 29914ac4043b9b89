// The interface language: English or Croatian.
//
// One module-level setting, read from local storage when the script starts
// and written back by setLanguage(). Components that call useLanguage() are
// re-rendered after every change; translate() and uiLocale() read the setting
// at the moment of the call.
import { useSyncExternalStore } from "react";

export type Language = "en" | "hr";

export const LANGUAGE_KEY = "tidewell-language";

function storedLanguage(): Language {
  try {
    return window.localStorage.getItem(LANGUAGE_KEY) === "hr" ? "hr" : "en";
  } catch {
    return "en";
  }
}

const LOCALES = { en: "en-GB", hr: "hr-HR" } as const;

/** Tells the window shell the language's locale: the web view draws its
 *  native controls (the date fields' order of day, month and year) in it.
 *  Outside the shell there is no one to tell. */
function tellShell(language: Language): void {
  try {
    const handlers = (window as { webkit?: { messageHandlers?: Record<string, { postMessage(m: string): unknown }> } })
      .webkit?.messageHandlers;
    handlers?.tidewellLanguage?.postMessage(LOCALES[language]);
  } catch {
    // Not inside the shell.
  }
}

let current: Language = storedLanguage();
const listeners = new Set<() => void>();
if (typeof document !== "undefined") {
  document.documentElement.lang = current;
  tellShell(current);
}

export function language(): Language {
  return current;
}

/** Changes the language, remembers it and re-renders every subscriber. */
export function setLanguage(next: Language): void {
  current = next;
  try {
    window.localStorage.setItem(LANGUAGE_KEY, next);
  } catch {
    // Storage refused (private mode, quota): the choice lasts for this page.
  }
  document.documentElement.lang = next;
  tellShell(next);
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The current language; the calling component re-renders on every change. */
export function useLanguage(): Language {
  return useSyncExternalStore(subscribe, language, language);
}

export function uiLocale(): "hr-HR" | "en-GB" {
  return LOCALES[current];
}

/** The Croatian text of an English interface text when the language is
 *  Croatian and the table has a row for it (white space around the text is
 *  ignored for the look-up); otherwise the text unchanged. */
export function translate(text: string): string {
  if (current !== "hr") return text;
  return croatianTable.get(text.trim()) ?? text;
}

export const croatianTable: ReadonlyMap<string, string> = new Map([
  ["Arrival year", "Godina dolaska"],
  ["All years", "Sve godine"],
  ["All apartments", "Svi apartmani"],
  ["Active reservations matching filters", "Aktivne rezervacije prema filtrima"],
  ["Search reservations", "Pretraži rezervacije"],
  ["Calendar", "Kalendar"],
  ["Reservations", "Rezervacije"],
  ["Apartments", "Apartmani"],
  ["Payments", "Plaćanja"],
  ["Backup & Restore", "Sigurnosna kopija i vraćanje"],
  ["Pricing", "Cjenik"],
  ["Documents", "Dokumenti"],
  ["Your workspace", "Vaš radni prostor"],
  ["WORKSPACE", "RADNI PROSTOR"],
  ["YOUR BOOKING NOTEBOOK", "VAŠA KNJIGA REZERVACIJA"],
  ["Every stay, in one place.", "Svi boravci na jednom mjestu."],
  ["Your reservations.", "Vaše rezervacije."],
  ["A place for every guest.", "Mjesto za svakog gosta."],
  ["Keep track of payments.", "Pratite plaćanja."],
  ["Room to plan. Time to welcome your guests.", "Planirajte boravke i dočekajte svoje goste."],
  ["Guest details, stay dates, and payments, together.", "Podaci o gostima, datumi boravka i plaćanja na jednom mjestu."],
  ["Manage your spaces and guest capacity.", "Upravljajte smještajem i brojem gostiju."],
  ["See what’s received and what’s still outstanding.", "Pogledajte što je primljeno, a što još treba platiti."],
  ["New reservation", "Nova rezervacija"],
  ["Add apartment", "Dodaj apartman"],
  ["Add an apartment", "Dodaj apartman"],
  ["Edit apartment", "Uredi apartman"],
  ["Save apartment", "Spremi apartman"],
  ["Apartment name", "Naziv apartmana"],
  ["Default adults", "Zadani broj odraslih"],
  ["Default children", "Zadani broj djece"],
  ["Used for new reservations when guest counts are omitted.", "Koristi se za nove rezervacije kada broj gostiju nije naveden."],
  ["Assistant integration", "Povezivanje s asistentom"],
  [
    "Tidewell Desktop manages apartments, reservations, seasonal prices, payments, vouchers, invoices and backups.",
    "Tidewell Desktop vodi apartmane, rezervacije, sezonske cijene, plaćanja, potvrde rezervacija, račune i sigurnosne kopije.",
  ],
  [
    "The optional Tidewell Assistant plugin uses validated local actions. Your database upgrades automatically when you open a newer version.",
    "Neobavezni dodatak Tidewell Assistant koristi provjerene lokalne radnje. Baza podataka nadograđuje se automatski kada otvorite noviju verziju.",
  ],
  ["Adult capacity", "Kapacitet odraslih"],
  ["Children capacity", "Kapacitet djece"],
  ["Calendar color", "Boja kalendara"],
  ["Sage green", "Zelena"],
  ["Coastal blue", "Plava"],
  ["Terracotta", "Terakota"],
  ["Lavender", "Ljubičasta"],
  ["Today", "Danas"],
  ["Previous month", "Prethodni mjesec"],
  ["Next month", "Sljedeći mjesec"],
  ["RESERVATIONS", "REZERVACIJE"],
  ["BOOKED NIGHTS", "REZERVIRANA NOĆENJA"],
  ["BOOKING VALUE", "VRIJEDNOST REZERVACIJA"],
  ["OUTSTANDING", "PREOSTALO ZA UPLATU"],
  ["Stays touching this month", "Boravci u ovom mjesecu"],
  ["Across your apartments", "U svim apartmanima"],
  ["Full value of these stays", "Puna vrijednost ovih boravaka"],
  ["Still due on these stays", "Još neplaćeno za ove boravke"],
  ["Reservation", "Rezervacija"],
  ["Departure day is available for the next guest", "Dan odlaska slobodan je za sljedećeg gosta"],
  ["Reservations not drawn because their dates cannot be read:", "Rezervacije koje nisu prikazane jer im se datumi ne mogu pročitati:"],
  ["Next arrivals", "Sljedeći dolasci"],
  ["LOOKING AHEAD", "USKORO"],
  ["View all reservations", "Prikaži sve rezervacije"],
  [
    "No upcoming arrivals yet. Your next guests will appear here.",
    "Još nema najavljenih dolazaka. Ovdje će se prikazati vaši sljedeći gosti.",
  ],
  ["Your reservations stay on this computer.", "Vaše rezervacije ostaju na ovom računalu."],
  ["Tidewell · Desktop preview", "Tidewell · Radna verzija"],
  ["Just on this computer", "Samo na ovom računalu"],
  ["Private. Local. Yours.", "Privatno. Lokalno. Vaše."],
  ["About this version", "O ovoj verziji"],
  ["Your first apartment starts here", "Ovdje počinje vaš prvi apartman"],
  ["Add a space, then make room for your first reservation.", "Dodajte smještaj, a zatim napravite mjesta za prvu rezervaciju."],
  ["Add your first apartment", "Dodajte prvi apartman"],
  ["Make yourself at home", "Osjećajte se kao kod kuće"],
  ["Add your apartments to start managing reservations.", "Dodajte svoje apartmane kako biste počeli voditi rezervacije."],
  ["Active", "Aktivan"],
  ["Archived", "Arhiviran"],
  ["reservations", "rezervacija"],
  ["adults", "odraslih"],
  ["children", "djece"],
  ["guests", "gostiju"],
  ["nights", "noćenja"],
  ["Reservation details", "Podaci rezervacije"],
  ["A new reservation", "Nova rezervacija"],
  ["THE STAY", "BORAVAK"],
  ["Apartment", "Apartman"],
  ["Arrival", "Dolazak"],
  ["Departure", "Odlazak"],
  ["Adults", "Odrasli"],
  ["Children", "Djeca"],
  ["YOUR GUEST", "VAŠ GOST"],
  ["Guest name", "Ime gosta"],
  ["Full name", "Ime i prezime"],
  ["Email", "E-pošta"],
  ["Phone", "Telefon"],
  ["Country", "Država"],
  ["Booking source", "Izvor rezervacije"],
  ["PRICE & PAYMENTS", "CIJENA I PLAĆANJA"],
  ["EUR · manually agreed price", "EUR · ručno dogovorena cijena"],
  ["Booking total (€)", "Ukupna cijena (€)"],
  ["Deposit requested (€)", "Traženi predujam (€)"],
  ["Deposit received", "Predujam primljen"],
  ["Remaining balance received", "Ostatak primljen"],
  ["Notes", "Napomene"],
  ["Arrival details, special requests…", "Detalji dolaska, posebni zahtjevi…"],
  ["Reservation cancelled", "Rezervacija otkazana"],
  [
    "Cancellation frees these dates and keeps the reservation in your history. Save to apply.",
    "Otkazivanje oslobađa datume i čuva rezervaciju u povijesti. Spremite promjenu.",
  ],
  ["Save cancelled reservation", "Spremi otkazanu rezervaciju"],
  ["Save reservation", "Spremi rezervaciju"],
  ["Saving…", "Spremanje…"],
  ["Cancel", "Odustani"],
  ["Close", "Zatvori"],
  ["Close dialog", "Zatvori prozor"],
  ["Reservation saved", "Rezervacija spremljena"],
  ["Apartment saved", "Apartman spremljen"],
  ["Show cancelled", "Prikaži otkazane"],
  ["Guest / apartment", "Gost / apartman"],
  ["Stay", "Boravak"],
  ["Guests", "Gosti"],
  ["Total", "Ukupno"],
  ["Outstanding", "Preostalo"],
  ["Status", "Status"],
  ["Open", "Otvori"],
  ["Paid", "Plaćeno"],
  ["Unpaid", "Neplaćeno"],
  ["Part paid", "Djelomično plaćeno"],
  ["Cancelled", "Otkazano"],
  ["TOTAL BOOKING VALUE", "UKUPNA VRIJEDNOST"],
  ["RECEIVED", "PRIMLJENO"],
  ["Portions marked as paid", "Iznosi označeni kao plaćeni"],
  ["Reservations with a balance due", "Rezervacije s neplaćenim iznosom"],
  ["Nothing here just yet", "Još nema podataka"],
  ["Reservations matching this view will appear here.", "Ovdje će se prikazati odgovarajuće rezervacije."],
  ["Search guest, apartment, or source…", "Pretraži gosta, apartman ili izvor…"],
  ["No active apartments", "Nema aktivnih apartmana"],
  ["Restore an apartment from the Apartments screen to add reservations.", "Vratite apartman iz arhive kako biste dodali rezervaciju."],
  ["Archive apartment (keep reservation history)", "Arhiviraj apartman (sačuvaj povijest)"],
  ["We couldn’t open your workspace", "Nije moguće otvoriti podatke"],
  ["Try again", "Pokušaj ponovo"],
  ["Opening your local workspace…", "Otvaranje lokalnih podataka…"],
  ["APARTMENT", "APARTMAN"],
  ["Business name", "Naziv tvrtke"],
  ["Property address", "Adresa objekta"],
  ["Owner name", "Ime vlasnika"],
  ["Owner address", "Adresa vlasnika"],
  ["Tax ID / OIB", "Porezni broj / OIB"],
  ["Website", "Web stranica"],
  ["Bank name", "Naziv banke"],
  ["Save voucher PDF", "Spremi potvrdu PDF"],
  ["Email voucher", "Pošalji potvrdu e-poštom"],
  ["Save invoice PDF", "Spremi račun PDF"],
  ["Email invoice", "Pošalji račun e-poštom"],
]);
