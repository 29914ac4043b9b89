// Calendar dates and Unicode text measures: the lenient date reader and its
// four messages, fixed-width writing, stepping over month, year and leap-day
// ends, day numbers; White_Space trimming, scalar counting, the schema's
// length(trim()) measure and the cut of echoed values.
#include <gtest/gtest.h>

#include "dates.h"
#include "sqlite.h"
#include "text.h"

namespace {

// An input, the expected message constant (null when it reads), and the canonical text written
// back on success.
struct ParseCase {
  const char* text;
  const char* error;  // null: reads
  const char* canonical;
};

}  // namespace

// Too few characters give kTooShort, and a letter, slash or leading space gives kInvalid. A bad
// month or day gives kOutOfRange, and any extra text gives kTrailing. One-digit fields read and
// are written back zero-padded.
TEST(Dates, MonthDayReaderMessages) {
  const ParseCase cases[] = {
      {"", dates::kTooShort, nullptr},
      {"06-", dates::kTooShort, nullptr},
      {"06", dates::kTooShort, nullptr},
      {"Jun-01", dates::kInvalid, nullptr},
      {"06/01", dates::kInvalid, nullptr},
      {"06-x1", dates::kInvalid, nullptr},
      {" 06-01", dates::kInvalid, nullptr},
      {"13-01", dates::kOutOfRange, nullptr},
      {"00-10", dates::kOutOfRange, nullptr},
      {"02-30", dates::kOutOfRange, nullptr},
      {"04-31", dates::kOutOfRange, nullptr},
      {"06-00", dates::kOutOfRange, nullptr},
      {"06-011", dates::kTrailing, nullptr},
      {"06-01 ", dates::kTrailing, nullptr},
      {"13-01x", dates::kTrailing, nullptr},  // trailing text is found before the range
      {"6-1", nullptr, "06-01"},
      {"06-1", nullptr, "06-01"},
      {"02-29", nullptr, "02-29"},  // the default year is a leap year
      {"12-31", nullptr, "12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = dates::parse_md(c.text);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(dates::format_md(*r), c.canonical);
      EXPECT_EQ(r->year, 2000);
    }
    // Reading a day of the year 2000 is the same as reading the full date.
    auto full = dates::parse_ymd(std::string("2000-") + c.text);
    ASSERT_EQ(full.ok(), r.ok());
    if (!r.ok()) EXPECT_EQ(full.error(), r.error());
    else EXPECT_EQ(*full, *r);
  }
  // With 2023 given as the year, the leap day is out of range.
  EXPECT_EQ(dates::parse_md("02-29", 2023).error(), dates::kOutOfRange);
}

TEST(Dates, FullDateReader) {
  // The year takes one to four digits, so "24" is year 24 and is written "0024". Five digits or a
  // sign are invalid. 2100 is not a leap year while 2000 is, and a time or a newline after the
  // date is trailing text.
  const ParseCase cases[] = {
      {"2024-01-05", nullptr, "2024-01-05"},
      {"2024-1-5", nullptr, "2024-01-05"},
      {"24-01-05", nullptr, "0024-01-05"},
      {"0000-01-01", nullptr, "0000-01-01"},
      {"9999-12-31", nullptr, "9999-12-31"},
      {"2024-02-29", nullptr, "2024-02-29"},
      {"2023-02-29", dates::kOutOfRange, nullptr},
      {"2100-02-29", dates::kOutOfRange, nullptr},
      {"2000-02-29", nullptr, "2000-02-29"},
      {"2024-13-01", dates::kOutOfRange, nullptr},
      {"20240-01-01", dates::kInvalid, nullptr},
      {"-2024-01-01", dates::kInvalid, nullptr},
      {"2024", dates::kTooShort, nullptr},
      {"2024-06-01T00:00", dates::kTrailing, nullptr},
      {"2024-06-01\n", dates::kTrailing, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = dates::parse_ymd(c.text);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(dates::format_ymd(*r), c.canonical);
    }
  }
}

