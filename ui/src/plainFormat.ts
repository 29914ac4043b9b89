// Money and date texts that need neither the interface language nor the
// page: integer cents shown with a point, and day arithmetic on "YYYY-MM-DD"
// texts at midnight UTC. The document layout takes them from here, so that
// the document renderer for Node carries none of the interface's modules.

export const DAY_MS = 86_400_000;
export const DATE_MESSAGE = "Invalid calendar date.";

/** cents ÷ 100 with two decimals and a point, no grouping ("120.00"). */
export function amountText(cents: number): string {
  const sign = cents < 0 ? "-" : "";
  const abs = Math.abs(Math.trunc(cents));
  return `${sign}${Math.floor(abs / 100)}.${String(abs % 100).padStart(2, "0")}`;
}

/** The date's "YYYY-MM-DD" text (UTC). */
export function isoDate(d: Date): string {
  const y = String(d.getUTCFullYear()).padStart(4, "0");
  const m = String(d.getUTCMonth() + 1).padStart(2, "0");
  const day = String(d.getUTCDate()).padStart(2, "0");
  return `${y}-${m}-${day}`;
}

/** The date at midnight UTC; throws "Invalid calendar date." for a text that
 *  is not YYYY-MM-DD or names no real day (2023-02-29, a 13th month). */
export function parseDate(text: string): Date {
  if (typeof text !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(text)) throw new Error(DATE_MESSAGE);
  const d = new Date(`${text}T00:00:00Z`);
  if (Number.isNaN(d.getTime()) || d.toISOString().slice(0, 10) !== text) throw new Error(DATE_MESSAGE);
  return d;
}

/** Whole days from `from` to `to`; negative when `to` is earlier. */
export function nightsBetween(from: string, to: string): number {
  return Math.round((parseDate(to).getTime() - parseDate(from).getTime()) / DAY_MS);
}
