// The assistant request face: arguments, the request on standard input, the
// database, the first dispatch and the answer line.
//
// The steps of a run, the first failure ending it: the per-user data folder
// (even when --database is given), the arguments, the database file's
// existence (before standard input is read), the request (at most 16 MiB of
// UTF-8 holding one JSON value), opening the database (which migrates an
// older schema), the schema catch-up, the action, closing the database, and
// only then the answer line. A list of reservations is the one answer written
// while the connection is still open: after its one reading has ended, so
// that the connection holds no lock while the caller takes the list.
#include "assistant.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "assistant_actions.h"
#include "copy.h"
#include "db.h"
#include "process.h"
#include "read_actions.h"
#include "request_helpers.h"
#include "request_input.h"

namespace assistant {
namespace {

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The account's home folder from the user database, or empty.
std::string account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir) return {};
    return found->pw_dir;
  }
}

// Runs the request on an open connection, appends the data's compact text
// to `line` (list_bookings hands its text to `stream` instead), and closes
// the connection whatever the outcome, before anything is handed on: every
// statement of the run has been finalized by now (each lives inside the
// action that made it), so SQLite closes the file at once and the caller
// that reads the answer meets no lock of ours.
Status run_on(sql::Connection c, json::Value request, std::string& line, const Sink& stream) {
  BookingList list;
  bool listing = false;
  Status outcome = [&]() -> Status {
    if (auto e = backup::ensure(c); !e) return e;
    // list_bookings may answer many thousand reservations: it reads them into
    // a spool, in the text the writer would print for its value, rather than
    // as one value. Every other action answers a value, printed by the writer.
    if (auto name = assistant_actions::text(request, "action"); name) {
      const auto* action = assistant_actions::find(*name);
      if (action && action->kind == assistant_actions::Kind::Streamed) {
        listing = true;
        return list.read(c, request);
      }
    }
    auto value = execute(c, std::move(request));
    if (!value) return value.failure();
    line += json::dump(*value);
    return {};
  }();
  assert(sqlite3_next_stmt(c.raw(), nullptr) == nullptr && "a statement outlived its action");
  // Closes now; a transaction that a failed ROLLBACK left open ends here.
  c = sql::Connection();
  if (outcome && listing) return list.write(stream);
  return outcome;
}

constexpr std::string_view kDataOpen = "{\"data\":";
constexpr std::string_view kDataClose = ",\"ok\":true}\n";

std::string failure_line(const std::string& message) {
  return "{\"error\":" + json::dump(json::Value(message)) + ",\"ok\":false}\n";
}

}  // namespace

Result<std::string> user_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg);
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) home = h;
  else home = account_home();
  if (home.empty()) return fail(kNoUserDataDir);
  return (std::filesystem::path(home) / ".local" / "share").string();
}

Result<std::string> database_path(const std::vector<std::string>& args, const std::string& default_path) {
  if (args.empty()) return default_path;
  if (args.size() != 2 || args[0] != "--database") return fail(kUsage);
  if (args[1].empty() || args[1][0] != '/') return fail(kNotAbsolute);
  return args[1];
}

Result<json::Value> execute(sql::Connection& c, json::Value request) {
  auto name = assistant_actions::text(request, "action");
  if (!name) return fail(kMissingAction);
  // Reservation creation keeps its own journal and needs no top-level
  // requestId, so it never passes through the journal of the other changes.
  const auto* action = assistant_actions::find(*name);
  if (action && assistant_actions::first_dispatch(action->kind)) return action->body(c, request);
  return assistant_actions::execute(c, request);
}

std::string envelope(const Result<json::Value>& outcome) {
  // The two keys in byte order, around the value's compact text.
  if (!outcome) return failure_line(outcome.error());
  std::string line(kDataOpen);
  line += json::dump(*outcome);
  line += kDataClose;
  return line;
}

int answer(const std::vector<std::string>& args, int input, const Sink& out) {
  // The answer line is built where it will be written: the data's text is
  // appended after the opening of the envelope, never copied. A streamed
  // answer instead opens the envelope with its first piece, which comes
  // only once the action can no longer fail on the data.
  std::string line(kDataOpen);
  bool streaming = false;
  const Sink stream = [&](std::string_view piece) {
    if (!streaming) out(kDataOpen);
    streaming = true;
    out(piece);
  };
  auto run = [&]() -> Status {
    auto folder = user_data_dir();
    if (!folder) return folder.failure();
    const std::string default_path =
        (std::filesystem::path(*folder) / kIdentifier / kDatabaseFile).string();
    auto path = database_path(args, default_path);
    if (!path) return path.failure();
    if (!is_regular_file(*path)) return fail(kNotFound);

    auto text = request_input::read_all(input, kMaxRequest);
    if (!text) return text.failure();
    auto request = json::parse(*text);
    if (!request) return fail(assistant_actions::err(request.error()));
    text->clear();
    text->shrink_to_fit();

    auto c = db::open(*path);
    if (!c) return c.failure();
    return run_on(std::move(c).value(), std::move(request).value(), line, stream);
  };
  const Status outcome = run();
  if (streaming) {
    // A fault of the machine in the middle of a streamed list leaves the
    // line unfinished; the exit status tells it.
    if (!outcome) return 1;
    out(kDataClose);
    return 0;
  }
  if (!outcome) {
    out(failure_line(outcome.error()));
    return 1;
  }
  line += kDataClose;
  out(line);
  return 0;
}

Answer answer(const std::vector<std::string>& args, int input) {
  Answer a;
  a.status = answer(args, input, [&](std::string_view piece) { a.line += piece; });
  return a;
}

void run_cli() {
  const auto& all = process::arguments();
  const std::vector<std::string> args(all.size() > 2 ? all.begin() + 2 : all.end(), all.end());
  bool closed = false;  // a closed standard output changes nothing
  const int status = answer(args, STDIN_FILENO, [&](std::string_view rest) {
    while (!rest.empty() && !closed) {
      const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) closed = true;
      else rest.remove_prefix(static_cast<size_t>(n));
    }
  });
  std::_Exit(status);
}

}  // namespace assistant
