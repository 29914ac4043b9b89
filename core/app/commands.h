// The table of commands the interface invokes.
//
// The page asks for a command by name with one JSON object of arguments. The
// table finds the command by its exact name, decodes each argument by its
// camelCase key in the command's order, runs the body and answers the body's
// value as compact JSON text, or one message. It keeps no state of its own
// and never lets an exception out.
#pragma once

#include <string>
#include <string_view>

#include "database.h"
#include "json.h"

namespace commands {

struct Answer {
  bool ok = false;
  // ok: the compact JSON text of the value; otherwise the message.
  std::string text;
};

// One request from the page: the text {"command": NAME, "args": {...}}.
Answer handle_message(Database& db, std::string_view message);

// One request with its parsed arguments (a JSON object; keys matched exactly).
Answer dispatch(Database& db, std::string_view name, const json::Value& args);

// One request, already split into its name and its arguments' JSON text.
Answer handle(Database& db, std::string_view name, std::string_view args_json);

}  // namespace commands
