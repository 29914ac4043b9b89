// The e-mail draft: its exact bytes against golden files, the attachment
// checks, the draft's name and folder, and the files written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "email_draft.h"
#include "support.h"

using testing_support::read_file;
using testing_support::TempDir;

namespace {

// Reads a golden file from the folder the build names in TIDEWELL_TEST_DATA, so drafts are
// compared with their expected text byte for byte.
std::string golden(const char* name) { return read_file(std::string(TIDEWELL_TEST_DATA) + "/" + name); }

// Builds a 58-byte attachment: the 9-byte header "%PDF-1.7\n" plus the 49 bytes 200 through 248,
// which is one byte past a full 57-byte Base64 line.
std::string pdf58() {
  std::string bytes = "%PDF-1.7\n";
  for (int b = 200; b < 249; ++b) bytes += static_cast<char>(b);
  return bytes;
}

}  // namespace

TEST(EmailDraft, TextMatchesGoldenFiles) {
  const std::string four = golden("draft-4-byte-pdf.eml");
  ASSERT_FALSE(four.empty());
  EXPECT_EQ(email_draft::draft_text("%PDF", "voucher-12.pdf", "guest@example.com"), four);
  // One Base64 line of 8 characters ending in "==".
  EXPECT_NE(four.find("\r\n\r\nJVBERg==\r\n--TidewellAttachment--\r\n"), std::string::npos);

  ASSERT_EQ(pdf58().size(), 58u);
  const std::string fifty_eight = golden("draft-58-byte-pdf.eml");
  // The non-ASCII filename and the recipient with a display name must come out exactly as the
  // golden file has them.
  EXPECT_EQ(email_draft::draft_text(pdf58(), "Račun 7-2025 Šimić.pdf", "Željka <zeljka@example.hr>"), fifty_eight);
}

TEST(EmailDraft, Base64LinesOf76) {
  // Answers the lengths of the Base64 body lines of a draft whose attachment is n bytes: "%PDF"
  // padded with 'x', so n must be at least 4.
  auto body_lines = [](size_t n) {
    const std::string text = email_draft::draft_text("%PDF" + std::string(n - 4, 'x'), "a.pdf", "");
    // Ten is the length of "base64\r\n\r\n", so start is the first byte of the encoded body.
    const size_t start = text.find("base64\r\n\r\n") + 10;
    const size_t end = text.find("--TidewellAttachment--");
    std::vector<size_t> lengths;
    for (size_t at = start; at < end;) {
      const size_t eol = text.find("\r\n", at);
      lengths.push_back(eol - at);
      at = eol + 2;
    }
    return lengths;
  };
  // 57 bytes encode to exactly 76 characters. 58 bytes leave one byte over, which takes one padded
  // group of 4. 114 bytes fill two whole lines.
  EXPECT_EQ(body_lines(57), (std::vector<size_t>{76}));
  EXPECT_EQ(body_lines(58), (std::vector<size_t>{76, 4}));
  EXPECT_EQ(body_lines(114), (std::vector<size_t>{76, 76}));
  // An empty recipient still yields a To header, with nothing after the space.
  EXPECT_EQ(email_draft::draft_text("%PDF", "a.pdf", "").substr(0, 6), "To: \r\n");
}

