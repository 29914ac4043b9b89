import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { croatianTable, LANGUAGE_KEY, setLanguage, translate, uiLocale, useLanguage } from "../src/i18n";

describe("translate", () => {
  it("looks the trimmed text up in Croatian and leaves English alone", () => {
    setLanguage("hr");
    expect(translate("  Cancel ")).toBe("Odustani");
    expect(translate("Status")).toBe("Status");
    expect(translate("Action")).toBe("Action");
    expect(translate("·")).toBe("·");
    setLanguage("en");
    expect(translate("  Cancel ")).toBe("  Cancel ");
    expect(translate("Status")).toBe("Status");
  });

  it("tells rows apart by case and typographic characters", () => {
    setLanguage("hr");
    expect(translate("RESERVATIONS")).toBe("REZERVACIJE");
    expect(translate("Reservations")).toBe("Rezervacije");
    expect(translate("reservations")).toBe("rezervacija");
    expect(translate("We couldn’t open your workspace")).toBe("Nije moguće otvoriti podatke");
    expect(translate("We couldn't open your workspace")).toBe("We couldn't open your workspace");
    expect(translate("Saving…")).toBe("Spremanje…");
    expect(translate("Saving...")).toBe("Saving...");
    setLanguage("en");
  });
});

describe("croatianTable", () => {
  it("has 147 trimmed, non-empty rows, with shared texts where two keys mean the same", () => {
    expect(croatianTable.size).toBe(147);
    for (const [en, hr] of croatianTable) {
      expect(en).toBe(en.trim());
      expect(hr).toBe(hr.trim());
      expect(hr).not.toBe("");
    }
    expect(croatianTable.get("Add apartment")).toBe(croatianTable.get("Add an apartment"));
    expect(croatianTable.get("New reservation")).toBe(croatianTable.get("A new reservation"));
  });

  it.each([
    ["Backup & Restore", "Sigurnosna kopija i vraćanje"],
    ["YOUR BOOKING NOTEBOOK", "VAŠA KNJIGA REZERVACIJA"],
    ["Room to plan. Time to welcome your guests.", "Planirajte boravke i dočekajte svoje goste."],
    ["OUTSTANDING", "PREOSTALO ZA UPLATU"],
    ["Tidewell · Desktop preview", "Tidewell · Radna verzija"],
    ["Tax ID / OIB", "Porezni broj / OIB"],
    ["Restore an apartment from the Apartments screen to add reservations.", "Vratite apartman iz arhive kako biste dodali rezervaciju."],
    ["Cancellation frees these dates and keeps the reservation in your history. Save to apply.", "Otkazivanje oslobađa datume i čuva rezervaciju u povijesti. Spremite promjenu."],
    ["Email invoice", "Pošalji račun e-poštom"],
  ])("keeps %j as %j", (en, hr) => {
    expect(croatianTable.get(en)).toBe(hr);
  });
});

describe("the language setting", () => {
  it("is stored, marks the page and re-renders subscribers", () => {
    function Probe() {
      return <p>{`${useLanguage()} ${uiLocale()} ${translate("Today")}`}</p>;
    }
    render(<Probe />);
    expect(screen.getByText("en en-GB Today")).toBeInTheDocument();
    act(() => setLanguage("hr"));
    expect(screen.getByText("hr hr-HR Danas")).toBeInTheDocument();
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe("hr");
    expect(document.documentElement.lang).toBe("hr");
    act(() => setLanguage("en"));
    expect(document.documentElement.lang).toBe("en");
  });

  it.each([
    ["hr", "hr"],
    ["HR", "en"],
    ["", "en"],
    ["de", "en"],
    [null, "en"],
  ])("starts from a stored %j in %j", async (stored, expected) => {
    if (stored !== null) localStorage.setItem(LANGUAGE_KEY, stored);
    document.documentElement.lang = "xx";
    vi.resetModules();
    const fresh = await import("../src/i18n");
    expect(fresh.language()).toBe(expected);
    expect(document.documentElement.lang).toBe(expected);
    // Starting never rewrites what was stored.
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe(stored);
  });
});
