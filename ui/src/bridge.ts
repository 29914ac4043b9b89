// The page's side of the window shell's command channel.
//
// The shell marks every page it loads with window.__TIDEWELL_SHELL__ = true
// before any script runs, and registers a message handler "tidewell" that
// answers each posted request with a promise: resolved with the compact JSON
// text of the command's answer, or rejected with an Error whose message is the
// core's message text.
//
// invoke() hands a core refusal on as a plain string, so that callers can tell
// it from an exception raised in the page (an Error).

interface ShellHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    __TIDEWELL_SHELL__?: boolean;
    webkit?: { messageHandlers?: { tidewell?: ShellHandler } };
  }
}

/** True when the page runs inside the desktop window shell. */
export function insideShell(): boolean {
  return typeof window !== "undefined" && window.__TIDEWELL_SHELL__ === true;
}

/** Runs a core command. Resolves with its JSON answer; rejects with the
 *  core's message string, or with an Error when the page itself failed. */
export async function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const handler = window.webkit?.messageHandlers?.tidewell;
  if (!handler) throw new Error("The desktop command channel is not available.");
  const request = JSON.stringify({ command: name, args: args ?? {} });
  let answer: unknown;
  try {
    answer = await handler.postMessage(request);
  } catch (failure) {
    // The shell rejects with the core's message; pass on the plain text.
    throw failure instanceof Error ? failure.message : String(failure);
  }
  if (typeof answer !== "string") throw new Error(`The command ${name} answered no JSON text.`);
  return JSON.parse(answer) as T;
}
