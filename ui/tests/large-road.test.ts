import { describe, expect, it } from "vitest";
import { ANSWER_BY_TICKET, invoke, LARGE_REQUEST, REQUEST_BY_TICKET } from "../src/bridge";
import { dataClient } from "../src/dataClient";
import { parseInSlices, SLICED_FROM } from "../src/sliceParse";

type Core = (command: string, args: Record<string, unknown>) => unknown;

/** A shell with the large texts' road, as the window's sealed channel offers
 *  it: answers of `largeAnswer` characters or more come back as tickets, and
 *  every ticket is good for one fetch or one message. `log` records what the
 *  page did, in order. */
function roadShell(core: Core, { largeAnswer = 64, refuseUploads = false, gzip = false } = {}) {
  const log: string[] = [];
  const tickets = new Map<string, string>();
  let serial = 0;
  const issue = (text: string) => {
    const ticket = (++serial).toString(16).padStart(32, "0");
    tickets.set(ticket, text);
    return ticket;
  };
  const take = (ticket: string) => {
    const text = tickets.get(ticket);
    tickets.delete(ticket);
    return text;
  };
  const run = (text: string, mode: number) => {
    const { command, args } = JSON.parse(text) as { command: string; args: Record<string, unknown> };
    let answer: string;
    try {
      answer = JSON.stringify(core(command, args));
    } catch (refusal) {
      throw new Error(String(refusal));
    }
    return mode !== 0 && answer.length >= largeAnswer ? `#${issue(answer)}` : answer;
  };
  window.__TIDEWELL_SHELL__ = true;
  window.webkit = {
    messageHandlers: {
      tidewell: {
        async postMessage(text: string) {
          log.push("post");
          return run(text, 0);
        },
        async send(request: string, mode: number) {
          log.push(`send ${mode}`);
          if (mode === REQUEST_BY_TICKET) {
            const text = take(request);
            if (text === undefined) throw new Error("The command request could not be read.");
            return run(text, mode);
          }
          return run(request, mode);
        },
        async upload(text: string) {
          log.push(`upload ${text.length}`);
          if (refuseUploads) return new Response("This page may not run Tidewell commands.", { status: 403 });
          return new Response(issue(text));
        },
        async answer(ticket: string) {
          log.push("fetch");
          const text = take(ticket);
          if (text === undefined) return new Response("This answer is no longer available.", { status: 404 });
          if (!gzip) return new Response(text);
          const packed = new Response(text).body!.pipeThrough(new CompressionStream("gzip"));
          return new Response(packed, { headers: { "content-type": "application/gzip" } });
        },
      },
    },
  };
  return { log, tickets };
}

describe("invoke on the large texts' road", () => {
  it("gives the same answers and plain-string refusals as the message channel, whatever their size", async () => {
    const big = Array.from({ length: 200 }, (_, i) => ({ id: i, guest: `Gost ${i} "Ž" [x]` }));
    const core: Core = (command) => {
      if (command === "small") return { n: 1 };
      if (command === "big") return big;
      throw "These dates overlap the reservation for Ana.";
    };
    const { log, tickets } = roadShell(core);
    await expect(invoke("small")).resolves.toEqual({ n: 1 });
    await expect(invoke("big")).resolves.toEqual(big);
    const refusal = await invoke("save_booking").catch((f: unknown) => f);
    expect(refusal).toBe("These dates overlap the reservation for Ana.");
    expect(log).toEqual([`send ${ANSWER_BY_TICKET}`, `send ${ANSWER_BY_TICKET}`, "fetch", `send ${ANSWER_BY_TICKET}`]);
    expect(tickets.size).toBe(0);
  });

  it("inflates an answer that comes compressed, for invoke and for the sliced snapshot reader", async () => {
    const big = { apartments: [], bookings: Array.from({ length: 3000 }, (_, i) => ({ id: i, guest: `Gost ${i} Ž 😀` })), databasePath: "/d" };
    const { log } = roadShell(() => big, { gzip: true });
    await expect(invoke("load_data")).resolves.toEqual(big);
    await expect(dataClient.load()).resolves.toEqual(big);
    expect(log).toEqual([`send ${ANSWER_BY_TICKET}`, "fetch", `send ${ANSWER_BY_TICKET}`, "fetch"]);
  });

  it("uploads a large request, whose text reaches the core exactly, and sends its ticket", async () => {
    const seen: unknown[] = [];
    const { log, tickets } = roadShell((_, args) => {
      seen.push(args);
      return (args.bytes as number[]).length;
    });
    const bytes = Array.from({ length: LARGE_REQUEST / 3 }, (_, i) => (i * 37) % 256);
    await expect(invoke("voucher_complete", { id: 7, bytes, note: "Žena 😀" })).resolves.toBe(bytes.length);
    expect(seen).toEqual([{ id: 7, bytes, note: "Žena 😀" }]);
    expect(log[0]).toMatch(/^upload \d+$/);
    expect(log.slice(1)).toEqual([`send ${REQUEST_BY_TICKET}`]);
    expect(tickets.size).toBe(0);
  });

  it("sends the text itself when the scheme refuses the upload, so the channel's checks answer", async () => {
    const core: Core = () => {
      throw "This page may not run Tidewell commands.";
    };
    const { log } = roadShell(core, { refuseUploads: true });
    const large = "x".repeat(LARGE_REQUEST);
    const refusal = await invoke("voucher_complete", { text: large }).catch((f: unknown) => f);
    expect(refusal).toBe("This page may not run Tidewell commands.");
    expect(log).toEqual([`upload ${JSON.stringify({ command: "voucher_complete", args: { text: large } }).length}`, `send ${ANSWER_BY_TICKET}`]);

  });

  it("fails with an Error, not a core message, when a large answer cannot be fetched", async () => {
    const { tickets } = roadShell(() => "y".repeat(100));
    const h = window.webkit!.messageHandlers!.tidewell!;
    const answer = h.answer!.bind(h);
    h.answer = async (ticket: string) => {
      tickets.delete(ticket);  // expired meanwhile
      return answer(ticket);
    };
    const failure = await invoke("load_data").catch((f: unknown) => f);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe("The answer of load_data could not be fetched: This answer is no longer available.");
  });

  it("keeps to the message channel alone where the shell offers no other road", async () => {
    window.__TIDEWELL_SHELL__ = true;
    const texts: string[] = [];
    window.webkit = { messageHandlers: { tidewell: { postMessage: async (t: string) => (texts.push(t), "#1") } } };
    await expect(invoke("x")).rejects.toBeInstanceOf(SyntaxError);
    expect(texts).toEqual([JSON.stringify({ command: "x", args: {} })]);
  });
});

