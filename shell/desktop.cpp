// The desktop face on GTK 3 and WebKitGTK: start-up, the window, the embedded
// interface served through a custom URL scheme, the policy that keeps the
// view on that page alone, and the bridge over which the page (and only
// that page) invokes the command table.
//
// This folder is the only code that includes GTK or WebKit. Start-up builds
// the compiled-in context on a thread of its own with an 8 MiB stack, runs the
// setup step (data folder and database), then the event loop on the main
// thread. No exception ever crosses into a GTK or WebKit callback.
#include "desktop.h"

#include <brotli/decode.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app_config.h"
#include "commands.h"
#include "embedded_assets.h"
#include "native_dialogs.h"
#include "process.h"
#include "startup.h"
#include "ticket_store.h"
#include "worker_pool.h"

namespace desktop {
namespace {

[[noreturn]] void die(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::exit(101);
}

// ---- The compiled-in context, built on its own 8 MiB thread ----

struct ContextJob {
  std::optional<app_config::Context> context;
  std::string failure;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = app_config::build(embedded_assets());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

app_config::Context context_on_own_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  ContextJob job;
  if (pthread_create(&thread, &attr, build_context, &job) != 0) die("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) die("Tidewell: creating the generated application context failed: " + job.failure);
  return std::move(*job.context);
}

// ---- Shared state of the running window ----

struct Shell {
  app_config::Context context;
  std::unique_ptr<Database> database;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The asynchronous runtime: the dialogs the commands wait on, and the
  // workers they wait on. Declared after the database, so they end first.
  std::unique_ptr<NativeDialogs> dialogs;
  commands::Host host;
  std::unique_ptr<WorkerPool> workers;
  // Large answers and requests in transit between the page and the core
  // (see the large texts' road below).
  std::unique_ptr<TicketStore> tickets;
};

Shell* g_shell = nullptr;  // lives for the whole event loop

// ---- Embedded assets ----

std::optional<std::string> decompress(const app_config::Asset& a) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = a.size;
  const uint8_t* next_in = a.data;
  BrotliDecoderResult r;
  do {
    uint8_t buf[65536];
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

void finish_with(WebKitURISchemeRequest* request, int status, const char* mime, std::string body,
                 bool no_store = false) {
  // The body (megabytes for a command's answer) is handed over, not copied.
  auto* text = new std::string(std::move(body));
  const gsize size = text->size();
  GBytes* bytes = g_bytes_new_with_free_func(text->data(), size,
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", g_shell->context.csp.c_str());
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (no_store) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

bool serve_channel(WebKitURISchemeRequest* request, const std::string& path);

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (serve_channel(request, path)) return;
  if (path.empty() || path == "/") path = "/index.html";
  const auto& table = g_shell->context.assets;
  for (size_t i = 0; i < table.count; ++i) {
    const auto& a = table.assets[i];
    if (a.path != path) continue;
    auto body = decompress(a);
    if (!body) break;
    std::string mime(a.mime);
    finish_with(request, 200, mime.c_str(), std::move(*body));
    return;
  }
  finish_with(request, 404, "text/plain; charset=utf-8", "Not found");
}

// ---- The application's own origin ----

// The host of the page's own address.
const std::string& app_host() {
  static const std::string host = [] {
    GUri* page = g_uri_parse(app_config::kPageUri, G_URI_FLAGS_NONE, nullptr);
    g_assert(page != nullptr && g_uri_get_host(page) != nullptr);
    std::string out = g_uri_get_host(page);
    g_uri_unref(page);
    return out;
  }();
  return host;
}

// True when `uri` is on the page's own origin: the custom scheme on the
// page's host. Every address is judged by parsing it, never by comparing
// prefixes, so that "tidewell://localhost.example/" or
// "tidewell://x@localhost/" is not ours.
bool on_app_origin(const char* uri) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ours = scheme && g_ascii_strcasecmp(scheme, app_config::kScheme) == 0 && host &&
                    g_ascii_strcasecmp(host, app_host().c_str()) == 0 && !g_uri_get_userinfo(parsed) &&
                    g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return ours;
}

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

constexpr const char* kRefusal = "This page may not run Tidewell commands.";

// True when `candidate` is the bridge secret; takes the same time wherever
// the first difference lies.
bool is_secret(GBytes* candidate) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(candidate, &size));
  return same_secret(std::string_view(data ? data : "", size), g_bridge_secret);
}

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

constexpr const char* kSecretHeader = "X-Tidewell-Secret";
constexpr const char* kChannelPath = "/.channel/";
constexpr size_t kTicketAbove = 256 * 1024;
constexpr size_t kLargestUpload = 512u << 20;

enum class Road { plain = 0, answer_by_ticket = 1, request_by_ticket = 2 };

// "tidewell://<host>/.channel/": the page's address for the large texts' road.
std::string channel_base() { return std::string(app_config::kScheme) + "://" + app_host() + kChannelPath; }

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

// ---- The large texts' road: the scheme's side ----

// True when a fetch of the channel came from the window's own view while it
// shows the application's page, with the secret in its header.
bool channel_fetch_allowed(WebKitURISchemeRequest* request) {
  if (webkit_uri_scheme_request_get_web_view(request) != g_shell->view) return false;
  if (!on_app_origin(webkit_web_view_get_uri(g_shell->view))) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* secret = headers ? soup_message_headers_get_one(headers, kSecretHeader) : nullptr;
  return secret && same_secret(secret, g_bridge_secret);
}

constexpr const char* kTextPlain = "text/plain; charset=utf-8";

// A POSTed request's text has been read into `out`: keep it under a ticket and
// answer the ticket.
void on_upload_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<WebKitURISchemeRequest*>(data);
  auto* out = G_MEMORY_OUTPUT_STREAM(g_object_get_data(G_OBJECT(request), "tidewell-upload"));
  GError* error = nullptr;
  const gssize read = g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
  if (read < 0) {
    finish_with(request, 400, kTextPlain, std::string("The request could not be read: ") + error->message, true);
    g_clear_error(&error);
  } else if (g_memory_output_stream_get_data_size(out) > kLargestUpload) {
    finish_with(request, 413, kTextPlain, "The request is too large.", true);
  } else {
    const auto* bytes = static_cast<const char*>(g_memory_output_stream_get_data(out));
    auto ticket = g_shell ? g_shell->tickets->put(std::string(bytes ? bytes : "", g_memory_output_stream_get_data_size(out)))
                          : Result<std::string>(fail("The window is closing."));
    if (ticket) {
      finish_with(request, 200, kTextPlain, *ticket, true);
    } else {
      finish_with(request, 503, kTextPlain, ticket.error(), true);
    }
  }
  g_object_unref(request);  // drops the output stream with it
}

// Serves the channel's paths (answering true), or leaves the request to the
// assets (false).
bool serve_channel(WebKitURISchemeRequest* request, const std::string& path) {
  if (path.rfind(kChannelPath, 0) != 0) return false;
  if (!channel_fetch_allowed(request)) {
    finish_with(request, 403, kTextPlain, kRefusal, true);
    return true;
  }
  const std::string rest = path.substr(std::strlen(kChannelPath));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool get = method && std::strcmp(method, "GET") == 0;
  const bool post = method && std::strcmp(method, "POST") == 0;
  if (get && rest.rfind("answer/", 0) == 0) {
    auto text = g_shell->tickets->take(std::string_view(rest).substr(7));
    if (!text) {
      finish_with(request, 404, kTextPlain, "This answer is no longer available.", true);
    } else {
      finish_with(request, 200, "application/gzip", std::move(*text), true);
    }
    return true;
  }
  if (post && rest == "request") {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) {
      finish_with(request, 400, kTextPlain, "The request has no body.", true);
      return true;
    }
    GOutputStream* out = g_memory_output_stream_new_resizable();
    g_object_set_data_full(G_OBJECT(request), "tidewell-upload", out, g_object_unref);
    g_object_ref(request);
    g_output_stream_splice_async(out, body,
                                 static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                       G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                                 G_PRIORITY_DEFAULT, nullptr, on_upload_read, request);
    g_object_unref(body);
    return true;
  }
  finish_with(request, 404, kTextPlain, "Not found", true);
  return true;
}

