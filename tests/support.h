// Shared helpers of the C++ tests: temporary folders, whole-file reads, an
// environment variable set for one scope, the
// assistant face started as a process of its own and asked one request, a
// notebook file to put a test's rows in, a reservation to start from, and
// inflating a packed answer.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "copy.h"
#include "db.h"
#include "json.h"
#include "records.h"
#include "sqlite.h"
#include "store_fixture.h"

extern char** environ;

namespace testing_support {

// Sets an environment variable (or removes it, for nullopt) for one scope and
// puts the old value back; processes started meanwhile inherit it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Under AddressSanitizer and UndefinedBehaviorSanitizer every process starts
// and runs several times slower; the heavy tests that kill processes take a
// smaller size there (CMake defines TIDEWELL_SANITIZE for such a build).
#ifdef TIDEWELL_SANITIZE
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// `full` in the plain build, `sanitized` under the sanitizers.
constexpr int sized(int full, int sanitized) { return kSanitized ? sanitized : full; }

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tidewell-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Inflates one gzip member, as the page's DecompressionStream("gzip") does;
// the test fails when the text is not exactly one whole member.
inline std::string gunzip(const std::string& packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[1 << 16];
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    r = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  EXPECT_EQ(r, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);  // nothing after the one member
  inflateEnd(&z);
  return out;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A reservation of `guest` in `apartment` from `arrival` to `departure`
// for `adults` adults, made directly, in EUR, with no amounts: each test sets
// what else it needs.
inline Booking booking(int64_t apartment, const std::string& guest, const std::string& arrival,
                       const std::string& departure, int64_t adults = 1) {
  Booking b;
  b.apartment_id = apartment;
  b.guest = guest;
  b.source = "Direct";
  b.arrival = arrival;
  b.departure = departure;
  b.adults = adults;
  b.currency = "EUR";
  return b;
}

// A notebook file at the current schema, tidewell.sqlite in a folder of its
// own that goes at the end. A test's fixture puts its rows in through
// `opened()` and reads them back through the others.
struct NotebookFile {
  TempDir dir;
  std::string path = dir.file("tidewell.sqlite");

  NotebookFile() {
    auto c = opened();
    EXPECT_TRUE(backup::ensure(c).ok());
  }
  // A connection as the store opens one (its settings applied).
  sql::Connection opened() const {
    auto c = db::open(path);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
    return std::move(c).value();
  }
  // A bare connection to the file.
  sql::Connection open() const {
    auto c = sql::Connection::open(path);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  void exec(std::string_view sql) const {
    auto c = open();
    store_fixture::exec(c, sql);
  }
  int64_t scalar(std::string_view sql) const {
    auto c = open();
    return store_fixture::scalar(c, sql);
  }
  std::string dump() const {
    auto c = open();
    return store_fixture::dump(c);
  }
};

#ifdef TIDEWELL_BINARY
// Starts `tidewell --assistant --database db` with the file `in` as its
// standard input and `out` (and `err`, when given) created for its output;
// with `home`, HOME is `home` and no XDG_ folder is set. Answers its pid, not
// waited for.
inline pid_t spawn_assistant(const std::string& db, const std::string& in, const std::string& out,
                             const std::string& err = "", const std::string& home = "") {
  std::vector<std::string> args = {TIDEWELL_BINARY, "--assistant", "--database", db};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (home.empty() || (std::string(*e).rfind("HOME=", 0) != 0 && std::string(*e).rfind("XDG_", 0) != 0))
      env.push_back(*e);
  if (!home.empty()) env.push_back("HOME=" + home);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!err.empty()) posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, TIDEWELL_BINARY, &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The answer of one request: exit status, the line and standard error as
// written, and the line parsed.
struct Answer {
  int status = -1;
  std::string line, err;
  json::Value value;
  bool ok() const { return value.is_object() && value.value("ok", false); }
  const json::Value& data() const { return value["data"]; }
  std::string error() const {
    return value.is_object() && value.contains("error") ? value["error"].get<std::string>() : "";
  }
};

// Sends the text `input` as one request to the executable on `db` (the
// request and answer files go in `dir`; HOME is `home` when given) and
// checks what every answer must be: one line, the writer's own compact text
// of its value, nothing on standard error, and exit status 0 for an ok
// answer and 1 for a refusal.
inline Answer ask_assistant(const TempDir& dir, const std::string& db, const std::string& input,
                            const std::string& home = "") {
  const std::string in = dir.file("in-ask"), out = dir.file("out-ask"), err = dir.file("err-ask");
  write_file(in, input);
  const pid_t pid = spawn_assistant(db, in, out, err, home);
  int st = 0;
  EXPECT_EQ(waitpid(pid, &st, 0), pid);
  Answer a;
  a.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  a.line = read_file(out);
  a.err = read_file(err);
  EXPECT_EQ(a.err, "") << input;
  EXPECT_TRUE(!a.line.empty() && a.line.back() == '\n') << a.line;
  EXPECT_EQ(a.line.find('\n'), a.line.size() - 1) << a.line;
  auto v = json::parse(a.line);
  EXPECT_TRUE(v.ok()) << a.line;
  if (v) a.value = *v;
  EXPECT_EQ(a.status, a.ok() ? 0 : 1) << a.line;
  if (v) {
    EXPECT_EQ(json::dump(a.value) + "\n", a.line);
  }
  return a;
}
#endif

}  // namespace testing_support