describe("parseInSlices", () => {
  // A snapshot-like text above the slicing size, with strings that hold
  // every character the slicer must not take for structure.
  const tricky = ['a,b', '}]{["', 'back\\slash\\', 'quote"', 'Ž 😀 \u2028', "tab\tline\n", "\\u0041"];
  const bookings = Array.from({ length: 6000 }, (_, i) => ({
    id: i,
    guest: tricky[i % tricky.length] + i,
    nested: { list: [i, [i, { deep: "]" }], null, true, -1.5e-3] },
    empty: [],
  }));
  const snapshot = JSON.stringify({ apartments: [{ id: 1, name: "A" }], bookings, databasePath: "/x/y", n: 3, e: {}, ea: [] });

  it("gives JSON.parse's value for large texts, letting the page run between slices", async () => {
    expect(snapshot.length).toBeGreaterThan(SLICED_FROM);
    let pauses = 0;
    const pause = async () => {
      pauses++;
    };
    const cases = [
      snapshot,
      ` \n${JSON.stringify(bookings, null, 2)}\n `,
      `{"__proto__": {"polluted": 1}, "k": 1, "k": ${JSON.stringify(bookings)}, "z": "last"}`,
      `[${JSON.stringify(bookings)}, 5, "s", {"a": [1]}]`,
      // Commas everywhere inside strings and deeper values.
      JSON.stringify({ list: Array.from({ length: 3000 }, (_, i) => ({ s: `,"],`.repeat(80) + i, n: [i, ",", [i, i]] })) }),
    ];
    for (const text of cases) {
      const value = await parseInSlices(text, pause, 0);
      expect(value).toEqual(JSON.parse(text));
    }
    expect(pauses).toBeGreaterThan(10);
    const proto = (await parseInSlices(cases[2], pause, 0)) as Record<string, unknown>;
    expect(Object.getPrototypeOf(proto)).toBe(Object.prototype);
    expect(Object.keys(proto)).toEqual(["__proto__", "k", "z"]);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("refuses a malformed text with JSON.parse's own error", async () => {
    const pad = " ".repeat(SLICED_FROM);
    for (const text of [
      snapshot.slice(0, -1),
      snapshot.replace('"bookings":[', '"bookings":[,'),
      snapshot.replace(',"databasePath"', ' "databasePath"'),
      `[1, 2,]${pad}`,
      `{"a": 1}x${pad}`,
      `{"a" 1}${pad}`,
    ]) {
      let expected = "";
      try {
        JSON.parse(text);
      } catch (e) {
        expected = (e as Error).message;
      }
      expect(expected).not.toBe("");
      await expect(parseInSlices(text)).rejects.toThrow(expected);
    }
  });
});
