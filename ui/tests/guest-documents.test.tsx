import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { todayIso } from "../src/format";
import { setLanguage } from "../src/i18n";
import {
  DUE_DATE_MISSING,
  EMAIL_DONE,
  GuestDocumentsPanel,
  OWNER_MISSING,
  PREVIEW_DONE,
  SAVE_CANCELLED,
  SAVED,
} from "../src/screens/GuestDocumentsPanel";
import { booking as makeBooking, fakeShell } from "./fixtures";

// The layout is tested on its own; here it answers a small PDF per call.
const rendered: unknown[][] = [];
const renderMock = vi.hoisted(() => ({ fail: null as Error | null }));
vi.mock("../src/documents/render", () => ({
  renderDocumentPdf: async (...args: unknown[]) => {
    if (renderMock.fail) throw renderMock.fail;
    rendered.push(args);
    return [0x25, 0x50, 0x44, 0x46, rendered.length];
  },
}));

afterEach(() => {
  rendered.length = 0;
  renderMock.fail = null;
  act(() => setLanguage("en"));
});

const settings = { "Owner name": "Ivo Ivić", "Property address": "Obala 1", additionalLanguage: "hr" };
const booking = makeBooking({ id: 12, guest: "Ana Horvat", email: "ana@example.com", country: "Hrvatska", totalCents: 10000, depositCents: 3000 });
const today = todayIso();

interface Row {
  id: number;
  kind: string;
  snapshot: string;
  bytes: number[] | null;
}

/** A stand-in core: the settings, the issued documents, export and e-mail.
 *  `refuse` answers a refusal for a command; `hold` keeps export_pdf open. */
function core(opts: { rows?: Row[]; template?: object; exportAnswer?: boolean; refuse?: Record<string, string> } = {}) {
  const rows = [...(opts.rows ?? [])];
  const revisions: Row[] = [];
  let release: (() => void) | null = null;
  const held = { on: false };
  const calls = fakeShell(async (command, args) => {
    const refusal = opts.refuse?.[command];
    if (refusal) throw refusal;
    switch (command) {
      case "template_load":
        return JSON.stringify(opts.template ?? settings);
      case "document_prepare": {
        let row = rows.find((r) => r.kind === args.kind);
        if (!row) rows.push((row = { id: 20 + rows.length, kind: args.kind as string, snapshot: args.snapshot as string, bytes: null }));
        return JSON.stringify({ bytes: row.bytes, id: row.id, snapshot: row.snapshot });
      }
      case "voucher_complete": {
        const row = rows.find((r) => r.id === args.id)!;
        if (row.bytes) revisions.push({ ...row });
        Object.assign(row, { snapshot: args.snapshot, bytes: args.bytes });
        return args.bytes;
      }
      case "document_complete": {
        const row = rows.find((r) => r.id === args.id)!;
        row.bytes ??= args.bytes as number[];
        return row.bytes;
      }
      case "export_pdf":
        if (held.on) await new Promise<void>((go) => (release = go));
        return opts.exportAnswer ?? true;
      case "email_pdf":
        return null;
    }
    throw `unexpected ${command}`;
  });
  return {
    calls,
    rows,
    revisions,
    commands: () => calls.map((c) => c.command),
    args: (command: string) => calls.filter((c) => c.command === command).map((c) => c.args),
    hold: () => (held.on = true),
    release: () => {
      held.on = false;
      release?.();
    },
  };
}

const BUTTONS = {
  "voucher file": "Save voucher PDF",
  "voucher email": "Email voucher",
  "invoice file": "Save invoice PDF",
  "invoice email": "Email invoice",
  "voucher preview": "Preview current voucher / Pregled potvrde",
  "invoice preview": "Preview current invoice / Pregled računa",
} as const;
type Action = keyof typeof BUTTONS;

function panel(b = booking, apartment = "Sea View") {
  return render(<GuestDocumentsPanel booking={b} apartment={apartment} />);
}
function fill(address: string | null, due: string | null) {
  if (address !== null) fireEvent.change(screen.getByLabelText("Guest address / Adresa gosta"), { target: { value: address } });
  if (due !== null) fireEvent.change(screen.getByLabelText("Deposit due date / Rok uplate predujma"), { target: { value: due } });
}
async function press(action: Action) {
  fireEvent.click(screen.getByRole("button", { name: BUTTONS[action] }));
  await waitFor(() => expect(screen.getByRole("button", { name: BUTTONS[action] })).toBeEnabled());
  return screen.getByRole("status").textContent;
}

