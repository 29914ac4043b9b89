// The document renderer launcher, run as the real executable in a folder
// laid out as an installation: PREFIX/bin/tidewell (a hard link to, or copy
// of, the built program), PREFIX/bin/tidewell-pdf-node (a shell script that
// stands in for the runtime and records its arguments, environment and
// standard input) and PREFIX/share/tidewell/pdf/document.mjs.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assistant_document.h"
#include "support.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The stand-in runtime. It writes what it received beside itself, prints one
// word on each output stream and ends as the environment tells it.
constexpr const char* kFakeRuntime = R"sh(#!/bin/sh
d=$(dirname "$0")
printf '%s\n' "$@" > "$d/args"
env > "$d/env"
grep '^SigIgn' /proc/self/status > "$d/sigign"
if [ -z "$FAKE_NO_READ" ]; then cat > "$d/stdin"; fi
printf 'rendered'
printf 'warned' >&2
if [ -n "$FAKE_SIGNAL" ]; then kill -KILL $$; fi
exit "${FAKE_EXIT:-0}"
)sh";

struct Outcome {
  int status = -1;       // exit status, or -1 when ended by a signal
  std::string out, err;  // what reached standard output and error
  off_t stdin_read = 0;  // how far the process read its standard input
};

// Runs `program` with `args`, exactly the environment `env`, `input` as its
// standard input (a regular file, so its offset afterwards shows how much was
// read) and its output streams caught in files.
Outcome run(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& input) {
  TempDir io;
  write_file(io.file("in"), input);
  int in = ::open(io.file("in").c_str(), O_RDONLY);
  int out = ::open(io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome o;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.stdin_read = ::lseek(in, 0, SEEK_CUR);
  ::close(in);
  ::close(out);
  ::close(err);
  o.out = read_file(io.file("out"));
  o.err = read_file(io.file("err"));
  return o;
}

std::string failure_line(const std::string& message) {
  return "{\"error\":\"" + message + "\",\"ok\":false}\n";
}

const std::vector<std::string> kEnv = {
    "PATH=/usr/bin:/bin",   "NODE_OPTIONS=--require=/tmp/evil.js", "NODE_PATH=/tmp/evil",
    "NODE_OPTIONSX=kept",   "XNODE_PATH=kept",                     "OTHER=passed",
};

std::vector<std::string> with(std::vector<std::string> env, const std::string& extra) {
  env.push_back(extra);
  return env;
}

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(prefix.path() / "share/tidewell/pdf");
    std::error_code ec;
    fs::create_hard_link(TIDEWELL_BINARY, program(), ec);
    if (ec) fs::copy_file(TIDEWELL_BINARY, program());
    write_file(runtime(), kFakeRuntime);
    fs::permissions(runtime(), fs::perms::owner_all);
    write_file(script(), "// renderer script\n");
  }

  fs::path bin() const { return prefix.path() / "bin"; }
  std::string program() const { return (bin() / "tidewell").string(); }
  std::string runtime() const { return (bin() / "tidewell-pdf-node").string(); }
  std::string script() const { return (prefix.path() / "share/tidewell/pdf/document.mjs").string(); }
  std::string recorded(const char* name) const { return read_file((bin() / name).string()); }
  bool ran() const { return fs::exists(bin() / "args"); }

  Outcome launch(const std::string& input, const std::vector<std::string>& env = kEnv) {
    return run(program(), {"--assistant-document"}, env, input);
  }

  TempDir prefix;
};

