// The spool: what was appended is read back by offset, in memory, in its
// file and across the two; where $TMPDIR is no folder, /tmp holds the file;
// a file that cannot be written says what failed, where and why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "spool.h"
#include "support.h"

namespace {

std::string read(const Spool& s, uint64_t at, uint64_t length) {
  std::string out = "<";
  auto r = s.read(at, length, out);
  EXPECT_TRUE(r.ok()) << r.error();
  return out;
}

TEST(Spool, ReadsBackFromMemoryFileAndAcross) {
  testing_support::TempDir dir;
  testing_support::ScopedEnv tmp("TMPDIR", dir.path().string());
  Spool s(10);
  std::string all;
  for (const char* text : {"abcd", "efgh", "ij", "", "klmnopqrstu", "vw"}) {
    ASSERT_TRUE(s.append(text).ok());
    all += text;
  }
  ASSERT_EQ(s.size(), all.size());
  // The first 21 bytes went to the file, "vw" is still in memory; the file
  // has no name in the folder.
  for (auto [at, length] : {std::pair{0, 4}, {4, 4}, {8, 13}, {19, 4}, {21, 2}, {0, 23}, {5, 0}, {23, 0}})
    EXPECT_EQ(read(s, at, length), "<" + all.substr(at, length)) << at << "+" << length;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  Spool small;  // within the memory bound, no file at all
  ASSERT_TRUE(small.append("xyz").ok());
  EXPECT_EQ(read(small, 1, 2), "<yz");
}

TEST(Spool, TakesTmpWhereTmpdirNamesNoUsableFolder) {
  testing_support::TempDir dir;
  testing_support::write_file(dir.file("plain"), "");
  for (const std::string& tmpdir : {dir.file("missing"), dir.file("plain"), std::string()}) {
    SCOPED_TRACE(tmpdir);
    testing_support::ScopedEnv tmp("TMPDIR", tmpdir);
    Spool s(4);
    ASSERT_TRUE(s.append("abcd").ok());
    auto r = s.append("e");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read(s, 2, 3), "<cde");
  }
}

TEST(Spool, AFileThatCannotBeWrittenSaysWhatAndWhere) {
  // A full disk, as a limit on the size of files: the write is refused
  // (with the signal ignored) past the limit.
  testing_support::TempDir dir;
  testing_support::ScopedEnv tmp("TMPDIR", dir.path().string());
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 1 << 16;
  auto* handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Spool s(1024, "the list's temporary file");
  Status r;
  for (int i = 0; i < 100 && r.ok(); ++i) r = s.append(std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, handler);
  EXPECT_EQ(r.ok() ? "(written)" : r.error(),
            "Could not write the list's temporary file in " + dir.path().string() + ": File too large");
}

}  // namespace
