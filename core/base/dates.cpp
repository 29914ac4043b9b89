// Calendar dates: the lenient "%Y-%m-%d" and "%m-%d" reader, the fixed-width
// writers and day arithmetic through days-from-civil numbers.
#include "dates.h"

#include <cassert>

namespace dates {
namespace {

// Reads the text left to right. Fields are read first and checked against the
// calendar only once the whole text has been read, so that text after the day
// is reported as trailing input even when a field is out of range.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // One to `max_digits` ASCII digits. The value cannot overflow: at most four
  // digits are taken.
  const char* number(int max_digits, int64_t& value) {
    if (pos_ >= s_.size()) return kTooShort;
    if (!is_digit(s_[pos_])) return kInvalid;
    value = 0;
    for (int i = 0; i < max_digits && pos_ < s_.size() && is_digit(s_[pos_]); ++i, ++pos_)
      value = value * 10 + (s_[pos_] - '0');
    return nullptr;
  }

  const char* hyphen() {
    if (pos_ >= s_.size()) return kTooShort;
    if (s_[pos_] != '-') return kInvalid;
    ++pos_;
    return nullptr;
  }

  bool at_end() const { return pos_ == s_.size(); }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  std::string_view s_;
  size_t pos_ = 0;
};

// Month and day after the year has been read; the shared tail of both readers.
Result<Date> read_month_day(Scanner& in, int64_t year) {
  int64_t month = 0, day = 0;
  if (const char* e = in.number(2, month)) return fail(e);
  if (const char* e = in.hyphen()) return fail(e);
  if (const char* e = in.number(2, day)) return fail(e);
  if (!in.at_end()) return fail(kTrailing);
  auto d = make(year, month, day);
  if (!d) return fail(kOutOfRange);
  return *d;
}

void put2(char* out, int v) {
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

std::optional<Date> make(int64_t year, int64_t month, int64_t day) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month))
    return std::nullopt;
  return Date{static_cast<int32_t>(year), static_cast<int32_t>(month), static_cast<int32_t>(day)};
}

Result<Date> parse_ymd(std::string_view text) {
  Scanner in(text);
  int64_t year = 0;
  if (const char* e = in.number(4, year)) return fail(e);
  if (const char* e = in.hyphen()) return fail(e);
  return read_month_day(in, year);
}

Result<Date> parse_md(std::string_view text, int32_t year) {
  Scanner in(text);
  return read_month_day(in, year);
}

void write_ymd(const Date& d, char out[10]) {
  assert(d.year >= kMinYear && d.year <= kMaxYear);
  put2(out, d.year / 100);
  put2(out + 2, d.year % 100);
  out[4] = '-';
  write_md(d, out + 5);
}

void write_md(const Date& d, char out[5]) {
  put2(out, d.month);
  out[2] = '-';
  put2(out + 3, d.day);
}

std::string format_ymd(const Date& d) {
  std::string s(10, '\0');
  write_ymd(d, s.data());
  return s;
}

std::string format_md(const Date& d) {
  std::string s(5, '\0');
  write_md(d, s.data());
  return s;
}

std::optional<Date> next_day(const Date& d) {
  if (d.day < days_in_month(d.year, d.month)) return Date{d.year, d.month, d.day + 1};
  if (d.month < 12) return Date{d.year, d.month + 1, 1};
  if (d.year >= kMaxYear) return std::nullopt;
  return Date{d.year + 1, 1, 1};
}

// Howard Hinnant's days_from_civil: eras of 400 years, March-based years so
// that the leap day falls at the end.
int64_t to_days(const Date& d) {
  const int64_t y = static_cast<int64_t>(d.year) - (d.month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;                                    // [0, 399]
  const int64_t mp = (d.month + 9) % 12;                                // March = 0
  const int64_t doy = (153 * mp + 2) / 5 + d.day - 1;                   // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  return era * 146097 + doe - 719468;
}

std::optional<Date> from_days(int64_t days) {
  // Outside this window the arithmetic below would still be exact, but the
  // year could not be held; refuse early so nothing can overflow.
  constexpr int64_t kLow = -719528;   // 0000-01-01
  constexpr int64_t kHigh = 2932896;  // 9999-12-31
  if (days < kLow || days > kHigh) return std::nullopt;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return make(year, month, day);
}

}  // namespace dates
