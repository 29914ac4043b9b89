import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AUTO_BACKUP_KEY,
  autoBackupText,
  defaultAutoBackupSettings,
  readAutoBackupSettings,
  useAutoBackup,
  type AutoBackup,
} from "../src/backup/autoBackup";
import { setLanguage } from "../src/i18n";
import { BackupPanel } from "../src/screens/BackupPanel";
import { fakeShell } from "./fixtures";

const START = Date.UTC(2026, 5, 1, 12);
const MIN = 60_000;
const HOUR = 60 * MIN;

/** A stand-in core whose backup_auto_save answers are held until released. */
function core(options: { failAuto?: string; folderAnswer?: () => string | null } = {}) {
  const pending: { folder: string; settle: () => void }[] = [];
  let hold = false;
  let serial = 0;
  const calls = fakeShell(async (command, args) => {
    if (command === "backup_auto_save") {
      if (hold) await new Promise<void>((go) => pending.push({ folder: args.folder as string, settle: go }));
      if (options.failAuto) throw options.failAuto;
      return `${args.folder}/Tidewell-auto-${++serial}.zip`;
    }
    if (command === "backup_select_auto_folder") return options.folderAnswer ? options.folderAnswer() : null;
    throw `unexpected ${command}`;
  });
  const saves = () => calls.filter((c) => c.command === "backup_auto_save").map((c) => c.args.folder);
  return { calls, saves, pending, holdSaves: () => (hold = true) };
}

