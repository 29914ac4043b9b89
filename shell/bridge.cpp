// The invoke bridge: the sealed channel over which the application's own
// page, and only that page, runs the command table, with the per-start secret
// that proves a message came from it; and the message side of the large
// texts' road, on which large answers and requests travel by ticket.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_internal.h"

namespace desktop {

// ---- The invoke bridge ----
//
// Only the application's own page in the window's main frame may run
// commands. WebKit tells the handler neither the frame nor the page that
// posted a message, so the shell proves it itself: a script injected only
// into the top frame, and only when that frame shows the application's own
// address, replaces the page's view of the handler with one that sends each
// request as [secret, request]. The secret is drawn afresh at every start and
// lives only in that script's closure; a frame or a page of any other origin
// reaches nothing but the raw handler and cannot know it. On arrival the
// shell also checks that the view still shows the application's page.
//
// A request that fails either check runs no command and gets one fixed
// refusal that says nothing about the notebook; it is refused rather than
// left unanswered, so that a foreign page cannot pile up pending replies.

std::string g_bridge_secret;  // 32 hex digits, fixed for the process's life

std::string random_secret() {
  auto secret = random_token();
  if (!secret) die("Tidewell: no random bytes for the command channel");
  return *secret;
}

namespace {

// True when `candidate` is the bridge secret; takes the same time wherever
// the first difference lies.
bool is_secret(GBytes* candidate) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(candidate, &size));
  return same_secret(std::string_view(data ? data : "", size), g_bridge_secret);
}

}  // namespace

// ---- The large texts' road ----
//
// The message channel carries a text as one string value through WebKit's
// script-message reply, which costs seconds for the megabytes of a large
// notebook's snapshot. The page's sealed channel may therefore ask, with a
// third element `mode` after [secret, request], for the other road:
//
//   mode 1  the request is the text itself, as on the plain channel; an
//           answer of at least kTicketAbove bytes comes back as "#<ticket>",
//           and the page fetches it from <channel>answer/<ticket>: the same
//           JSON value, in ASCII, gzip-compressed (application/gzip);
//   mode 2  the request is the ticket of a text the page has POSTed to
//           <channel>request beforehand; answered as in mode 1.
//
// Either fetch is served from memory through the application's own scheme
// and must come from the window's view while it shows the application's page,
// carrying the per-start secret in kSecretHeader; anything else gets the
// bridge's refusal (403). A ticket is good for one fetch or one message within
// the store's lifetime; tickets left over are swept, and all are dropped when
// the page (re)loads. No JSON text starts with "#", so the marker is
// unambiguous.

namespace {

constexpr size_t kTicketAbove = 256 * 1024;

enum class Road { plain = 0, answer_by_ticket = 1, request_by_ticket = 2 };

// "tidewell://<host>/.channel/": the page's address for the large texts' road.
std::string channel_base() { return std::string(app_config::kScheme) + "://" + app_host() + kChannelPath; }

}  // namespace

// The script that marks the application's own page as inside the shell,
// hands it the sealed command channel and takes the window's frame out of
// its hands: moving and resizing belong to the owner.
std::string shell_page_script() {
  return "(() => {"
         "  const secret = '" + g_bridge_secret + "';"
         "  const handlers = window.webkit.messageHandlers;"
         "  const raw = handlers.tidewell;"
         "  const post = raw.postMessage.bind(raw);"
         // The large texts' road (above): the same proof rides along
         // as a header; fetch is the one the page started with.
         "  const fetchRaw = window.fetch.bind(window);"
         "  const channel = '" + channel_base() + "';"
         "  const proof = () => ({'" + std::string(kSecretHeader) + "': secret});"
         "  const tidewell = Object.freeze({"
         "    postMessage: (request) => post([secret, request]),"
         "    send: (request, mode) => post([secret, request, mode]),"
         "    upload: (text) => fetchRaw(channel + 'request', {method: 'POST', headers: proof(), body: text,"
         "      cache: 'no-store'}),"
         "    answer: (ticket) => fetchRaw(channel + 'answer/' + encodeURIComponent(ticket),"
         "      {headers: proof(), cache: 'no-store'})});"
         "  const messageHandlers = new Proxy(handlers, {"
         "    get: (target, name) => name === 'tidewell' ? tidewell : Reflect.get(target, name)});"
         "  const namespace = window.webkit;"
         "  Object.defineProperty(namespace, 'messageHandlers', {value: messageHandlers, enumerable: true});"
         // The engine may drop and rebuild an unreferenced namespace object,
         // and the sealed channel with it: the window keeps it, under a key
         // no script can name.
         "  Object.defineProperty(window, Symbol(), {value: namespace});"
         "  window.__TIDEWELL_SHELL__ = true;"
         "  for (const name of ['resizeTo', 'resizeBy', 'moveTo', 'moveBy'])"
         "    Object.defineProperty(window, name, {value: () => {}, writable: false, configurable: false});"
         "})();";
}