// How long a ticket is good for: 30 s, time enough for any page to fetch at
// once; an automation session may shorten it (TIDEWELL_TICKET_LIFETIME_MS)
// to see tickets expire.
bool automation_requested();

std::chrono::milliseconds ticket_lifetime() {
  const char* v = std::getenv("TIDEWELL_TICKET_LIFETIME_MS");
  if (automation_requested() && v && *v) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(30);
}

// Tickets nobody fetched are released once expired.
gboolean sweep_tickets(gpointer) {
  if (g_shell) g_shell->tickets->sweep();
  return G_SOURCE_CONTINUE;
}

// A page that (re)loads holds no ticket of the one before it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED && g_shell) g_shell->tickets->clear();
}

// ---- Keeping the view on the application's page ----
//
// The view shows the application's own page and nothing else: every
// navigation, frame load, response and new window whose address is not on
// the application's origin is refused, whatever started it (the page, a
// dropped file or link, a form, an automation client). A link to a web page
// that the owner clicks is handed to the default browser instead; under
// automation the browser is never started, and the address is written as
// one line to the file named by TIDEWELL_BROWSER_LOG, if set.

bool automation_requested();

void hand_to_browser(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return;
  if (!webkit_navigation_action_is_user_gesture(action)) return;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  gchar* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
  const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  if (!web) return;
  if (automation_requested()) {
    const char* log = std::getenv("TIDEWELL_BROWSER_LOG");
    if (!log || !*log) return;
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", uri);
      std::fclose(f);
    }
    return;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::fprintf(stderr, "Tidewell: could not open %s in the browser: %s\n", uri, error ? error->message : "");
    g_clear_error(&error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_app_origin(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        hand_to_browser(action);
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      WebKitURIRequest* request =
          webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      if (on_app_origin(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

// No page opens a second view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A refused load shows no error page in place of ours.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  return on_app_origin(uri) ? FALSE : TRUE;
}

// ---- The page's language ----
//
// WebKit draws its native form controls (the order of day, month and year in
// a date field) in the web context's preferred languages, not in the page's
// lang attribute. The page posts the locale of the language the owner chose,
// at start and at every change; a field created after that follows it. Only
// the page's two locales are taken, and only from the application's page.

void on_page_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (!on_app_origin(webkit_web_view_get_uri(g_shell->view))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* tag = jsc_value_to_string(value);
  for (const char* known : {"en-GB", "hr-HR"}) {
    if (std::strcmp(tag, known) != 0) continue;
    const gchar* const languages[] = {known, nullptr};
    webkit_web_context_set_preferred_languages(webkit_web_view_get_context(g_shell->view), languages);
  }
  g_free(tag);
}

// ---- Measurement (benchmarks only) ----

// With TIDEWELL_BENCH=1 the page reports its first paint and then the median
// round trip of 1,000 pricing_load calls over the bridge, one line each on
// standard output.
bool bench_requested() {
  const char* v = std::getenv("TIDEWELL_BENCH");
  return v && std::strcmp(v, "1") == 0;
}

constexpr const char* kBenchScript = R"js(
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const report = (line) => window.webkit.messageHandlers.tidewellBench.postMessage(line);
  report('FIRST_PAINT');
  await new Promise((r) => setTimeout(r, 500));
  // The page clock is coarse (about a millisecond), so time batches of 20
  // calls and take the median batch's mean per call.
  const perCall = [];
  for (let batch = 0; batch < 50; batch++) {
    const t0 = performance.now();
    for (let i = 0; i < 20; i++) {
      try { await window.webkit.messageHandlers.tidewell.postMessage(JSON.stringify({command: 'pricing_load', args: {}})); } catch (e) { report('INVOKE_ERROR ' + e.message); return; }
    }
    perCall.push((performance.now() - t0) / 20);
  }
  perCall.sort((a, b) => a - b);
  report('INVOKE_MEDIAN_US ' + (perCall[25] * 1000).toFixed(1));
}));
)js";