function stored(over: Partial<typeof defaultAutoBackupSettings> & Record<string, unknown>) {
  localStorage.setItem(AUTO_BACKUP_KEY, JSON.stringify({ ...defaultAutoBackupSettings, ...over }));
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("stored settings", () => {
  it("lays stored keys over the defaults and writes the four keys first, foreign keys after", () => {
    localStorage.setItem(AUTO_BACKUP_KEY, '{"zeta":1,"error":"x","folder":"/b"}');
    const read = readAutoBackupSettings();
    expect(read).toEqual({ folder: "/b", lastSuccess: 0, lastPath: "", error: "x", zeta: 1 });
    expect(autoBackupText({ ...read, lastSuccess: 5 })).toBe('{"folder":"/b","lastSuccess":5,"lastPath":"","error":"x","zeta":1}');
    localStorage.setItem(AUTO_BACKUP_KEY, "{");
    expect(readAutoBackupSettings()).toEqual(defaultAutoBackupSettings);
  });
});

describe("the schedule", () => {
  beforeEach(() => vi.useFakeTimers({ now: START, toFake: ["Date", "setInterval", "clearInterval", "setTimeout", "clearTimeout"] }));
  afterEach(() => vi.useRealTimers());

  it("gates each check by shell, folder, a day since success and five minutes since the attempt", async () => {
    const table: { name: string; stored: Partial<typeof defaultAutoBackupSettings>; shell?: boolean; at: number[] }[] = [
      { name: "no folder: never", stored: {}, at: [] },
      { name: "outside the shell: never", stored: { folder: "/f" }, shell: false, at: [] },
      { name: "never saved: at once", stored: { folder: "/f" }, at: [0] },
      { name: "23 hours ago: after the full day, within a minute", stored: { folder: "/f", lastSuccess: START - 23 * HOUR }, at: [60] },
      { name: "success in the future (clock set back): at once", stored: { folder: "/f", lastSuccess: START + 10 * HOUR }, at: [0] },
    ];
    for (const row of table) {
      vi.setSystemTime(START);
      localStorage.clear();
      stored(row.stored);
      const shell = core();
      if (row.shell === false) delete window.__TIDEWELL_SHELL__;
      const view = renderHook(() => useAutoBackup());
      const minutes: number[] = [];
      for (let minute = 0; minute <= 61; minute++) {
        if (minute > 0) await advance(MIN);
        else await advance(0);
        while (shell.saves().length > minutes.length) minutes.push(minute);
      }
      expect(minutes, row.name).toEqual(row.at);
      view.unmount();
      // No timer outlives App.
      await advance(2 * 24 * HOUR);
      expect(shell.saves().length, row.name).toBe(row.at.length);
    }
  });

  it("retries a failing folder every five minutes, at once after a restart, and stores the failure", async () => {
    stored({ folder: "/f", lastSuccess: 7, lastPath: "/f/old.zip" });
    const shell = core({ failAuto: "No space left on device (os error 28)" });
    const first = renderHook(() => useAutoBackup());
    await advance(0);
    expect(shell.saves()).toHaveLength(1);
    expect(first.result.current.settings).toMatchObject({ error: "No space left on device (os error 28)", lastSuccess: 7, lastPath: "/f/old.zip" });
    await advance(4 * MIN);
    expect(shell.saves()).toHaveLength(1);
    await advance(MIN);
    expect(shell.saves()).toHaveLength(2);
    // "Back up now" skips the waits, and its failure does not bring the next retry forward.
    await act(() => first.result.current.run(true));
    expect(shell.saves()).toHaveLength(3);
    await advance(4 * MIN);
    expect(shell.saves()).toHaveLength(3);
    first.unmount();
    renderHook(() => useAutoBackup());
    await advance(0);
    expect(shell.saves()).toHaveLength(4);
    expect(JSON.parse(localStorage.getItem(AUTO_BACKUP_KEY)!).error).toBe("No space left on device (os error 28)");
  });

  it("records a success and repeats it only after a day; Back up now writes at once", async () => {
    stored({ folder: "/f", error: "old failure" });
    const shell = core();
    const view = renderHook(() => useAutoBackup());
    await advance(0);
    expect(view.result.current.settings).toEqual({ folder: "/f", lastSuccess: START, lastPath: "/f/Tidewell-auto-1.zip", error: "" });
    expect(localStorage.getItem(AUTO_BACKUP_KEY)).toBe('{"folder":"/f","lastSuccess":1780315200000,"lastPath":"/f/Tidewell-auto-1.zip","error":""}');
    await advance(MIN);
    await act(() => view.result.current.run(true));
    expect(shell.saves()).toHaveLength(2);
    await advance(24 * HOUR - 2 * MIN);
    expect(shell.saves()).toHaveLength(2);
    await advance(2 * MIN);
    expect(shell.saves()).toHaveLength(3);
  });

  it("drops the result of a backup whose folder was changed meanwhile, and the new folder waits its five minutes", async () => {
    stored({ folder: "/old" });
    const shell = core({ folderAnswer: () => "/new" });
    shell.holdSaves();
    const view = renderHook(() => useAutoBackup());
    await advance(0);
    expect(view.result.current.busy).toBe(true);
    // The owner picks another folder while the scheduled backup runs.
    await act(() => view.result.current.choose());
    expect(view.result.current.settings).toEqual({ ...defaultAutoBackupSettings, folder: "/new" });
    expect(shell.saves()).toEqual(["/old"]); // the forced run did nothing: one is in progress
    await act(async () => shell.pending.shift()!.settle());
    await advance(0);
    expect(view.result.current.busy).toBe(false);
    expect(view.result.current.settings).toEqual({ ...defaultAutoBackupSettings, folder: "/new" });
    await advance(4 * MIN);
    expect(shell.saves()).toEqual(["/old"]);
    await advance(MIN);
    expect(shell.saves()).toEqual(["/old", "/new"]);
    await act(async () => shell.pending.shift()!.settle());
    await advance(0);
    expect(view.result.current.settings.lastPath).toBe("/new/Tidewell-auto-2.zip");
  });

  it("a cancelled folder choice changes nothing; a failed one stores its text; Turn off stores the defaults", async () => {
    stored({ folder: "/f", lastSuccess: START - HOUR, zeta: true });
    let answer: () => string | null = () => null;
    const shell = core({ folderAnswer: () => answer() });
    const view = renderHook(() => useAutoBackup());
    await advance(0);
    await act(() => view.result.current.choose());
    expect(view.result.current.settings).toMatchObject({ folder: "/f", lastSuccess: START - HOUR });
    answer = () => {
      throw "The Tidewell window was closed.";
    };
    await act(() => view.result.current.choose());
    expect(view.result.current.settings.error).toBe("The Tidewell window was closed.");
    act(() => view.result.current.disable());
    expect(localStorage.getItem(AUTO_BACKUP_KEY)).toBe('{"folder":"","lastSuccess":0,"lastPath":"","error":""}');
    await act(() => view.result.current.run(true));
    expect(shell.saves()).toEqual([]);
  });
});

describe("BackupPanel", () => {
  afterEach(() => act(() => setLanguage("en")));

  function auto(over: Partial<AutoBackup> = {}): AutoBackup {
    return { settings: { ...defaultAutoBackupSettings }, busy: false, choose: vi.fn(async () => {}), disable: vi.fn(), run: vi.fn(async () => {}), ...over };
  }

  it("shows the saved and restored paths, the reload failure instead, and nothing for a cancel", async () => {
    const answers: Record<string, unknown[]> = { backup_export: ["/home/o/Tidewell-backup.zip", null], backup_restore: [null, "/data/before-restore-1.zip", "/data/before-restore-2.zip"] };
    fakeShell((command) => answers[command].shift());
    let reloadFails = false;
    const onRestore = vi.fn(async () => {
      if (reloadFails) throw "Database is unavailable.";
    });
    render(<BackupPanel onRestore={onRestore} autoBackup={auto()} />);
    const save = screen.getByRole("button", { name: "Save ZIP backup" });
    const restore = screen.getByRole("button", { name: "Select restore folder" });
    await act(async () => fireEvent.click(save));
    expect(screen.getByText("Backup saved: /home/o/Tidewell-backup.zip")).toBeInTheDocument();
    await act(async () => fireEvent.click(save));
    expect(screen.queryByText(/Backup saved/)).toBeNull();
    await act(async () => fireEvent.click(restore));
    expect(onRestore).not.toHaveBeenCalled();
    expect(screen.queryAllByRole("status")).toHaveLength(0);
    await act(async () => fireEvent.click(restore));
    expect(onRestore).toHaveBeenCalledTimes(1);
    // A success in the notice look; a failure, the reload's included, in the error look.
    expect(screen.getByRole("status")).toHaveTextContent("Data restored. Safety backup of previous data: /data/before-restore-1.zip");
    expect(screen.getByRole("status")).not.toHaveClass("form-error");
    reloadFails = true;
    await act(async () => fireEvent.click(restore));
    expect(screen.getByRole("status")).toHaveTextContent(/^Database is unavailable\.$/);
    expect(screen.getByRole("status")).toHaveClass("form-error");
  });

  it("shows a command's failure unchanged, and the automatic state in Croatian", async () => {
    fakeShell(() => {
      throw "Data changed during restore; nothing was replaced. Try again.";
    });
    const { rerender } = render(<BackupPanel onRestore={async () => {}} autoBackup={auto()} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Select restore folder" })));
    expect(screen.getByRole("status")).toHaveTextContent("Data changed during restore; nothing was replaced. Try again.");
    expect(screen.getByRole("status")).toHaveClass("form-error");
    expect(screen.queryByRole("button", { name: "Back up now" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Turn off" })).toBeNull();

    act(() => setLanguage("hr"));
    const state = auto({ settings: { folder: "/cloud/Tidewell", lastSuccess: START, lastPath: "/x", error: "Permission denied (os error 13)" }, busy: true });
    rerender(<BackupPanel onRestore={async () => {}} autoBackup={state} />);
    expect(screen.getByText("Mapa: /cloud/Tidewell")).toBeInTheDocument();
    expect(screen.getByText(/^Zadnja spremljena kopija: /)).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("Automatsko spremanje nije uspjelo: Permission denied (os error 13)");
    expect(screen.getByRole("alert")).toHaveClass("form-error");
    expect(screen.getByText("Spremanje kopije…")).toBeInTheDocument();
    for (const name of ["Odaberi mapu", "Spremi sada", "Isključi"]) expect(screen.getByRole("button", { name })).toBeDisabled();
  });
});