namespace {

// Index (in UTF-16 code units) of the first unpaired surrogate of the string
// `value`, -1 when it is well-formed, -2 when the engine could not tell.
// Asked of the JavaScript engine that holds the value, which sees the string
// as the page wrote it; the UTF-8 conversion would silently end the text at
// such a unit.
int64_t first_unpaired_surrogate(JSCValue* value) {
  JSCContext* ctx = jsc_value_get_context(value);
  JSCValue* find = jsc_context_evaluate(
      ctx,
      "(s) => (s.isWellFormed ? s.isWellFormed() : false) ? -1 :"
      " (/[\\uD800-\\uDBFF](?![\\uDC00-\\uDFFF])|(?<![\\uD800-\\uDBFF])[\\uDC00-\\uDFFF]/.exec(s)?.index ?? -1)",
      -1);
  JSCValue* at = find && jsc_value_is_function(find)
                     ? jsc_value_function_call(find, JSC_TYPE_VALUE, value, G_TYPE_NONE)
                     : nullptr;
  const int64_t index = at && jsc_value_is_number(at) ? static_cast<int64_t>(jsc_value_to_double(at)) : -2;
  if (at) g_object_unref(at);
  if (find) g_object_unref(find);
  jsc_context_clear_exception(ctx);
  return index;
}

// The page's request text, exactly: NULs and all characters kept, as UTF-8
// in *text (the caller unrefs it); or the refusal of a text that is not
// valid Unicode.
commands::Answer request_of(JSCValue* request, GBytes** text) {
  if (!jsc_value_is_string(request)) return {false, "The command request must be a JSON text."};
  const int64_t bad = first_unpaired_surrogate(request);
  if (bad == -2) return {false, "The command request could not be read."};
  if (bad >= 0) {
    return {false, "The command request is not valid Unicode: it holds an unpaired surrogate at position " +
                       std::to_string(bad) + "."};
  }
  *text = jsc_value_to_string_as_bytes(request);
  return {true, {}};
}

// True when the message came from the application's own page in the main
// frame: the sealed channel's [secret, request] or [secret, request, mode]
// while the view shows our page. *road is the mode asked for.
bool from_own_page(JSCValue* value, JSCValue** request, Road* road) {
  if (!on_app_origin(webkit_web_view_get_uri(g_shell->view))) return false;
  if (!jsc_value_is_array(value)) return false;
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const int32_t n = jsc_value_is_number(length) ? jsc_value_to_int32(length) : 0;
  g_object_unref(length);
  if (n == 3) {
    JSCValue* mode = jsc_value_object_get_property_at_index(value, 2);
    const int32_t m = jsc_value_is_number(mode) ? jsc_value_to_int32(mode) : 0;
    g_object_unref(mode);
    if (m != 1 && m != 2) return false;
    *road = m == 1 ? Road::answer_by_ticket : Road::request_by_ticket;
  } else if (n == 2) {
    *road = Road::plain;
  } else {
    return false;
  }
  JSCValue* secret = jsc_value_object_get_property_at_index(value, 0);
  bool ok = false;
  if (jsc_value_is_string(secret)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(secret);
    ok = is_secret(bytes);
    g_bytes_unref(bytes);
  }
  g_object_unref(secret);
  if (ok) *request = jsc_value_object_get_property_at_index(value, 1);
  return ok;
}

// Answers the page's call: the value as a string (or, on the large texts'
// road, a large value's ticket), or the message as the promise's rejection.
// Main thread only.
void send_answer(JSCContext* ctx, WebKitScriptMessageReply* reply, commands::Answer answer, Road road) {
  // WebKit hands the scheme's bytes to the page slowly and in many small
  // pieces, so a large text goes compressed (tens of times smaller); and in
  // ASCII, which the page decodes and parses as 8-bit characters, markedly
  // faster than the same text with a few letters beyond ASCII. A command
  // may have answered packed already (see run_request).
  if (road != Road::plain) commands::pack_answer(answer, kTicketAbove);
  if (answer.ok && answer.packed) {
    auto ticket = g_shell->tickets->put(std::move(answer.text));
    if (!ticket) {
      webkit_script_message_reply_return_error_message(reply, ticket.error().c_str());
      return;
    }
    answer.text = "#" + *ticket;
  }
  if (answer.ok) {
    // The answer's text (megabytes for a PDF) is handed over, not copied.
    auto* text = new std::string(std::move(answer.text));
    GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    JSCValue* result = jsc_value_new_string_from_bytes(ctx, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
  }
}

// An asynchronous command's answer on its way back to the main thread.
struct Delivery {
  JSCContext* ctx;
  WebKitScriptMessageReply* reply;
  Road road;
  commands::Answer answer;
};

gboolean deliver(gpointer data) {
  std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
  send_answer(d->ctx, d->reply, std::move(d->answer), d->road);
  webkit_script_message_reply_unref(d->reply);
  g_object_unref(d->ctx);
  return G_SOURCE_REMOVE;
}

// Runs one request of the page. A synchronous command runs here and its
// answer is returned; an asynchronous one is started on a worker, which
// answers through `reply` whenever it ends, and nullopt is returned.
std::optional<commands::Answer> run_request(std::string_view message, JSCContext* ctx,
                                            WebKitScriptMessageReply* reply, Road road) {
  auto request = commands::parse_request(message);
  if (!request) return commands::Answer{false, request.error()};
  if (commands::mode_of(request->name) != commands::Mode::async) {
    // On the large texts' road, the command may write a large answer packed.
    commands::Host host = g_shell->host;
    if (road != Road::plain) host.pack_from = kTicketAbove;
    commands::Answer answer = commands::dispatch(host, *g_shell->database, request->name, request->args);
    json::release(request->args);
    return answer;
  }
  auto* delivery = new Delivery{JSC_CONTEXT(g_object_ref(ctx)), webkit_script_message_reply_ref(reply), road, {}};
  auto task = std::make_shared<commands::Request>(std::move(request).value());
  g_shell->workers->submit([delivery, task, host = &g_shell->host, db = g_shell->database.get()] {
    try {
      delivery->answer = commands::dispatch(*host, *db, task->name, task->args);
    } catch (...) {
      delivery->answer = {false, "Internal error in " + task->name};
    }
    json::release(task->args);
    g_main_context_invoke(nullptr, deliver, delivery);
  });
  return std::nullopt;
}

// The text of a request that came by ticket: the uploaded text, or the
// refusal of a ticket that is unknown, used or expired.
commands::Answer uploaded_request(JSCValue* ticket, std::string* text) {
  if (!jsc_value_is_string(ticket)) return {false, "The command request must be a JSON text."};
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(ticket);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  auto taken = g_shell->tickets->take(std::string_view(data ? data : "", size));
  if (!taken) return {false, "The command request could not be read."};
  *text = std::move(*taken);
  return {true, {}};
}

}  // namespace

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* request = nullptr;
  Road road = Road::plain;
  if (!from_own_page(value, &request, &road)) {
    webkit_script_message_reply_return_error_message(reply, kRefusal);
    return TRUE;
  }
  commands::Answer answer;
  try {
    g_autoptr(GBytes) message = nullptr;
    std::string uploaded;
    std::string_view text;
    if (road == Road::request_by_ticket) {
      answer = uploaded_request(request, &uploaded);
      text = uploaded;
    } else {
      answer = request_of(request, &message);
      gsize size = 0;
      const auto* data = answer.ok ? static_cast<const char*>(g_bytes_get_data(message, &size)) : nullptr;
      text = std::string_view(data ? data : "", size);
    }
    if (answer.ok) {
      auto now = run_request(text, jsc_value_get_context(value), reply, road);
      if (!now) {
        g_object_unref(request);
        return TRUE;  // a worker answers
      }
      answer = std::move(*now);
    }
  } catch (const std::exception& e) {
    answer = {false, std::string("Internal error: ") + e.what()};
  } catch (...) {
    answer = {false, "Internal error"};
  }
  g_object_unref(request);
  send_answer(jsc_value_get_context(value), reply, std::move(answer), road);
  return TRUE;
}

}  // namespace desktop