void on_bench_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text ? text : "");
  std::fflush(stdout);
  g_free(text);
}

// ---- Automation (end-to-end tests only) ----

bool automation_requested() {
  const char* v = std::getenv("TIDEWELL_AUTOMATION");
  return v && std::strcmp(v, "1") == 0;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_shell->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_shell->context.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(g_shell->context.semver.major),
                                      static_cast<guint64>(g_shell->context.semver.minor),
                                      static_cast<guint64>(g_shell->context.semver.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// ---- The window ----

std::string data_folder() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return {};
  gchar* joined = g_build_filename(base, g_shell->context.identifier.c_str(), nullptr);
  std::string out = joined;
  g_free(joined);
  return out;
}

GdkPixbuf* window_icon() {
  GBytes* bytes = g_bytes_new_static(g_shell->context.icon_rgba, 4096);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void build_window() {
  const auto& w = g_shell->context.window;
  const std::string folder = data_folder();

  gchar* web_data = g_build_filename(folder.c_str(), "webview", nullptr);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", web_data, "base-cache-directory", web_data, nullptr);
  g_free(web_data);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // One page, served from memory: no need for WebKit's browsing caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, app_config::kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_config::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_config::kScheme);

  const bool automation = automation_requested();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The shell's own script runs in the top frame only, and only on the
  // application's own page (see the invoke bridge above).
  g_bridge_secret = random_secret();
  const std::string own_page = std::string(app_config::kScheme) + "://" + app_host() + "/*";
  const gchar* const own_pages[] = {own_page.c_str(), nullptr};
  WebKitUserScript* flag =
      webkit_user_script_new(shell_page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content, flag);
  webkit_user_script_unref(flag);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tidewell", nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "tidewellLanguage");
  g_signal_connect(content, "script-message-received::tidewellLanguage", G_CALLBACK(on_page_language), nullptr);
  if (bench_requested()) {
    WebKitUserScript* bench = webkit_user_script_new(kBenchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bench);
    webkit_user_script_unref(bench);
    webkit_user_content_manager_register_script_message_handler(content, "tidewellBench");
    g_signal_connect(content, "script-message-received::tidewellBench", G_CALLBACK(on_bench_report), nullptr);
  }
  g_signal_connect(content, "script-message-with-reply-received::tidewell", G_CALLBACK(on_invoke), nullptr);

  g_shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", content, "is-controlled-by-automation",
                                               automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(g_shell->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(g_shell->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(g_shell->view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(g_shell->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_timeout_add_seconds(5, sweep_tickets, nullptr);

  WebKitSettings* settings = webkit_web_view_get_settings(g_shell->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // The notebook's page is plain document layout: drawing it on the CPU
  // halves the memory of the web process (no GL contexts and their buffers)
  // and paints as fast.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GdkRGBA bg = {w.background.red / 255.0, w.background.green / 255.0, w.background.blue / 255.0,
                w.background.alpha / 255.0};
  webkit_web_view_set_background_color(g_shell->view, &bg);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_shell->window = window;
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(w.width), static_cast<int>(w.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(w.min_width);
  hints.min_height = static_cast<int>(w.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  char css_text[96];
  std::snprintf(css_text, sizeof css_text, "window { background-color: #%02x%02x%02x; }", w.background.red,
                w.background.green, w.background.blue);
  gtk_css_provider_load_from_data(css, css_text, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  GdkPixbuf* icon = window_icon();
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_shell->view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Only an automation session may close the window from the web view's
  // side; the page itself can't (window.close() does nothing).
  if (automation) g_signal_connect_swapped(g_shell->view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(g_shell->view, app_config::kPageUri);
}

}  // namespace

void run() {
  process::keep_freed_memory();

  auto shell = std::make_unique<Shell>();
  shell->context = context_on_own_thread();
  g_shell = shell.get();

  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = gdk_get_display_arg_name();
    die(std::string("Unable to start the Tidewell window: cannot open display") +
        (name && *name ? std::string(" ") + name : std::string()));
  }

  // The setup step: before any page can ask for a command.
  auto db = startup::setup(data_folder());
  if (!db) die("Failed to setup app: " + db.error());
  shell->database = std::move(db).value();

  // The asynchronous runtime, before any page can ask for a command.
  auto dialogs = window_dialogs(automation_requested(), &shell->window);
  if (!dialogs) die("Tidewell: " + dialogs.error());
  shell->dialogs = std::move(dialogs).value();
  shell->host = {shell->dialogs.get(), shell->context.identifier};
  shell->workers = std::make_unique<WorkerPool>(4);
  shell->tickets = std::make_unique<TicketStore>(ticket_lifetime());

  build_window();
  gtk_main();
  // No worker may wait on a dialog of a window that is gone; the answers of
  // the commands still running have no page to go to.
  shell->dialogs->close();
  shell->workers.reset();
  g_shell = nullptr;
}

}  // namespace desktop
