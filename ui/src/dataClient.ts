// The frame's access to the core's data commands.
import { insideShell, type AnswerReader } from "./bridge";
import { commandClient } from "./commandClient";
import { parseInSlices, textInSlices } from "./sliceParse";
import type { Apartment, Booking, Snapshot } from "./types";

export const OUTSIDE_SHELL_MESSAGE =
  "Open Tidewell as a desktop app to access your local data. " +
  "To work on the interface, start the desktop build with scripts/run.sh, which serves this page inside its window.";

function isSnapshot(value: unknown): value is Snapshot {
  const v = value as Snapshot | null;
  return (
    typeof v === "object" && v !== null && Array.isArray(v.apartments) && Array.isArray(v.bookings) &&
    typeof v.databasePath === "string"
  );
}

// The snapshot runs to many megabytes on a large notebook: it is decoded and
// parsed in slices, so the page keeps drawing and taking input meanwhile.
const readInSlices: AnswerReader = async ({ text, response }) => {
  const whole = response ? await textInSlices(response) : (text as string);
  performance.mark("tidewell:load-data-read");
  return parseInSlices(whole);
};

export const dataClient = {
  /** The whole snapshot; refused at once outside the desktop shell. */
  async load(): Promise<Snapshot> {
    if (!insideShell()) throw new Error(OUTSIDE_SHELL_MESSAGE);
    const answer = await commandClient.loadData(readInSlices);
    if (!isSnapshot(answer)) throw new Error("The local data came back in a form this version cannot read.");
    return answer;
  },
  saveApartment(apartment: Apartment): Promise<number> {
    return commandClient.saveApartment({ apartment });
  },
  saveBooking(booking: Booking): Promise<number> {
    return commandClient.saveBooking({ booking });
  },
};

/** The text to show for a failure: an Error's message, or a core message
 *  string as it came. */
export function errorText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}
