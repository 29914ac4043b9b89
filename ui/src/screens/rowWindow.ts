// Drawing only the rows of a long list that are in or near the viewport.
//
// A notebook may hold dozens of apartments and thousands of reservations, and
// every element of the page has its cost whenever the list is drawn again, and
// each time a dialog opens (the page behind it turns inert). A list that uses
// this hook draws a window of its rows and stands spacers of the right height
// in for the others; the window follows the page's scroll position and size.
//
// The rows drawn carry their index in a data-row attribute; their height is
// measured from them, so rows must be of one height. Without layout (no drawn
// row has a height) every row is drawn.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

/** The rows drawn [start, end) and the row height the spacers use. */
type Window = { start: number; end: number; row: number } | "all";

/** The window for a viewport running from `from` to `to` pixels below the
 *  top of the first row, or null when `current` still covers it with half of
 *  `overscan` to spare. The window reaches `overscan` rows beyond each edge. */
export function windowFor(
  current: { start: number; end: number },
  count: number,
  row: number,
  from: number,
  to: number,
  overscan: number,
): { start: number; end: number } | null {
  const first = Math.max(0, Math.floor(from / row));
  const last = Math.min(count, Math.ceil(to / row));
  const margin = overscan / 2;
  const covered =
    current.start <= Math.max(0, first - margin) && current.end >= Math.min(count, last + margin) && current.end <= count;
  if (covered) return null;
  return { start: Math.max(0, Math.min(first, count) - overscan), end: Math.min(count, Math.max(last, 0) + overscan) };
}

export interface RowWindow<T extends HTMLElement> {
  /** The element that holds the rows. */
  ref: RefObject<T | null>;
  /** The rows to draw, [start, end). */
  start: number;
  end: number;
  /** The heights of the spacers above and below the drawn rows, in pixels. */
  before: number;
  after: number;
}

/** A window over `count` rows: `first` rows are drawn until the first
 *  measurement, and `overscan` rows beyond each edge of the viewport. */
export function useRowWindow<T extends HTMLElement>(count: number, first: number, overscan: number): RowWindow<T> {
  const ref = useRef<T>(null);
  const [view, setView] = useState<Window>({ start: 0, end: first, row: 0 });
  const latest = useRef({ view, count });
  latest.current = { view, count };

  // Measures the drawn rows and moves the window when the viewport has left
  // the part it covers.
  const follow = useCallback(() => {
    const root = ref.current;
    const { view, count } = latest.current;
    if (!root || view === "all") return;
    const rows = root.querySelectorAll<HTMLElement>("[data-row]");
    if (rows.length === 0) return;
    const top = rows[0].getBoundingClientRect().top;
    const row = (rows[rows.length - 1].getBoundingClientRect().bottom - top) / rows.length;
    if (!(row > 0)) {
      setView("all");
      return;
    }
    // Where the top of row 0 is, drawn or not.
    const origin = top - Number(rows[0].dataset.row) * row;
    const next = windowFor(view, count, row, -origin, window.innerHeight - origin, overscan);
    if (next) setView({ ...next, row });
    else if (Math.abs(view.row - row) > 0.5) setView({ ...view, row });
  }, [overscan]);

  useLayoutEffect(follow);

  useEffect(() => {
    const options = { capture: true, passive: true };
    document.addEventListener("scroll", follow, options);
    window.addEventListener("resize", follow);
    return () => {
      document.removeEventListener("scroll", follow, options);
      window.removeEventListener("resize", follow);
    };
  }, [follow]);

  if (view === "all") return { ref, start: 0, end: count, before: 0, after: 0 };
  // A list that changed under the window keeps its place; one that became
  // shorter than it shows its last rows until the window is measured again.
  const end = Math.min(view.end, count);
  const start = Math.max(0, Math.min(view.start, end - (view.end - view.start)));
  return { ref, start, end, before: start * view.row, after: (count - end) * view.row };
}
