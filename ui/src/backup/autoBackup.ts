// The automatic-backup schedule: the settings kept in web storage under
// "tidewell.autoBackup", and the hook that writes one automatic backup a day
// into the chosen folder while the application is open.
//
// The hook is run once, at the top of App, for as long as App lives: it
// checks at mount and then every minute. A check writes a backup when a day
// has passed since the last success and five minutes since the last attempt
// of this run of the interface; "Back up now" and a newly chosen folder skip
// both waits. Only one automatic backup runs at a time, and a result whose
// folder was changed or turned off meanwhile is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { insideShell } from "../bridge";
import { commandClient } from "../commandClient";
import { errorText } from "../dataClient";

export const AUTO_BACKUP_KEY = "tidewell.autoBackup";
export const CHECK_EVERY_MS = 60_000;
export const DAY_MS = 86_400_000;
export const RETRY_AFTER_MS = 300_000;

export interface AutoBackupSettings {
  /** The folder for automatic backups; empty: automatic backups are off. */
  folder: string;
  /** Completion time of the last successful automatic backup (ms since the epoch); 0: never. */
  lastSuccess: number;
  /** Path answered by the last successful automatic backup. */
  lastPath: string;
  /** Text of the last failed automatic backup or folder choice. */
  error: string;
  /** Keys stored by someone else are carried along unchanged. */
  [foreign: string]: unknown;
}

export const defaultAutoBackupSettings: AutoBackupSettings = { folder: "", lastSuccess: 0, lastPath: "", error: "" };

/** The stored settings laid over the defaults; unreadable text gives the defaults. */
export function readAutoBackupSettings(storage: Storage = window.localStorage): AutoBackupSettings {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(AUTO_BACKUP_KEY) ?? "{}");
    return { ...defaultAutoBackupSettings, ...(parsed as object) };
  } catch {
    return { ...defaultAutoBackupSettings };
  }
}

/** The stored text: the four keys in their fixed order, then any foreign keys. */
export function autoBackupText(settings: AutoBackupSettings): string {
  const { folder, lastSuccess, lastPath, error, ...foreign } = settings;
  return JSON.stringify({ folder, lastSuccess, lastPath, error, ...foreign });
}

export interface AutoBackup {
  settings: AutoBackupSettings;
  busy: boolean;
  choose: () => Promise<void>;
  disable: () => void;
  run: (force?: boolean) => Promise<void>;
}

/** Whether an unforced check writes a backup now. A last success or attempt
 *  in the future (a clock that went back) counts as long enough ago, so that
 *  a clock set back cannot stop daily backups. */
export function due(now: number, lastSuccess: number, lastAttempt: number): boolean {
  const dayPassed = now - lastSuccess >= DAY_MS || lastSuccess > now;
  const retryPassed = now - lastAttempt >= RETRY_AFTER_MS || lastAttempt > now;
  return dayPassed && retryPassed;
}

export function useAutoBackup(): AutoBackup {
  const [settings, setSettings] = useState<AutoBackupSettings>(() => readAutoBackupSettings());
  const [busy, setBusy] = useState(false);
  const current = useRef(settings);
  const inProgress = useRef(false);
  const lastAttempt = useRef(0);

  const store = useCallback((next: AutoBackupSettings) => {
    current.current = next;
    try {
      window.localStorage.setItem(AUTO_BACKUP_KEY, autoBackupText(next));
    } catch {
      // Storage full or refused: the settings still hold for this run.
    }
    setSettings(next);
  }, []);

  const run = useCallback(
    async (force = false) => {
      const taken = current.current;
      if (!insideShell() || !taken.folder || inProgress.current) return;
      const now = Date.now();
      if (!force && !due(now, taken.lastSuccess, lastAttempt.current)) return;
      const folder = taken.folder;
      inProgress.current = true;
      lastAttempt.current = now;
      setBusy(true);
      try {
        const path = await commandClient.backupAutoSave({ folder });
        if (current.current.folder === folder)
          store({ ...current.current, lastSuccess: Date.now(), lastPath: path, error: "" });
      } catch (failure) {
        if (current.current.folder === folder) store({ ...current.current, error: errorText(failure) });
      } finally {
        inProgress.current = false;
        setBusy(false);
      }
    },
    [store],
  );

  const choose = useCallback(async () => {
    try {
      const folder = await commandClient.backupSelectAutoFolder();
      if (!folder) return;
      store({ ...defaultAutoBackupSettings, folder });
      void run(true);
    } catch (failure) {
      store({ ...current.current, error: errorText(failure) });
    }
  }, [run, store]);

  const disable = useCallback(() => store({ ...defaultAutoBackupSettings }), [store]);

  useEffect(() => {
    void run();
    const timer = window.setInterval(() => void run(), CHECK_EVERY_MS);
    return () => window.clearInterval(timer);
  }, [run]);

  return { settings, busy, choose, disable, run };
}
