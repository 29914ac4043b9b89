// The command table: names, argument decoding and answers.
#include "commands.h"

#include <nlohmann/json.hpp>

namespace commands {

// Every command name gets a failure that names it, so handle_message's answer depends only on the
// name. The arguments text is ignored.
Answer handle(Database&, std::string_view name, std::string_view) {
  return {false, "Command " + std::string(name) + " not found"};
}

Answer handle_message(Database& db, std::string_view message) {
  // Parsing with exceptions off turns malformed JSON into a discarded value instead of a throw, so
  // the check below refuses it.
  auto v = nlohmann::json::parse(message, nullptr, false);
  if (v.is_discarded() || !v.is_object() || !v.contains("command") || !v["command"].is_string())
    return {false, "The command request is not valid."};
  // Arguments pass on as compact JSON text, and a request without "args" passes an empty object.
  std::string args = v.contains("args") ? v["args"].dump() : "{}";
  return handle(db, v["command"].get<std::string>(), args);
}

}  // namespace commands