TEST_F(Launcher, PassesTheRequestWithItsExecutableToTheRuntime) {
  auto o = launch(" {\"b\":[1,2.5,\"\\u00e9\\/\"],\"a\":{\"z\":null,\"y\":true},\"executable\":\"/fake\"}\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "rendered");  // the launcher itself writes nothing
  EXPECT_EQ(o.err, "warned");
  // Keys in byte order at every depth, the caller's executable replaced by
  // the running program's path, no line feed after the text.
  EXPECT_EQ(recorded("stdin"),
            "{\"a\":{\"y\":true,\"z\":null},\"b\":[1,2.5,\"\xc3\xa9/\"],\"executable\":\"" + program() + "\"}");
  EXPECT_EQ(recorded("args"),
            "--no-expose-wasm\n--jitless\n--no-warnings\n" + bin().string() + "/../share/tidewell/pdf/document.mjs\n");

  const std::string env = "\n" + recorded("env");
  EXPECT_EQ(env.find("\nNODE_OPTIONS="), std::string::npos) << env;
  EXPECT_EQ(env.find("\nNODE_PATH="), std::string::npos) << env;
  for (const char* kept : {"\nNODE_OPTIONSX=kept\n", "\nXNODE_PATH=kept\n", "\nOTHER=passed\n", "\nPATH=/usr/bin:/bin\n"})
    EXPECT_NE(env.find(kept), std::string::npos) << kept << " in " << env;

  // SIGPIPE and SIGXFSZ are back at their defaults, although the program
  // ignores them.
  const std::string ign = recorded("sigign");
  ASSERT_EQ(ign.rfind("SigIgn:", 0), 0u) << ign;
  const unsigned long long mask = std::stoull(ign.substr(7), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << ign;
  EXPECT_EQ(mask & (1ull << (SIGXFSZ - 1)), 0u) << ign;
}

TEST_F(Launcher, RequestsTheRuntimeDoesNotSee) {
  struct Case {
    std::string input;
    std::string message;
  };
  const std::string too_large = "{\"a\":\"" + std::string(assistant_document::kMaxRequest - 8, 'x') + "\"}" + " ";
  const Case cases[] = {
      {"[]", "Expected a JSON object"},
      {"\"text\"", "Expected a JSON object"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{\"a\":\"\xff\"}", "stream did not contain valid UTF-8"},
      {too_large, "Request too large"},
      // The bound cuts a two-byte character: the bytes read are not UTF-8.
      {"{\"a\":\"" + std::string(assistant_document::kMaxRequest - 6, 'x') + "\xc3\xa9\"}",
       "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto o = launch(c.input);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, failure_line(c.message));
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(ran());
  }
}

TEST_F(Launcher, RequestsAtTheBoundAndEmptyObjects) {
  const std::string at_bound = "{\"a\":\"" + std::string(assistant_document::kMaxRequest - 8, 'x') + "\"}";
  ASSERT_EQ(at_bound.size(), assistant_document::kMaxRequest);
  auto o = launch(at_bound);
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(recorded("stdin"), at_bound.substr(0, at_bound.size() - 1) + ",\"executable\":\"" + program() + "\"}");

  o = launch("{}");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(recorded("stdin"), "{\"executable\":\"" + program() + "\"}");
}

TEST_F(Launcher, ExitStatusOfTheRuntime) {
  auto o = launch("{}", with(kEnv, "FAKE_EXIT=3"));
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out, "rendered");  // no failure line after a runtime's own status

  o = launch("{}", with(kEnv, "FAKE_SIGNAL=1"));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "rendered");
}

TEST_F(Launcher, RuntimeThatStopsReadingFailsAfterItEnds) {
  // More than a pipe holds, to a runtime that never reads: the write fails
  // once it has ended, and the failure line follows what it wrote.
  const std::string big = "{\"a\":\"" + std::string(512 * 1024, 'x') + "\"}";
  auto o = launch(big, with(kEnv, "FAKE_NO_READ=1"));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "rendered" + failure_line("Broken pipe"));
}

TEST_F(Launcher, CommandLineAndLocationAreCheckedBeforeStandardInputIsRead) {
  // An extra argument: usage, even with the renderer missing.
  fs::remove(runtime());
  auto o = run(program(), {"--assistant-document", "extra"}, kEnv, "{}");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure_line(assistant_document::kUsage));
  EXPECT_EQ(o.stdin_read, 0);

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
  };
  const std::string missing = assistant_document::kRuntimeMissing;
  const Case cases[] = {
      {"no runtime", [] {}, missing},
      {"runtime is a folder", [&] { fs::create_directory(runtime()); }, missing},
      {"no script",
       [&] {
         fs::remove(runtime());
         write_file(runtime(), kFakeRuntime);
         fs::permissions(runtime(), fs::perms::owner_all);
         fs::remove(script());
       },
       missing},
      {"script is a folder", [&] { fs::create_directory(script()); }, missing},
      // The installed runtime is a link to the system's Node.js: once that
      // is removed, the link dangles and the runtime is missing.
      {"runtime links to a missing Node.js",
       [&] {
         fs::remove(script());
         write_file(script(), "// renderer script\n");
         fs::remove(runtime());
         fs::create_symlink(bin() / "node", runtime());
       },
       missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    o = launch("{}");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, failure_line(c.message));
    EXPECT_EQ(o.stdin_read, 0);
  }
}

