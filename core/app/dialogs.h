// The native dialogs and the default handler, as the asynchronous commands
// see them.
//
// The command bodies are written against this interface; the window shell
// implements it with GTK (each dialog shown on the main thread while the
// calling worker waits), scripted_dialogs.h implements it from a queue of
// answers for automation, and tests give their own fakes. Every call may
// block the calling thread until the owner answers; none may be made from
// the main thread of the window.
//
// A dialog's own failure (it could not be shown, or a scripted dialog was not
// the one expected) is the Result's message; the owner cancelling is not a
// failure.
#pragma once

#include <optional>
#include <string>

#include "result.h"

namespace dialogs {

// One file-type filter: a name shown to the owner and one extension (no dot).
struct Filter {
  std::string name;
  std::string extension;
};

struct SaveRequest {
  std::string title;           // empty: the toolkit's own title
  std::string suggested_name;  // the file name offered, without a folder
  std::optional<Filter> filter;
};

struct ConfirmRequest {
  std::string title;
  std::string message;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // The save panel: the chosen path, or nullopt when the owner cancelled.
  virtual Result<std::optional<std::string>> save_file(const SaveRequest& request) = 0;
  // The folder panel: the chosen folder, or nullopt when cancelled.
  virtual Result<std::optional<std::string>> choose_folder(const std::string& title) = 0;
  // The OK/Cancel box: true for OK.
  virtual Result<bool> confirm(const ConfirmRequest& request) = 0;
  // Hands the file at the absolute `path` to the system's default handler for
  // its type; returns once the handler has been started, or the launcher's
  // message.
  virtual Status open_with_default(const std::string& path) = 0;
};

}  // namespace dialogs
