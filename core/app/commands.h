// The table of commands the interface invokes.
//
// The page asks for a command by name with one JSON object of arguments. The
// table finds the command by its exact name, decodes each argument by its
// camelCase key in the command's order, runs the body and answers the body's
// value as compact JSON text, or one message. It keeps no state of its own
// and never lets an exception out.
//
// A command is synchronous or asynchronous. The table runs either kind to
// its end on the calling thread; the asynchronous ones wait on the owner's
// dialogs, so the window calls them from a worker thread (mode_of tells it
// which), never from its main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "database.h"
#include "dialogs.h"
#include "json.h"

namespace commands {

// What the face gives the commands beside the Database: its dialogs and
// default handler, and the application's identifier, which names the
// per-user cache folder. A face without dialogs leaves `dialogs` null, and
// the commands that need them answer kNoDialogs.
struct Host {
  dialogs::Dialogs* dialogs = nullptr;
  std::string identifier;
  // The face carries an answer of this many bytes of text or more packed
  // (pack_answer); a command that knows its answer will be that large may
  // answer it packed at once. The default: never packed.
  size_t pack_from = SIZE_MAX;
  // Called by load_data once it has read the snapshot and released the
  // database lock, before it writes the answer: where tests and benchmarks
  // look at the two steps apart. Empty: nothing is called.
  std::function<void()> after_read = nullptr;
};

inline constexpr const char* kNoDialogs = "This command needs the Tidewell window.";

enum class Mode { sync, async };

// The mode of the command named `name`, or nullopt when there is none.
std::optional<Mode> mode_of(std::string_view name);

// One request from the page, split: {"command": NAME, "args": {...}}
// (no "args": an empty object).
struct Request {
  std::string name;
  json::Value args;
};
Result<Request> parse_request(std::string_view message);

struct Answer {
  bool ok = false;
  // ok: the compact JSON text of the value, or with `packed` that text in
  // ASCII alone as one gzip member (pack_text); otherwise the message.
  std::string text;
  bool packed = false;
};

// Packs the text of a successful answer that is at least `from` bytes long
// and not packed yet, as a large answer travels by ticket; a failure to pack
// becomes the answer's refusal.
void pack_answer(Answer& answer, size_t from);

// One request from the page: the text {"command": NAME, "args": {...}}.
Answer handle_message(Database& db, std::string_view message);

// One request with its parsed arguments (a JSON object; keys matched exactly).
Answer dispatch(const Host& host, Database& db, std::string_view name, const json::Value& args);
// The same for a face without dialogs.
Answer dispatch(Database& db, std::string_view name, const json::Value& args);

// One request, already split into its name and its arguments' JSON text.
Answer handle(Database& db, std::string_view name, std::string_view args_json);

}  // namespace commands
