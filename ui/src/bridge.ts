// The page's side of the window shell's command channel.
//
// The shell marks every page it loads with window.__TIDEWELL_SHELL__ = true
// before any script runs, and registers a message handler "tidewell" that
// answers each posted request with a promise: resolved with the compact JSON
// text of the command's answer, or rejected with an Error whose message is the
// core's message text.
//
// Large texts take another road, where the shell offers it (send, upload and
// answer on the handler): a request of LARGE_REQUEST characters or more is
// POSTed through the application's own URL scheme first and the message
// carries its one-time ticket; an answer the shell finds large comes back as
// "#<ticket>" and is fetched from the scheme (gzip-compressed when its type
// says application/gzip) and parsed. Both roads give the
// same answers and the same refusals: a request the scheme does not take goes
// by the message channel, whose checks then answer it.
//
// invoke() hands a core refusal on as a plain string, so that callers can tell
// it from an exception raised in the page (an Error).

interface ShellHandler {
  postMessage(message: string): Promise<unknown>;
  /** The message channel with the road asked for: ANSWER_BY_TICKET, or
   *  REQUEST_BY_TICKET with an upload's ticket in place of the request. */
  send?(request: string, mode: number): Promise<unknown>;
  /** POSTs a request's text; the response's body is its ticket. */
  upload?(text: string): Promise<Response>;
  /** Fetches the answer left under a ticket. */
  answer?(ticket: string): Promise<Response>;
}

declare global {
  interface Window {
    __TIDEWELL_SHELL__?: boolean;
    webkit?: { messageHandlers?: { tidewell?: ShellHandler } };
  }
}

export const ANSWER_BY_TICKET = 1;
export const REQUEST_BY_TICKET = 2;
/** Requests from this many UTF-16 units on are uploaded. */
export const LARGE_REQUEST = 256 * 1024;

/** True when the page runs inside the desktop window shell. */
export function insideShell(): boolean {
  return typeof window !== "undefined" && window.__TIDEWELL_SHELL__ === true;
}

/** How an answer's JSON text becomes its value; the default is JSON.parse. */
export type AnswerReader = (answer: { text?: string; response?: Response }) => Promise<unknown>;

/** The body of a fetched answer, inflated where it came compressed. */
export function answerBody(response: Response): Response {
  if (response.headers.get("content-type") !== "application/gzip" || !response.body) return response;
  return new Response(response.body.pipeThrough(new DecompressionStream("gzip")));
}

const readAnswer: AnswerReader = async ({ text, response }) => (response ? answerBody(response).json() : JSON.parse(text as string));

type Large = Required<ShellHandler>;

function offersLargeRoad(handler: ShellHandler): handler is Large {
  return typeof handler.send === "function" && typeof handler.upload === "function" && typeof handler.answer === "function";
}

/** The ticket of the uploaded request, or null when the scheme did not take
 *  it (the message channel then carries the text and answers for it). */
async function uploaded(handler: Large, request: string): Promise<string | null> {
  // An unpaired surrogate would be replaced on the way; the message channel
  // refuses such a request by its position.
  const wellFormed = (request as string & { isWellFormed?: () => boolean }).isWellFormed?.() ?? false;
  if (request.length < LARGE_REQUEST || !wellFormed) return null;
  try {
    const response = await handler.upload(request);
    if (!response.ok) return null;
    const ticket = await response.text();
    return /^[0-9a-f]{32}$/.test(ticket) ? ticket : null;
  } catch {
    return null;
  }
}

/** Runs a core command. Resolves with its JSON answer; rejects with the
 *  core's message string, or with an Error when the page itself failed.
 *  `read` turns the answer's JSON text into its value. */
export async function invoke<T = unknown>(name: string, args?: Record<string, unknown>, read: AnswerReader = readAnswer): Promise<T> {
  const handler = window.webkit?.messageHandlers?.tidewell;
  if (!handler) throw new Error("The desktop command channel is not available.");
  const request = JSON.stringify({ command: name, args: args ?? {} });
  const large = offersLargeRoad(handler) ? handler : null;
  let answer: unknown;
  try {
    if (!large) {
      answer = await handler.postMessage(request);
    } else {
      const ticket = await uploaded(large, request);
      answer = await (ticket === null ? large.send(request, ANSWER_BY_TICKET) : large.send(ticket, REQUEST_BY_TICKET));
    }
  } catch (failure) {
    // The shell rejects with the core's message; pass on the plain text.
    throw failure instanceof Error ? failure.message : String(failure);
  }
  if (typeof answer !== "string") throw new Error(`The command ${name} answered no JSON text.`);
  if (large && answer.startsWith("#")) {
    let response: Response;
    try {
      response = await large.answer(answer.slice(1));
    } catch (failure) {
      throw new Error(`The answer of ${name} could not be fetched: ${failure instanceof Error ? failure.message : String(failure)}`);
    }
    if (!response.ok) throw new Error(`The answer of ${name} could not be fetched: ${await response.text()}`);
    return (await read({ response })) as T;
  }
  return (await read({ text: answer })) as T;
}
