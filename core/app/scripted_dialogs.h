// Dialogs answered from a script instead of the owner: the dialog layer the
// window uses under automation, so that no test ever shows a real dialog.
//
// The script is a JSON array of the dialogs expected, in order, each an
// object {"kind": "save" | "folder" | "confirm", "answer": ...}: for a panel
// the chosen path or null for cancel, for the confirm box true (OK) or false
// (Cancel). Each dialog asked takes the next entry; a dialog of another kind
// than the entry's, or an empty queue, fails with a message that says what
// was asked and what was expected, instead of waiting. Every dialog asked is
// also written as one JSON line to the log file, if one is named:
// {"kind", "title", "suggestedName", "filter": {"name", "extension"} or null,
// "message"} with the fields that apply to the kind.
//
// The default handler is not scripted: it is the launcher given at
// construction.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "dialogs.h"
#include "json.h"

namespace dialogs {

class ScriptedDialogs final : public Dialogs {
 public:
  using Opener = std::function<Status(const std::string&)>;

  // Reads the script; a script that is not such an array is the message.
  static Result<std::unique_ptr<ScriptedDialogs>> from_script(std::string_view script, std::string log_path,
                                                              Opener opener);

  Result<std::optional<std::string>> save_file(const SaveRequest& request) override;
  Result<std::optional<std::string>> choose_folder(const std::string& title) override;
  Result<bool> confirm(const ConfirmRequest& request) override;
  Status open_with_default(const std::string& path) override { return opener_(path); }

 private:
  struct Entry {
    std::string kind;
    json::Value answer;
  };
  ScriptedDialogs(std::deque<Entry> queue, std::string log_path, Opener opener)
      : queue_(std::move(queue)), log_path_(std::move(log_path)), opener_(std::move(opener)) {}
  // Logs the dialog and takes the next entry, which must be of `kind`.
  Result<json::Value> take(const std::string& kind, const json::Value& logged);

  std::mutex mutex_;  // workers may ask at once
  std::deque<Entry> queue_;
  std::string log_path_;
  Opener opener_;
};

}  // namespace dialogs
