// The codecs of backups: strict Base64 and the CSV dialect, both directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base64.h"
#include "csv.h"

// Every length from 0 to 39 is round-tripped, so each remainder of the length modulo 3, and with
// it each amount of padding, comes up many times.
TEST(Base64, RoundTripAndStrictRefusals) {
  for (size_t n = 0; n < 40; ++n) {
    std::string bytes;
    // Byte i of an n-byte input is i*37+n cut to a char; n=2 gives bytes 2 and 39, so the contents
    // change with the length too.
    for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i * 37 + n));
    auto back = base64::decode(base64::encode(bytes));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(base64::encode(""), "");
  // The four bytes make one full three-byte group and one leftover byte, which encodes to two
  // characters and two '=' signs.
  EXPECT_EQ(base64::encode("%PDF"), "JVBERg==");
  EXPECT_EQ(*base64::decode("JVBERg=="), "%PDF");
  // The length check answers before any character check, as the newline in "JVBE\nRg==" shows;
  // offsets count from zero, so the '=' of "JVB=Rg==" is at offset 3.
  const std::pair<const char*, const char*> refused[] = {
      {"JVBERg=", "Invalid Base64: length 7 is not a multiple of 4"},
      {"JVBERg", "Invalid Base64: length 6 is not a multiple of 4"},
      {"JVBE\nRg==", "Invalid Base64: length 9 is not a multiple of 4"},
      {"JVBE Rg=", "Invalid Base64: invalid character at offset 4"},
      {"JVB=Rg==", "Invalid Base64: padding before the end at offset 3"},
      {"JVBERg=x", "Invalid Base64: padding before the end at offset 6"},
      {"JV====", "Invalid Base64: length 6 is not a multiple of 4"},
      {"J===", "Invalid Base64: padding before the end at offset 1"},
      {"JVBERh==", "Invalid Base64: non-zero trailing bits at offset 5"},
      {"JVBERGF=", "Invalid Base64: non-zero trailing bits at offset 6"},
      {"JVBE-_==", "Invalid Base64: invalid character at offset 4"},
  };
  for (const auto& [text, message] : refused) {
    auto r = base64::decode(text);
    EXPECT_EQ(r.ok() ? "accepted" : r.error(), message) << text;
  }
}

TEST(Csv, WriterQuotesOnlyWhatMustBe) {
  csv::Writer w;
  for (const char* f : {"plain", " padded ", "a,b", "say \"hi\"", "cr\ronly", "lf\nonly", "", "\\N"}) w.field(f);
  w.end_record();
  w.field("x");
  w.end_record();
  EXPECT_EQ(w.bytes(),
            "plain, padded ,\"a,b\",\"say \"\"hi\"\"\",\"cr\ronly\",\"lf\nonly\",,\\N\n"
            "x\n");
}

TEST(Csv, ReaderTakesTheDialectAndItsLineEnds) {
  // The records end with CRLF, a lone CR, LF and the end of the text with no line end; the third
  // record's quoted field holds a line break.
  const std::string text = "a,b,c\r\n\"x,1\",\"q\"\"q\",\"\"\rplain,,\"line\nbreak\"\n\"ok\",é,3";
  csv::Reader r(text, "t.csv");
  std::vector<std::string_view> f;
  std::vector<std::vector<std::string>> records;
  std::vector<size_t> lines;
  for (;;) {
    auto more = r.next(f);
    ASSERT_TRUE(more.ok()) << more.error().message;
    if (!*more) break;
    records.emplace_back(f.begin(), f.end());
    lines.push_back(r.line());
  }
  const std::vector<std::vector<std::string>> want = {
      {"a", "b", "c"}, {"x,1", "q\"q", ""}, {"plain", "", "line\nbreak"}, {"ok", "é", "3"}};
  EXPECT_EQ(records, want);
  EXPECT_EQ(lines, (std::vector<size_t>{1, 2, 3, 5}));
}

TEST(Csv, ReaderRefusals) {
  // Every record must match the header's field count, and an empty line reads as one empty field;
  // "a,b\n1," fills bytes 0 to 5, so \xC3 is byte 6.
  const std::pair<const char*, const char*> cases[] = {
      {"a,b\n1,2,3\n", "CSV error in t.csv at line 2: found a record with 3 fields, but the header has 2"},
      {"a,b\n1\n", "CSV error in t.csv at line 2: found a record with 1 fields, but the header has 2"},
      {"a,b\n\n", "CSV error in t.csv at line 2: found a record with 1 fields, but the header has 2"},
      {"a,b\n\"1,2\n", "CSV error in t.csv at line 2: a quoted field is not closed before the end of the file"},
      {"a,b\n1\"x,2\n", "CSV error in t.csv at line 2: a quote inside a field that does not begin with one"},
      {"a,b\n\"1\"x,2\n",
       "CSV error in t.csv at line 2: a character other than a comma or a line end follows a closing quote"},
      {"a,b\n1,\xC3\x28\n", "CSV error in t.csv at line 2: invalid UTF-8 at byte 6 of the file"},
      {"a,\xFF\n", "CSV error in t.csv at line 1: invalid UTF-8 at byte 2 of the file"},
  };
  for (const auto& [text, message] : cases) {
    csv::Reader r(text, "t.csv");
    std::vector<std::string_view> f;
    // "read" is left only when every record is accepted, so an input that should have been refused
    // shows as "read".
    std::string got = "read";
    for (;;) {
      auto more = r.next(f);
      if (!more) {
        got = more.error().message;
        break;
      }
      if (!*more) break;
    }
    EXPECT_EQ(got, message) << text;
  }
}
