// The process entry: which face each first argument selects, observed by
// running the real executable with no display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Run {
  int status;
  std::string err;
};

Run run_tidewell(const std::string& args) {
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME=/nonexistent-tidewell-test " +
                    std::string(TIDEWELL_BINARY) + " " + args + " </dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 512> buf{};
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

}  // namespace

TEST(ProcessEntry, FirstArgumentChoosesTheFace) {
  struct Case {
    const char* args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"", 101, "Unable to start the Tidewell window"},
      {"--assistant", 1, "Usage: --assistant [--database ABSOLUTE_EXISTING_PATH]"},
      {"--assistant --database /x extra", 1, "Usage: --assistant [--database"},
      {"--assistant-document extra", 1, "Usage: --assistant-document (JSON request on stdin)"},
      {"--assistant-document", 1, "Bundled PDF runtime missing."},
      {"--ASSISTANT", 101, "Unable to start the Tidewell window"},
      {"--assistant=1", 101, "Unable to start the Tidewell window"},
      {"'--assistant '", 101, "Unable to start the Tidewell window"},
      {"''", 101, "Unable to start the Tidewell window"},
      {"other --assistant", 101, "Unable to start the Tidewell window"},
      {"\"$(printf '\\377\\376')\"", 101, "Unable to start the Tidewell window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = run_tidewell(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}
