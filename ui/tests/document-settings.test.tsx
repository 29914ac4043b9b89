import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultPaymentTerms } from "../src/documents/settings";
import { setLanguage } from "../src/i18n";
import { DocumentSettingsPanel } from "../src/screens/DocumentSettingsPanel";
import { fakeShell } from "./fixtures";

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const JPEG = [0xff, 0xd8, 0xff, 0xe0];

let decode: ReturnType<typeof vi.fn>;
beforeEach(() => {
  decode = vi.fn().mockResolvedValue(undefined);
  (HTMLImageElement.prototype as { decode?: unknown }).decode = decode;
});
afterEach(() => {
  delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
  act(() => setLanguage("en"));
});

/** A stand-in core holding the settings text; `load` may refuse. */
function core(stored: string | null, load: () => string | null = () => null) {
  const state = { stored };
  const calls = fakeShell((command, args) => {
    if (command === "template_load") {
      const refusal = load();
      if (refusal) throw refusal;
      return state.stored ?? "{}";
    }
    if (command === "template_save") {
      state.stored = args.value as string;
      return null;
    }
    throw `unexpected ${command}`;
  });
  return { calls, state, saved: () => JSON.parse(state.stored!) };
}

const saveButton = () => screen.getByRole("button", { name: "Save template / Spremi predložak" });
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

async function loaded() {
  await waitFor(() => expect(saveButton()).toBeEnabled(), { timeout: 5000 });
}

function choose(bytes: number[] | Uint8Array, type: string, name = "signature.png") {
  const file = new File([Uint8Array.from(bytes)], name, { type });
  const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
  fireEvent.change(input, { target: { files: [file] } });
}