TEST_F(Launcher, RuntimeThatCannotStart) {
  // Executable, yet no program the system can start.
  write_file(runtime(), "not a program\n");
  auto o = launch("{}");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure_line("Could not start bundled PDF helper: Exec format error"));
}

TEST_F(Launcher, RuntimeThatExistsButMayNotRunIsFoundAndFailsToStart) {
  // A runtime that is there but not executable, itself or behind its link, is
  // found: the request is read and checked first, and only starting it fails.
  const std::string too_large = "{\"a\":\"" + std::string(assistant_document::kMaxRequest, 'x') + "\"}";
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"plain file", [&] { fs::permissions(runtime(), fs::perms::owner_read | fs::perms::owner_write); }},
      {"link to a Node.js that is not executable",
       [&] {
         fs::remove(runtime());
         write_file((bin() / "node").string(), kFakeRuntime);
         fs::permissions(bin() / "node", fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink(bin() / "node", runtime());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    EXPECT_TRUE(fs::exists(runtime()));
    auto o = launch("[1]");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, failure_line("Expected a JSON object"));
    o = launch(too_large);
    EXPECT_EQ(o.out, failure_line("Request too large"));
    o = launch("{}");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, failure_line("Could not start bundled PDF helper: Permission denied"));
    EXPECT_FALSE(ran());
  }
}

TEST_F(Launcher, LocationIsTheFolderOfTheProgramItself) {
  // A symbolic link to the program is not where the program lies: a renderer
  // beside the link is not found, and one beside the program is, with the
  // program's own path as the executable.
  TempDir elsewhere;
  fs::create_symlink(program(), elsewhere.file("tidewell"));
  auto o = run(elsewhere.file("tidewell"), {"--assistant-document"}, kEnv, "{}");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(recorded("stdin"), "{\"executable\":\"" + program() + "\"}");

  // The program itself in a folder without a renderer (the build tree's
  // folder has one).
  TempDir bare;
  std::error_code ec;
  fs::create_hard_link(TIDEWELL_BINARY, bare.file("tidewell"), ec);
  if (ec) fs::copy_file(TIDEWELL_BINARY, bare.file("tidewell"));
  TempDir linked;
  fs::create_directories(linked.path() / "bin");
  fs::create_directories(linked.path() / "share/tidewell/pdf");
  fs::create_symlink(bare.file("tidewell"), linked.path() / "bin/tidewell");
  fs::copy_file(runtime(), linked.path() / "bin/tidewell-pdf-node");
  fs::copy_file(script(), linked.path() / "share/tidewell/pdf/document.mjs");
  o = run((linked.path() / "bin/tidewell").string(), {"--assistant-document"}, kEnv, "{}");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure_line(assistant_document::kRuntimeMissing));
}

}  // namespace