TEST(EmailDraft, InvalidAttachments) {
  struct Case {
    std::string bytes, filename, email;
    bool ok;
  };
  // The bytes must begin with "%PDF" in that exact case. CR or LF in the recipient or the filename
  // is refused, and so are slash, backslash and double quote in the filename. An empty filename,
  // an empty recipient, tabs and single quotes all pass.
  const Case cases[] = {
      {"%PDF", "voucher.pdf", "guest@example.com", true},
      {"%PDF", "", "", true},
      {"%PDF", "Račun \t'quoted'.pdf", "Ana <ana@example.hr>", true},
      {"%PD", "voucher.pdf", "guest@example.com", false},
      {"%pdf-1.7", "voucher.pdf", "guest@example.com", false},
      {"", "voucher.pdf", "guest@example.com", false},
      {"%PDF", "voucher.pdf", "guest@example.com\r\nBcc: x@example.com", false},
      {"%PDF", "voucher.pdf", "guest@example.com\n", false},
      {"%PDF", "voucher.pdf", "\rguest@example.com", false},
      {"%PDF", "../voucher.pdf", "", false},
      {"%PDF", "a\\b.pdf", "", false},
      {"%PDF", "a\".pdf", "", false},
      {"%PDF", "a\n.pdf", "", false},
      {"%PDF", "a\r.pdf", "", false},
  };
  for (const auto& c : cases) {
    auto r = email_draft::check_attachment(c.bytes, c.filename, c.email);
    EXPECT_EQ(r.ok(), c.ok) << c.filename << " / " << c.email;
    if (!r) {
      EXPECT_EQ(r.error(), "Invalid email attachment");
    }
  }
}

TEST(EmailDraft, CacheFolderResolvedAsGLibDoes) {
  using Vars = std::map<std::string, std::string>;
  // Runs cache_folder against a fixed map instead of the process environment; names missing from
  // the map read as unset.
  auto resolve = [](Vars vars) {
    return email_draft::cache_folder("com.tidewell.notebook", [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
  };
  EXPECT_EQ(*resolve({{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/ana"}}), "/x/cache/com.tidewell.notebook");
  // An empty or relative XDG_CACHE_HOME is passed over in favour of HOME/.cache.
  EXPECT_EQ(*resolve({{"XDG_CACHE_HOME", ""}, {"HOME", "/home/ana"}}), "/home/ana/.cache/com.tidewell.notebook");
  EXPECT_EQ(*resolve({{"XDG_CACHE_HOME", "relative"}, {"HOME", "/home/ana"}}),
            "/home/ana/.cache/com.tidewell.notebook");
  // No HOME: the password database's home folder.
  auto fallback = resolve({});
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_TRUE(fallback->ends_with("/.cache/com.tidewell.notebook"));
}

TEST(EmailDraft, WritesDraftIntoNewFoldersAndNeverReplacesOne) {
  TempDir dir;
  // Two levels of this folder do not exist yet, so write_draft has to create them.
  const std::string folder = dir.file("cache/deeper/com.tidewell.notebook");
  auto path = email_draft::write_draft(folder, "%PDF", "voucher-12.pdf", "guest@example.com", 1751328000123456789);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, folder + "/draft-1751328000123456789.eml");
  EXPECT_EQ(read_file(*path), golden("draft-4-byte-pdf.eml"));

  // The same number names the same file, so the second draft is refused with errno 17's message
  // and the first is left as it was.
  auto again = email_draft::write_draft(folder, "%PDF", "other.pdf", "", 1751328000123456789);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(*path), golden("draft-4-byte-pdf.eml"));

  // A file where a folder should be: the file system's message.
  ASSERT_TRUE(email_draft::write_file(dir.file("plain"), "x").ok());
  // "plain" is a file, so the folder plain/sub can't be created.
  auto blocked = email_draft::write_draft(dir.file("plain/sub"), "%PDF", "a.pdf", "", 1);
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error().find("os error"), std::string::npos) << blocked.error();
}

TEST(EmailDraft, WriteFileReplacesAndReportsTheFileSystem) {
  TempDir dir;
  const std::string path = dir.file("voucher.pdf");
  // The first version is longer, so the second write has to truncate the file rather than leave a
  // tail.
  ASSERT_TRUE(email_draft::write_file(path, std::string("%PDF-1.7 a much longer first version")).ok());
  // Seven bytes, including a NUL and 0xff, show that the bytes are written unchanged.
  const std::string bytes("%PDF\0\xff\n", 7);
  ASSERT_TRUE(email_draft::write_file(path, bytes).ok());
  EXPECT_EQ(read_file(path), bytes);

  // Unlike write_draft, write_file does not create missing parent folders.
  auto missing = email_draft::write_file(dir.file("no/such/folder.pdf"), bytes);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