const pdf = (n: number) => [0x25, 0x50, 0x44, 0x46, n];
const earlier = (kind: string) =>
  JSON.stringify({
    booking: { ...booking, guest: "Ana Old" },
    apartment: "Old Name",
    template: { ...settings, "Owner name": "Old Owner" },
    issueDate: "2024-12-30",
    details: { guestAddress: "Old street", advanceDueDate: "2024-12-31" },
    kind,
  });

describe("guest documents panel: call sequence per action", () => {
  type Stored = "none" | "prepared" | "complete";
  const cases: [Action, Stored, string[]][] = [
    ["voucher file", "none", ["template_load", "document_prepare", "voucher_complete", "export_pdf"]],
    ["voucher email", "none", ["template_load", "document_prepare", "voucher_complete", "email_pdf"]],
    ["voucher file", "complete", ["template_load", "document_prepare", "voucher_complete", "export_pdf"]],
    ["voucher email", "complete", ["template_load", "document_prepare", "voucher_complete", "email_pdf"]],
    ["invoice file", "none", ["template_load", "document_prepare", "document_complete", "export_pdf"]],
    ["invoice email", "none", ["template_load", "document_prepare", "document_complete", "email_pdf"]],
    ["invoice file", "prepared", ["template_load", "document_prepare", "document_complete", "export_pdf"]],
    ["invoice file", "complete", ["template_load", "document_prepare", "export_pdf"]],
    ["invoice email", "complete", ["template_load", "document_prepare", "email_pdf"]],
  ];

  it.each(cases)("%s with stored document %s", async (action, stored, sequence) => {
    const kind = action.split(" ")[0];
    const email = action.endsWith("email");
    const rows: Row[] = stored === "none" ? [] : [{ id: 7, kind, snapshot: earlier(kind), bytes: stored === "complete" ? pdf(99) : null }];
    const c = core({ rows });
    panel();
    fill("Ilica 1, Zagreb", "2025-06-15");
    const status = await press(action);
    expect(c.commands()).toEqual(sequence);
    expect(status).toBe(email ? EMAIL_DONE : SAVED);

    // The snapshot sent to the store: the reservation as opened, the settings
    // just loaded, today's date and the two fields.
    const sent = JSON.parse(c.args("document_prepare")[0].snapshot as string);
    expect(Object.keys(sent)).toEqual(["booking", "apartment", "template", "issueDate", "details"]);
    expect(sent).toMatchObject({ booking, apartment: "Sea View", issueDate: today, details: { guestAddress: "Ilica 1, Zagreb", advanceDueDate: "2025-06-15" } });
    expect(c.args("document_prepare")[0]).toMatchObject({ bookingId: 12, kind });

    const id = stored === "none" ? 20 : 7;
    const out = c.args(email ? "email_pdf" : "export_pdf")[0];
    expect(out.filename).toBe(`${kind}-12.pdf`);
    if (email) expect(out.email).toBe("ana@example.com");

    if (kind === "voucher") {
      // Current data under the first issue date, and its year in the number.
      const issue = stored === "none" ? today : "2024-12-30";
      expect(rendered).toHaveLength(1);
      const [b, apartment, template, k, number, date, details] = rendered[0];
      expect([b, apartment, k, number, date, details]).toEqual([
        booking, "Sea View", "voucher", `${id}/${issue.slice(0, 4)}`, issue, { guestAddress: "Ilica 1, Zagreb", advanceDueDate: "2025-06-15" },
      ]);
      expect(template).toMatchObject({ "Owner name": "Ivo Ivić" });
      const completed = c.args("voucher_complete")[0];
      expect(JSON.parse(completed.snapshot as string)).toEqual({ ...sent, issueDate: issue });
      expect(completed.bytes).toEqual(pdf(1));
      expect(out.bytes).toEqual(pdf(1));
      expect(c.revisions).toHaveLength(stored === "complete" ? 1 : 0);
    } else if (stored === "complete") {
      // The stored bytes, laid out nothing.
      expect(rendered).toHaveLength(0);
      expect(out.bytes).toEqual(pdf(99));
    } else {
      // Laid out from the stored snapshot, which for a new row is the one sent.
      const first = stored === "none" ? sent : JSON.parse(earlier("invoice"));
      expect(rendered).toEqual([
        [first.booking, first.apartment, first.template, "invoice", `${id}/${first.issueDate.slice(0, 4)}`, first.issueDate, first.details],
      ]);
      expect(c.args("document_complete")[0]).toEqual({ id, bytes: pdf(1) });
      expect(out.bytes).toEqual(pdf(1));
    }
  });

  it("re-issues the voucher at every action and keeps the invoice's first bytes", async () => {
    const c = core();
    panel();
    fill(null, "2025-06-15");
    await press("voucher file");
    await press("voucher email");
    await press("voucher file");
    expect(c.revisions).toHaveLength(2);
    await press("invoice file");
    fill("Changed address", null);
    expect(await press("invoice email")).toBe(EMAIL_DONE);
    expect(c.args("email_pdf").at(-1)!.bytes).toEqual(c.args("export_pdf").at(-1)!.bytes);
    expect(c.args("document_complete")).toHaveLength(1);
  });

  it.each([
    ["voucher preview", true],
    ["voucher preview", false],
    ["invoice preview", true],
    ["invoice preview", false],
  ] as [Action, boolean][])("%s (saved: %s) stores nothing", async (action, saved) => {
    const kind = action.split(" ")[0];
    const c = core({ exportAnswer: saved });
    panel();
    fill(null, "2025-06-15");
    expect(await press(action)).toBe(PREVIEW_DONE);
    expect(c.commands()).toEqual(["template_load", "export_pdf"]);
    expect(c.args("export_pdf")[0]).toEqual({ bytes: pdf(1), filename: `${kind}-preview.pdf` });
    expect(rendered[0].slice(3, 6)).toEqual([kind, "DRAFT / NACRT", today]);
  });

  it("answers a cancelled save panel with its own status", async () => {
    core({ exportAnswer: false });
    panel();
    fill(null, "2025-06-15");
    expect(await press("invoice file")).toBe(SAVE_CANCELLED);
  });
});

