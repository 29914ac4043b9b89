// The document renderer launcher: location test, request, child process.
//
// The child is started with posix_spawn, its standard input a pipe from us and
// its standard output and error ours. Its environment is ours without
// NODE_OPTIONS and NODE_PATH, so that nothing in the caller's environment can
// load code into the runtime or change its flags. Signals the process ignores
// (the entry ignores SIGPIPE and SIGXFSZ) would stay ignored across exec, so
// the child gets both back at their defaults and an empty signal mask.
#include "assistant_document.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "json.h"
#include "process.h"
#include "request_input.h"

extern char** environ;

namespace assistant_document {
namespace {

constexpr const char* kNoFolder = "Executable directory unavailable";
constexpr const char* kNotObject = "Expected a JSON object";
constexpr const char* kCannotStart = "Could not start bundled PDF helper: ";
constexpr const char* kStdinUnavailable = "Helper stdin unavailable";

// The system's text for an input/output error number.
std::string io_text(int error) { return std::strerror(error); }

// An existing regular file, links followed. The installed runtime is a link
// to the system's Node.js, so a Node.js that is gone leaves it dangling and
// counts as missing; one that exists but cannot be run is found here and
// fails when the child is started.
bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes the failure envelope as one line and ends the process with status 1.
[[noreturn]] void fail_line(const std::string& message) {
  json::Value v = json::Value::object();
  v["error"] = message;
  v["ok"] = false;
  const std::string line = json::dump(v) + "\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a closed standard output changes nothing
    done += static_cast<size_t>(n);
  }
  std::_Exit(1);
}

bool hidden_variable(std::string_view entry) {
  for (std::string_view name : {"NODE_OPTIONS", "NODE_PATH"})
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
      return true;
  return false;
}

// Writes all of `bytes` to `fd`; answers 0 or the error number.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

struct Child {
  pid_t pid = -1;
  int input = -1;  // the write end of the child's standard input
};

// Starts the runtime with the script, the filtered environment and the read
// end of a new pipe as its standard input. Answers 0 and fills `child`, or
// answers the system's error number.
int spawn(const Assets& a, Child& child) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;

  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e)
    if (!hidden_variable(*e)) env.push_back(*e);
  env.push_back(nullptr);

  // WebAssembly is off under --jitless in any case; turning it off by name as
  // well spares the engine's warning about the conflicting default on every
  // start, so that standard error holds only what the renderer says. The
  // build writes the code cache with these same flags (V8 refuses a cache
  // made under others).
  std::string runtime = a.runtime, script = a.script;
  char no_wasm[] = "--no-expose-wasm";
  char jitless[] = "--jitless";
  char no_warnings[] = "--no-warnings";
  char* argv[] = {runtime.data(), no_wasm, jitless, no_warnings, script.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // dup2 onto descriptor 0 clears close-on-exec for the copy only.
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, runtime.c_str(), &actions, &attr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return rc;
  }
  child.pid = pid;
  child.input = fds[1];
  return 0;
}

}  // namespace

Result<std::string> executable_path() {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(io_text(errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);  // possibly cut: ask again with more room
  }
}

Result<Assets> assets() {
  auto exe = executable_path();
  if (!exe) return exe.failure();
  const size_t slash = exe->rfind('/');
  if (slash == std::string::npos) return fail(kNoFolder);
  const std::string folder = exe->substr(0, slash + 1);  // "/" for a program at the root
  Assets a{folder + kRuntimeName, folder + kScriptPath};
  if (!is_regular_file(a.runtime) || !is_regular_file(a.script)) return fail(kRuntimeMissing);
  return a;
}

void run_cli() {
  if (process::arguments().size() != 2) fail_line(kUsage);

  auto found = assets();
  if (!found) fail_line(found.error());

  auto text = request_input::read_all(STDIN_FILENO, kMaxRequest);
  if (!text) fail_line(text.error());
  auto request = json::parse(*text);
  if (!request) fail_line(request.error());
  if (!request->is_object()) fail_line(kNotObject);

  auto exe = executable_path();
  if (!exe) fail_line(exe.error());
  (*request)["executable"] = *exe;
  const std::string body = json::dump(*request);
  text->clear();
  text->shrink_to_fit();

  Child child;
  if (int e = spawn(*found, child); e != 0) fail_line(kCannotStart + io_text(e));
  if (child.input < 0) fail_line(kStdinUnavailable);

  const int write_error = write_all(child.input, body);
  ::close(child.input);

  int status = 0;
  for (;;) {
    if (::waitpid(child.pid, &status, 0) >= 0) break;
    if (errno != EINTR) fail_line(io_text(errno));
  }
  if (write_error != 0) fail_line(io_text(write_error));
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace assistant_document