// A 2 MB signature passes through the test environment's Base64 coder, which
// is far slower than a browser's; the whole screen gets room for that.
describe("document settings screen", { timeout: 30000 }, () => {
  it("shows a database without settings with the defaults and saves the whole object", async () => {
    const c = core(null);
    render(<DocumentSettingsPanel />);
    expect(saveButton()).toBeDisabled();
    await loaded();
    expect(screen.getByRole("heading", { name: "Voucher setup" })).toBeInTheDocument();
    expect(field("Additional document language (English is always included)").value).toBe("");
    expect(field("Owner name").value).toBe("");
    expect(field("Note in English").value).toBe("");
    expect(field("Payment terms in English").value).toBe(defaultPaymentTerms.en);
    expect(screen.queryByLabelText("Payment terms in Croatian")).toBeNull();

    fireEvent.change(field("Additional document language (English is always included)"), { target: { value: "hr" } });
    expect(field("Note in Croatian").value).toBe("");
    expect(field("Payment terms in Croatian").value).toBe(defaultPaymentTerms.hr);
    fireEvent.change(field("Owner name"), { target: { value: "Željka Šimić" } });
    fireEvent.click(saveButton());
    await screen.findByText("Saved / Spremljeno");
    expect(c.saved()).toEqual({
      additionalLanguage: "hr",
      "English note": "",
      "Croatian note": "",
      "English payment terms": defaultPaymentTerms.en,
      "Croatian payment terms": defaultPaymentTerms.hr,
      "Owner name": "Željka Šimić",
    });

    // Hidden Croatian texts keep their values; saving again stores the same text.
    const first = c.state.stored;
    fireEvent.change(field("Additional document language (English is always included)"), { target: { value: "" } });
    fireEvent.change(field("Additional document language (English is always included)"), { target: { value: "hr" } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(c.calls.filter((x) => x.command === "template_save")).toHaveLength(2));
    expect(c.state.stored).toBe(first);
  });

  it("reads the legacy keys and saves them back", async () => {
    const c = core(JSON.stringify({ language: "hr", "Voucher note": "Welcome" }));
    render(<DocumentSettingsPanel />);
    await loaded();
    expect(field("Additional document language (English is always included)").value).toBe("hr");
    expect(field("Note in English").value).toBe("Welcome");
    fireEvent.click(saveButton());
    await screen.findByText("Saved / Spremljeno");
    expect(c.saved()).toMatchObject({ language: "hr", "Voucher note": "Welcome", additionalLanguage: "hr", "English note": "Welcome" });
  });

  it("keeps Save disabled after a failed load, so the stored settings cannot be overwritten", async () => {
    const c = core(JSON.stringify({ "Owner name": "Ivo" }), () => "Database is unavailable. Restart Tidewell.");
    render(<DocumentSettingsPanel />);
    await screen.findByText("Database is unavailable. Restart Tidewell.");
    expect(saveButton()).toBeDisabled();
    fireEvent.change(field("Owner name"), { target: { value: "Typed" } });
    fireEvent.submit(saveButton().closest("form")!);
    await new Promise((r) => setTimeout(r, 20));
    expect(c.calls.map((x) => x.command)).toEqual(["template_load"]);
    expect(c.state.stored).toBe(JSON.stringify({ "Owner name": "Ivo" }));
  });

  it("shows a save refusal in the status line", async () => {
    fakeShell((command) => {
      if (command === "template_load") return "{}";
      throw "no such table: document_settings";
    });
    render(<DocumentSettingsPanel />);
    await loaded();
    fireEvent.click(saveButton());
    await screen.findByText("no such table: document_settings");
  });

  describe("signature", () => {
    const png = (size: number) => {
      const bytes = new Uint8Array(size);
      bytes.set(PNG);
      return bytes;
    };
    it.each([
      ["a PNG of exactly 2,000,000 bytes", png(2_000_000), "image/png", null],
      ["a JPEG", JPEG, "image/jpeg", null],
      ["one byte more than 2,000,000", png(2_000_001), "image/png", "Maximum image size is 2 MB."],
      ["JPEG bytes named a PNG", JPEG, "image/png", "Invalid image."],
      ["PNG bytes named a JPEG", PNG, "image/jpeg", "Invalid image."],
      ["a GIF", [0x47, 0x49, 0x46, 0x38], "image/gif", "Invalid image."],
      ["a file of no type", PNG, "", "Invalid image."],
    ])("%s", async (_, bytes, type, message) => {
      const c = core("{}");
      render(<DocumentSettingsPanel />);
      await loaded();
      choose(bytes, type);
      if (message) {
        await screen.findByText(message);
        expect(screen.queryByRole("img", { name: "Signature" })).toBeNull();
        return;
      }
      const image = (await screen.findByRole("img", { name: "Signature" }, { timeout: 20000 })) as HTMLImageElement;
      expect(image.getAttribute("src")).toMatch(new RegExp(`^data:${type};base64,`));
      fireEvent.click(saveButton());
      await screen.findByText("Saved / Spremljeno");
      const saved = c.saved().signature as string;
      const back = atob(saved.slice(saved.indexOf(",") + 1));
      expect(back.length).toBe(bytes.length);
      expect([...back.slice(0, 4)].map((ch) => ch.charCodeAt(0))).toEqual([...bytes.slice(0, 4)]);
    });

    it("refuses a file the browser cannot decode, and removes a signature", async () => {
      const c = core(JSON.stringify({ signature: "data:image/png;base64,iVBORw0KGgo=" }));
      render(<DocumentSettingsPanel />);
      await loaded();
      decode.mockRejectedValueOnce(new Error("EncodingError"));
      choose(PNG, "image/png");
      await screen.findByText("Invalid image.");
      expect(screen.getByRole("img", { name: "Signature" })).toHaveAttribute("src", "data:image/png;base64,iVBORw0KGgo=");
      fireEvent.click(screen.getByRole("button", { name: "Remove signature" }));
      expect(screen.queryByRole("img", { name: "Signature" })).toBeNull();
      fireEvent.click(saveButton());
      await screen.findByText("Saved / Spremljeno");
      expect(c.saved().signature).toBe("");
    });
  });

  it("speaks Croatian, keeping the labels the table has no row for", async () => {
    act(() => setLanguage("hr"));
    core("{}");
    render(<DocumentSettingsPanel />);
    await loaded();
    expect(screen.getByRole("heading", { name: "Postavke potvrde rezervacije" })).toBeInTheDocument();
    expect(field("Ime vlasnika")).toBeInTheDocument();
    expect(field("Map link")).toBeInTheDocument();
    expect(field("IBAN")).toBeInTheDocument();
    expect(field("Uvjeti plaćanja na engleskom").value).toBe(defaultPaymentTerms.en);
    expect(field("Slika potpisa (PNG ili JPEG)")).toHaveAttribute("type", "file");
    choose([1, 2, 3], "image/png");
    await screen.findByText("Neispravna slika.");
  });
});