describe("guest documents panel: refusals", () => {
  it.each(Object.keys(BUTTONS) as Action[])("%s without an owner name stops after loading the settings", async (action) => {
    const c = core({ template: { "Property address": "Obala 1", "Owner name": "" } });
    panel();
    fill(null, "2025-06-15");
    expect(await press(action)).toBe(`Error: ${OWNER_MISSING}`);
    expect(c.commands()).toEqual(["template_load"]);
  });

  it("asks for the due date of a voucher with a deposit, previews included", async () => {
    const c = core();
    panel();
    expect(await press("voucher file")).toBe(`Error: ${DUE_DATE_MISSING}`);
    expect(await press("voucher preview")).toBe(`Error: ${DUE_DATE_MISSING}`);
    expect(c.commands()).toEqual(["template_load", "template_load"]);
    expect(await press("invoice file")).toBe(SAVED);
  });

  it("needs no due date for a voucher without a deposit", async () => {
    core();
    panel({ ...booking, depositCents: 0 });
    expect(await press("voucher file")).toBe(SAVED);
    expect(rendered[0][6]).toEqual({ guestAddress: "Hrvatska", advanceDueDate: "" });
  });

  it.each([
    [{ refuse: { voucher_complete: "Invalid PDF" } }, null, "Invalid PDF"],
    [{ refuse: { email_pdf: "Could not open an email application: no handler" } }, null, "Could not open an email application: no handler"],
    [{ refuse: { template_load: "Database is unavailable. Restart Tidewell." } }, null, "Database is unavailable. Restart Tidewell."],
    [{}, new Error("Unknown payment-term variable: {{x}}"), "Error: Unknown payment-term variable: {{x}}"],
  ])("shows a failure as the owner should read it", async (opts, layoutFailure, text) => {
    renderMock.fail = layoutFailure;
    core(opts);
    panel();
    fill(null, "2025-06-15");
    expect(await press("voucher email")).toBe(text);
  });

  it("shows a settings text that is no JSON as the parser's error", async () => {
    fakeShell(() => "not json");
    panel();
    expect(await press("invoice file")).toMatch(/^SyntaxError: /);
  });

  it("disables the six buttons while an action runs and keeps the fields editable", async () => {
    const c = core();
    c.hold();
    panel();
    fill(null, "2025-06-15");
    fireEvent.click(screen.getByRole("button", { name: "Save invoice PDF" }));
    await waitFor(() => expect(c.commands()).toContain("export_pdf"));
    for (const name of Object.values(BUTTONS)) expect(screen.getByRole("button", { name })).toBeDisabled();
    expect(screen.getByLabelText("Guest address / Adresa gosta")).toBeEnabled();
    c.release();
    await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent(SAVED));
    for (const name of Object.values(BUTTONS)) expect(screen.getByRole("button", { name })).toBeEnabled();
  });

  it("translates the four document buttons and nothing else", async () => {
    act(() => setLanguage("hr"));
    core();
    panel();
    for (const name of ["Spremi potvrdu PDF", "Pošalji potvrdu e-poštom", "Spremi račun PDF", "Pošalji račun e-poštom", BUTTONS["voucher preview"]])
      expect(screen.getByRole("button", { name })).toBeInTheDocument();
    expect(screen.getByText("Guest documents / Dokumenti gosta")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Spremi potvrdu PDF" }));
    await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent(`Error: ${DUE_DATE_MISSING}`));
  });
});
