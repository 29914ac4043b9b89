// The embedded interface, served from memory through the application's own
// URL scheme; what counts as the application's own origin; and the scheme's
// side of the large texts' road: the channel's fetches, the uploads kept
// under a ticket, and the tickets' lifetime and sweep.
#include <brotli/decode.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_internal.h"

namespace desktop {

// ---- Embedded assets ----

namespace {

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

}  // namespace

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

// ---- The large texts' road: the scheme's side ----

namespace {

constexpr size_t kLargestUpload = 512u << 20;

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

}  // namespace

// How long a ticket is good for: 30 s, time enough for any page to fetch at
// once; an automation session may shorten it (TIDEWELL_TICKET_LIFETIME_MS)
// to see tickets expire.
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

}  // namespace desktop