TEST(Dates, NextDayAndDayNumbers) {
  const std::pair<const char*, const char*> steps[] = {
      {"2024-01-31", "2024-02-01"}, {"2024-02-28", "2024-02-29"}, {"2024-02-29", "2024-03-01"},
      {"2023-02-28", "2023-03-01"}, {"2024-12-31", "2025-01-01"}, {"1899-12-31", "1900-01-01"},
      {"2024-04-30", "2024-05-01"},
  };
  for (const auto& [from, to] : steps) {
    auto d = dates::next_day(*dates::parse_ymd(from));
    ASSERT_TRUE(d.has_value()) << from;
    EXPECT_EQ(dates::format_ymd(*d), to);
  }
  // The last representable day has no next day, so next_day returns an empty optional.
  EXPECT_FALSE(dates::next_day(*dates::parse_ymd("9999-12-31")).has_value());

  EXPECT_EQ(dates::to_days(*dates::parse_ymd("1970-01-01")), 0);
  // Day numbers count from 1970-01-01 as 0. The thirty years to 2000 hold 10950+7 leap days =
  // 10957, and January plus leap February add 60, giving 11017.
  EXPECT_EQ(dates::to_days(*dates::parse_ymd("2000-03-01")), 11017);
  EXPECT_EQ(dates::to_days(*dates::parse_ymd("1969-12-31")), -1);
  // Ten years from 2024 contain the leap years 2024, 2028 and 2032, so 3653 days plus 7 gives
  // 3660.
  EXPECT_EQ(dates::days_between(*dates::parse_ymd("2024-01-01"), *dates::parse_ymd("2034-01-08")), 3660);

  // Walking every day of the range agrees with the day numbers both ways.
  dates::Date d{0, 1, 1};
  int64_t n = dates::to_days(d);
  for (;;) {
    auto back = dates::from_days(n);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(*back, d);
    auto next = dates::next_day(d);
    if (!next) break;
    ASSERT_LT(d, *next);
    d = *next;
    ++n;
  }
  EXPECT_EQ(dates::format_ymd(d), "9999-12-31");
  EXPECT_FALSE(dates::from_days(n + 1).has_value());
  EXPECT_FALSE(dates::from_days(dates::to_days({0, 1, 1}) - 1).has_value());
  EXPECT_FALSE(dates::from_days(INT64_MIN).has_value());
  EXPECT_FALSE(dates::from_days(INT64_MAX).has_value());
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  // Only White_Space code points are stripped from each end, so the zero-width space and the byte
  // order mark stay. A malformed or cut UTF-8 sequence is kept while the spaces around it are
  // still trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"  Ana  ", "Ana"},
      {"\t\n\r\v\fAna\t", "Ana"},
      {"\xC2\xA0" "Ana" "\xE3\x80\x80", "Ana"},           // no-break space, ideographic space
      {"\xE2\x80\xA8" "Ana" "\xC2\x85", "Ana"},           // line separator, next line
      {"\xE2\x80\x8B" "Ana", "\xE2\x80\x8B" "Ana"},       // zero width space is not White_Space
      {"\xEF\xBB\xBF" "Ana", "\xEF\xBB\xBF" "Ana"},       // nor is the byte order mark
      {"A n a", "A n a"},
      {"   ", ""},
      {"", ""},
      {"\xC4\x8C" " ", "\xC4\x8C"},
      {" \xFF ", "\xFF"},                                  // a malformed byte is kept
      {"\xE3\x80", "\xE3\x80"},                            // a cut sequence is kept
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::trim(in), out) << in;
  EXPECT_TRUE(text::is_white_space(U'\u3000'));
  EXPECT_FALSE(text::is_white_space(U'\u200B'));
  // 0x110000 lies past the last Unicode code point.
  EXPECT_FALSE(text::is_white_space(0x110000));
}

TEST(Text, MeasuresAsSqliteLengthOfTrim) {
  auto c = sql::Connection::open_memory();
  ASSERT_TRUE(c.ok());
  auto st = c->prepare("SELECT length(trim(?1))");
  ASSERT_TRUE(st.ok());
  using namespace std::string_literals;
  // The NUL bytes at the start, middle and end are checked against SQLite's own length(trim())
  // instead of fixed numbers, so the function must match the engine's handling of them.
  for (const std::string& s : {""s, "   "s, "Ana"s, "  Ana  "s, "\0Ana"s, " \0 Ana "s, "Ana \0"s, "A\0na"s,
                               "\0  "s, "  \0"s, "\t\0Ana"s, "\xC4\x8C\xC5\xA1\0x"s, "\xC2\xA0\0"s}) {
    ASSERT_TRUE(st->bind(1, s).ok());
    ASSERT_TRUE(st->row().ok());
    EXPECT_EQ(text::sql_trimmed_length(s), static_cast<size_t>(*st->int64_at(0))) << testing::PrintToString(s);
    // The single prepared statement is reset before each rebinding.
    ASSERT_TRUE(st->reset().ok());
  }
}

TEST(Text, EchoCutsLongValuesOnACharacterBoundary) {
  const std::string ellipsis = "\xE2\x80\xA6";
  std::string houses;  // 200 four-byte characters
  for (int i = 0; i < 200; ++i) houses += "\xF0\x9F\x8F\xA0";
  // The limit counts characters, not bytes. 199 a's plus č is 200 characters and stays whole. 200
  // four-byte houses, 800 bytes, also stay whole, and one character more brings the cut and the
  // ellipsis.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + ellipsis},
      {std::string(199, 'a') + "\xC4\x8D", std::string(199, 'a') + "\xC4\x8D"},
      {std::string(200, 'a') + "\xC4\x8D", std::string(200, 'a') + ellipsis},
      {std::string(199, 'a') + "\xC4\x8D" + "b", std::string(199, 'a') + "\xC4\x8D" + ellipsis},
      {houses, houses},
      {houses + "x", houses + ellipsis},
      {std::string(50'000'000, '7'), std::string(200, '7') + ellipsis},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::echo(in), out) << in.size();
  // The second argument sets the limit, so "abc" cut at 2 gives "ab" plus the ellipsis.
  EXPECT_EQ(text::echo("abc", 2), "ab" + ellipsis);
}

TEST(Text, CountsScalarValuesAndBytes) {
  EXPECT_EQ(text::scalar_count(""), 0u);
  EXPECT_EQ(text::scalar_count("Ana"), 3u);
  EXPECT_EQ(text::scalar_count("\xC4\x8C" "a"), 2u);                 // Č
  EXPECT_EQ(text::scalar_count("\xE2\x82\xAC"), 1u);                 // €
  EXPECT_EQ(text::scalar_count("\xF0\x9F\x8F\xA0" "x"), 2u);         // 🏠
  // Code points are counted, not visible letters, so e plus a combining accent counts 2.
  // utf8_bytes gives the byte length, 4+1 for the house and x.
  EXPECT_EQ(text::scalar_count("e\xCC\x81"), 2u);                    // e + combining acute
  EXPECT_EQ(text::utf8_bytes("\xF0\x9F\x8F\xA0" "x"), 5u);
}
