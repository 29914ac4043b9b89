// The ZIP container the backup writes: its bytes pinned against archives that
// the earlier writer (libzip's container around the same streams) produced,
// so that equal data keeps giving the archive, and the hash, it gave before;
// what it refuses; and libzip, as an independent reader, opening it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "archive.h"
#include "backup_support.h"
#include "sha256.h"
#include "zip_writer.h"

using namespace backup_support;

namespace {

// An entry whose Deflate stream is one stored block: valid Deflate that does
// not depend on zlib's encoder, so the fixture pins the container alone.
zipfile::Entry stored(std::string name, const std::string& data) {
  zipfile::Entry e;
  e.name = std::move(name);
  e.size = data.size();
  e.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  const auto n = static_cast<uint16_t>(data.size());
  e.deflated = {'\x01', static_cast<char>(n & 0xFF), static_cast<char>(n >> 8), static_cast<char>(~n & 0xFF),
                static_cast<char>(~n >> 8 & 0xFF)};
  e.deflated += data;
  return e;
}

std::string archive_hash(sql::Connection& c) {
  auto zip = backup::archive(c);
  EXPECT_TRUE(zip.ok()) << zip.error();
  return zip.ok() ? sha256::hex(*zip) : "";
}

}  // namespace

TEST(ZipWriter, ContainerBytesAsTheEarlierWriterWroteThem) {
  // Given out of order; a name beyond ASCII (UTF-8 flag), an empty entry and
  // a name with a slash.
  auto zip = zipfile::write({stored("b.txt", "second\n"), stored("a.txt", "first\n"), stored("empty", ""),
                             stored("\xC4\x8D" "aj.csv", "tea\n"), stored("dir/x.csv", "x\n")});
  ASSERT_TRUE(zip.ok()) << zip.error().message;
  EXPECT_EQ(*zip, testing_support::read_file(std::string(TIDEWELL_TEST_DATA) + "/zip-container.zip"));

  const Files files = unzip(*zip);
  EXPECT_EQ(files, (Files{{"a.txt", "first\n"},
                          {"b.txt", "second\n"},
                          {"dir/x.csv", "x\n"},
                          {"empty", ""},
                          {"\xC4\x8D" "aj.csv", "tea\n"}}));
}

TEST(ZipWriter, BackupArchivesKeepTheirBytes) {
  // SHA-256 of the archives the earlier writer made of the same notebooks
  // with this system's zlib: an empty notebook, and every encoding case with
  // a PDF of 3000 bytes (a change to fill_every_case changes this one too).
  auto empty = db::open(":memory:");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(archive_hash(*empty), "c4821792cec7fce66cb4b119a4fca3f6dac61b31a39ae85f0e738e334e7f4c28");
  auto full = db::open(":memory:");
  ASSERT_TRUE(full.ok());
  fill_every_case(*full, 3000);
  EXPECT_EQ(archive_hash(*full), "6ad0932e58d8f2e1f62d5a40d89acda0c4590f521fe4f8825ed085642b460c9e");
}

TEST(ZipWriter, Refusals) {
  zipfile::Entry huge = stored("huge.csv", "");
  huge.size = uint64_t{1} << 32;  // only its length field matters here
  const struct {
    const char* what;
    std::vector<zipfile::Entry> entries;
    std::string message;
  } cases[] = {
      {"a name twice", {stored("same", "x"), stored("other", "y"), stored("same", "z")},
       "ZIP error while adding same: the name is taken"},
      {"a name that is not UTF-8", {stored("bad\xFF.csv", "x")}, "ZIP error while adding an entry: its name is not UTF-8"},
      {"a name of 65,536 bytes", {stored(std::string(65536, 'n'), "x")},
       "ZIP error while adding an entry: its name is longer than 65,535 bytes"},
      {"an entry of 4 GiB", {std::move(huge)}, "ZIP error while adding huge.csv: the archive would pass 4 GiB"},
  };
  for (const auto& c : cases) {
    auto zip = zipfile::write(c.entries);
    EXPECT_EQ(zip.ok() ? "written" : zip.error().message, c.message) << c.what;
  }

  // The entry count has 16 bits, and 0xFFFF would call for ZIP64.
  std::vector<zipfile::Entry> many;
  for (int i = 0; i < 65535; ++i) many.push_back(stored(std::to_string(i), ""));
  auto zip = zipfile::write(many);
  EXPECT_EQ(zip.ok() ? "written" : zip.error().message, "ZIP error while writing the archive: more than 65,534 entries");
  many.pop_back();
  zip = zipfile::write(std::move(many));
  ASSERT_TRUE(zip.ok()) << zip.error().message;
  EXPECT_EQ(unzip(*zip).size(), 65534u);
}

TEST(ZipWriter, NoEntriesGiveTheEmptyArchive) {
  auto zip = zipfile::write({});
  ASSERT_TRUE(zip.ok()) << zip.error().message;
  EXPECT_EQ(*zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_TRUE(unzip(*zip).empty());
}
