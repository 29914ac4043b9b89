import { describe, expect, it } from "vitest";
import { insideShell, invoke } from "../src/bridge";
import { dataClient, errorText, OUTSIDE_SHELL_MESSAGE } from "../src/dataClient";
import { newBooking } from "../src/format";
import { fakeShell, snapshot } from "./fixtures";

describe("invoke", () => {
  it("sends the command with its arguments and answers the parsed JSON", async () => {
    const calls = fakeShell(() => ({ id: 3, list: [1, 2] }));
    await expect(invoke("pricing_quote", { apartmentId: 1 })).resolves.toEqual({ id: 3, list: [1, 2] });
    await invoke("load_data");
    expect(calls).toEqual([
      { command: "pricing_quote", args: { apartmentId: 1 } },
      { command: "load_data", args: {} },
    ]);
  });

  it("rejects with the core's message as a plain string", async () => {
    fakeShell(() => {
      throw "These dates overlap the reservation for Ana.";
    });
    const failure = await invoke("save_booking").catch((f: unknown) => f);
    expect(failure).toBe("These dates overlap the reservation for Ana.");
  });

  it("rejects with an Error when the page has no channel", async () => {
    await expect(invoke("load_data")).rejects.toBeInstanceOf(Error);
  });
});

describe("dataClient", () => {
  it("refuses to load outside the desktop shell", async () => {
    expect(insideShell()).toBe(false);
    const failure = await dataClient.load().catch((f: unknown) => f);
    expect(failure).toBeInstanceOf(Error);
    expect(errorText(failure)).toBe(OUTSIDE_SHELL_MESSAGE);
    expect(OUTSIDE_SHELL_MESSAGE.startsWith("Open Tidewell as a desktop app to access your local data. ")).toBe(true);
  });

  it("loads a snapshot and refuses an answer of another shape", async () => {
    const data = snapshot([], []);
    fakeShell(() => data);
    expect(insideShell()).toBe(true);
    await expect(dataClient.load()).resolves.toEqual(data);
    fakeShell(() => null);
    await expect(dataClient.load()).rejects.toBeInstanceOf(Error);
  });

  it("saves records under their argument keys, without undefined keys", async () => {
    const calls = fakeShell(() => 12);
    await expect(dataClient.saveBooking(newBooking(4, "2024-06-10"))).resolves.toBe(12);
    await dataClient.saveApartment({ id: null, name: "Sea", adults: 2, children: 0, color: "sage", archived: false, defaultAdults: undefined });
    expect(Object.keys(calls[0].args)).toEqual(["booking"]);
    expect(calls[0].command).toBe("save_booking");
    expect((calls[0].args.booking as Record<string, unknown>).departure).toBe("2024-06-13");
    expect(calls[1]).toEqual({
      command: "save_apartment",
      args: { apartment: { id: null, name: "Sea", adults: 2, children: 0, color: "sage", archived: false } },
    });
  });
});

describe("errorText", () => {
  it("shows an Error's message and a core message unchanged", () => {
    expect(errorText(new Error("Invalid calendar date."))).toBe("Invalid calendar date.");
    expect(errorText("Database is unavailable.")).toBe("Database is unavailable.");
    expect(errorText(42)).toBe("42");
  });
});
