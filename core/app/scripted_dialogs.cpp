// Dialogs answered from a script, each request logged as one JSON line.
#include "scripted_dialogs.h"

#include <cstdio>
#include <memory>

namespace dialogs {
namespace {

// These are the kinds a script entry may name. open_with_default takes no entry, so it has no kind
// here.
const char* kKinds[] = {"save", "folder", "confirm"};

bool known_kind(const std::string& kind) {
  for (const char* k : kKinds)
    if (kind == k) return true;
  return false;
}

}  // namespace

Result<std::unique_ptr<ScriptedDialogs>> ScriptedDialogs::from_script(std::string_view script, std::string log_path,
                                                                      Opener opener) {
  auto parsed = json::parse(script);
  if (!parsed) return fail("The scripted dialog answers are not JSON: " + parsed.error());
  if (!parsed->is_array()) return fail("The scripted dialog answers must be a JSON array.");
  std::deque<Entry> queue;
  for (const auto& item : *parsed) {
    if (!item.is_object() || !item.contains("kind") || !item["kind"].is_string() || !item.contains("answer"))
      return fail("Each scripted dialog answer must be an object with a kind and an answer: " + json::dump(item));
    Entry e{item["kind"].get<std::string>(), item["answer"]};
    // A confirm entry needs a boolean, and a save or folder entry needs a path string or null for
    // cancel. For example, {"kind":"save","answer":true} is refused here, when the script is read,
    // rather than when the dialog is asked.
    const bool fits = e.kind == "confirm" ? e.answer.is_boolean() : (e.answer.is_null() || e.answer.is_string());
    if (!known_kind(e.kind) || !fits) return fail("Unusable scripted dialog answer: " + json::dump(item));
    queue.push_back(std::move(e));
  }
  return std::unique_ptr<ScriptedDialogs>(new ScriptedDialogs(std::move(queue), std::move(log_path), std::move(opener)));
}

Result<json::Value> ScriptedDialogs::take(const std::string& kind, const json::Value& logged) {
  // One lock covers both the log append and the queue pop, so workers asking at once write whole
  // lines and each entry answers exactly one dialog.
  std::lock_guard<std::mutex> lock(mutex_);
  // The request is logged before the queue is checked, so an unexpected dialog still appears in
  // the log. A log file that cannot be opened is passed over without failing the dialog.
  if (!log_path_.empty()) {
    if (FILE* f = std::fopen(log_path_.c_str(), "a")) {
      const std::string line = json::dump(logged) + "\n";
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  }
  if (queue_.empty()) return fail("No scripted answer is left for the " + kind + " dialog.");
  if (queue_.front().kind != kind)
    return fail("A " + kind + " dialog was shown where the script expects a " + queue_.front().kind + " dialog.");
  json::Value answer = std::move(queue_.front().answer);
  queue_.pop_front();
  return answer;
}

Result<std::optional<std::string>> ScriptedDialogs::save_file(const SaveRequest& request) {
  json::Value filter = nullptr;
  // The filter stays JSON null when the request has none, so every logged save line carries a
  // filter key.
  if (request.filter) filter = {{"name", request.filter->name}, {"extension", request.filter->extension}};
  auto answer = take("save", {{"kind", "save"},
                              {"title", request.title},
                              {"suggestedName", request.suggested_name},
                              {"filter", filter}});
  if (!answer) return answer.failure();
  if (answer->is_null()) return std::optional<std::string>();
  // from_script accepted only null or a string for this kind, and take matched the kind, so the
  // answer here is a string.
  return std::optional<std::string>(answer->get<std::string>());
}

Result<std::optional<std::string>> ScriptedDialogs::choose_folder(const std::string& title) {
  auto answer = take("folder", {{"kind", "folder"}, {"title", title}});
  if (!answer) return answer.failure();
  if (answer->is_null()) return std::optional<std::string>();
  return std::optional<std::string>(answer->get<std::string>());
}

Result<bool> ScriptedDialogs::confirm(const ConfirmRequest& request) {
  auto answer = take("confirm", {{"kind", "confirm"}, {"title", request.title}, {"message", request.message}});
  if (!answer) return answer.failure();
  // The entry's kind was confirm, so from_script has already checked that the answer is a boolean.
  return answer->get<bool>();
}

}  // namespace dialogs
