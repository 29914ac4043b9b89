// The headless request face for an assistant program (--assistant).
//
// One process answers one request: it reads one JSON request from standard
// input, opens the desktop application's database file (or the one named by
// --database), runs one action, closes the database and only then writes one
// compact JSON line to standard output, {"data":…,"ok":true} with exit
// status 0 or {"error":"…","ok":false} with exit status 1 (a list of
// reservations is written as its rows are read, once all were checked). Every object in the
// line lists its keys in ascending byte order. Nothing is written to standard
// error and nothing is asked interactively.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "answer_sink.h"
#include "json.h"
#include "result.h"
#include "sqlite.h"

namespace assistant {

inline constexpr const char* kUsage = "Usage: --assistant [--database ABSOLUTE_EXISTING_PATH]";
inline constexpr const char* kNoUserDataDir = "User data directory unavailable";
inline constexpr const char* kNotAbsolute = "Database override must be absolute";
inline constexpr const char* kNotFound = "Tidewell database not found. Open the app first.";
inline constexpr const char* kMissingAction = "Missing action";
// The largest request read, in bytes.
inline constexpr size_t kMaxRequest = 16777216;
// The desktop application's data folder within the per-user data folder, and
// its database file: the same names the desktop face uses.
inline constexpr const char* kIdentifier = "com.tidewell.notebook";
inline constexpr const char* kDatabaseFile = "tidewell.sqlite";

// The per-user data folder, resolved as the desktop face's toolkit does it:
// $XDG_DATA_HOME when set and not empty, else the home folder ($HOME, or the
// account's entry when HOME is unset or empty) joined with ".local/share".
// Fails with "User data directory unavailable" when there is no home folder.
Result<std::string> user_data_dir();

// The database file that the arguments following --assistant name, given the
// default file: none, or exactly "--database" and an absolute path (used
// unchanged). Fails with the usage or the absolute-path message.
Result<std::string> database_path(const std::vector<std::string>& args, const std::string& default_path);

// Serves the five read actions it owns here and hands every other action
// name, with the whole request, to assistant_actions::execute. "Missing
// action" when the request is not an object or its action is not a text.
Result<json::Value> execute(sql::Connection& c, json::Value request);

// One whole run without the process around it: `args` are the arguments
// after --assistant, `input` the descriptor the request is read from. Hands
// the answer line (line feed included) to `out`, in one piece, or in pieces
// as a list of reservations is read, and answers the exit status. The
// database is closed before this returns.
int answer(const std::vector<std::string>& args, int input, const Sink& out);

// The same, with the whole line collected.
struct Answer {
  std::string line;
  int status = 1;
};
Answer answer(const std::vector<std::string>& args, int input);

// The answer line of an outcome: {"data":…,"ok":true} or {"error":…,"ok":false},
// compact, keys in byte order at every depth, one line feed.
std::string envelope(const Result<json::Value>& outcome);

// Answers one request and ends the process; never returns.
[[noreturn]] void run_cli();

}  // namespace assistant
