// The process entry: which face each first argument selects, observed by
// running the real executable with no display.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Run {
  int status;
  std::string err;
};

// What ldd says of `file`: the shared libraries it loads.
std::string libraries(const std::string& file) {
  std::string out;
  FILE* p = popen(("ldd '" + file + "' 2>&1").c_str(), "r");
  std::array<char, 512> buf{};
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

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
      // The window module was found and loaded: only the display is missing.
      {"", 101, "Unable to start the Tidewell window: cannot open display"},
      {"--assistant", 1, "{\"error\":\"Tidewell database not found. Open the app first.\",\"ok\":false}\n"},
      {"--assistant --database /x extra", 1, "Usage: --assistant [--database"},
      {"--assistant-document extra", 1, "Usage: --assistant-document (JSON request on stdin)"},
#ifdef TIDEWELL_PDF_RENDERER
      // The build tree holds the renderer: the launcher reads the (empty) request.
      {"--assistant-document", 1, "{\"error\":\"EOF while parsing a value"},
#else
      {"--assistant-document", 1, "Bundled PDF runtime missing."},
#endif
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

// The headless faces load neither GTK nor WebKit: the executable does not
// depend on them, even indirectly; only the window module does.
TEST(ProcessEntry, TheWindowLayerIsAModuleOfItsOwn) {
  const std::string exe = libraries(TIDEWELL_BINARY);
  EXPECT_EQ(exe.find("libgtk"), std::string::npos) << exe;
  EXPECT_EQ(exe.find("libwebkit"), std::string::npos) << exe;
  EXPECT_EQ(exe.find("libglib"), std::string::npos) << exe;
  const std::string folder = std::string(TIDEWELL_BINARY).substr(0, std::string(TIDEWELL_BINARY).rfind('/') + 1);
  const std::string module = libraries(folder + "libtidewell-window.so");
  EXPECT_NE(module.find("libwebkit2gtk-4.1"), std::string::npos) << module;

  // Without the module beside it, the desktop face fails to start like any
  // other window start failure.
  char tmpl[] = "/tmp/tidewell-entry-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string alone = std::string(tmpl) + "/tidewell";
  ASSERT_EQ(std::system(("cp '" + std::string(TIDEWELL_BINARY) + "' '" + alone + "'").c_str()), 0);
  std::string out;
  FILE* p = popen(("env -u DISPLAY -u WAYLAND_DISPLAY '" + alone + "' 2>&1 </dev/null").c_str(), "r");
  std::array<char, 512> buf{};
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int st = pclose(p);
  std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 101);
  EXPECT_EQ(out.rfind("Unable to start the Tidewell window: ", 0), 0u) << out;
  EXPECT_NE(out.find("libtidewell-window.so"), std::string::npos) << out;
}

// The process that reads outside input keeps the platform's hardening: it is
// position-independent, and loads the system's libraries the usual way: no
// ZIP library among them (the core writes its archives), and no OpenSSL (the
// digests come from Nettle).
TEST(ProcessEntry, TheExecutableIsLinkedAsUsual) {
  Elf64_Ehdr header{};
  std::ifstream(TIDEWELL_BINARY, std::ios::binary).read(reinterpret_cast<char*>(&header), sizeof header);
  EXPECT_EQ(header.e_type, ET_DYN);
  const std::string exe = libraries(TIDEWELL_BINARY);
  EXPECT_EQ(exe.find("libzip"), std::string::npos) << exe;
  EXPECT_EQ(exe.find("libcrypto"), std::string::npos) << exe;
  EXPECT_NE(exe.find("libnettle"), std::string::npos) << exe;
}
