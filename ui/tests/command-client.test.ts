// The typed client against the core's command table: one function per row,
// in the table's order, each sending its own command with the request as
// given and resolving with the answer.
import { describe, expect, it } from "vitest";
import table from "../../core/app/commands.cpp?raw";
import { commandClient } from "../src/commandClient";
import { fakeShell } from "./fixtures";

describe("commandClient", () => {
  it("mirrors the core's command table row for row", async () => {
    const rows = [...table.matchAll(/^\s*\{"(\w+)", (?:sync|async),/gm)].map((m) => m[1]);
    expect(rows.length).toBeGreaterThan(0);
    const calls = fakeShell((command) => (command === "document_prepare" ? '{"bytes":null,"id":7,"snapshot":"{}"}' : command));
    const answers: unknown[] = [];
    for (const call of Object.values(commandClient)) {
      const send = call as (request?: object) => Promise<unknown>;
      answers.push(await (call === commandClient.loadData ? send() : send({ probe: 1 })));
    }
    expect(calls.map((c) => c.command)).toEqual(rows);
    // A request goes as given; a command without one sends no arguments.
    for (const c of calls) expect(c.args).toEqual(["load_data", "pricing_load", "template_load", "backup_export", "backup_restore", "backup_select_auto_folder"].includes(c.command) ? {} : { probe: 1 });
    // Answers come back as the core gave them; the prepared document is read from its JSON text.
    expect(answers[rows.indexOf("backup_restore")]).toBe("backup_restore");
    expect(answers[rows.indexOf("document_prepare")]).toEqual({ bytes: null, id: 7, snapshot: "{}" });
  });
});
