// Unicode properties of UTF-8 text through ICU.
#include "text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace text {
namespace {

// ICU decodes with 32-bit offsets. Trimming only ever decodes one code point
// at either end, so it decodes inside a window of at most four bytes (the
// longest UTF-8 sequence) and works on texts of any length.
constexpr size_t kMaxSequence = 4;

// The code point that starts at byte `at`, and its length in bytes; a
// malformed sequence gives a negative code point and a length of at least 1.
UChar32 decode_forward(std::string_view s, size_t at, size_t& length) {
  const size_t window = std::min(kMaxSequence, s.size() - at);
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data() + at), i, static_cast<int32_t>(window), c);
  length = static_cast<size_t>(i);
  return c;
}

// The code point that ends just before byte `end`, and its length in bytes.
UChar32 decode_backward(std::string_view s, size_t lower, size_t end, size_t& length) {
  const size_t start = std::max(lower, end >= kMaxSequence ? end - kMaxSequence : 0);
  int32_t i = static_cast<int32_t>(end - start);
  const int32_t from = i;
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data() + start), 0, i, c);
  length = static_cast<size_t>(from - i);
  return c;
}

bool white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

size_t utf8_sequence(const unsigned char* p, size_t n, size_t* bad) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 2;
  } else if (c == 0xED) {
    need = 2, hi = 0x9F;
  } else if (c == 0xF0) {
    need = 3, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (k >= n) {
      *bad = k;
      return 0;
    }
    unsigned char d = p[k];
    bool ok = k == 1 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
    if (!ok) {
      *bad = k;
      return 0;
    }
  }
  return need + 1;
}

bool is_white_space(char32_t c) { return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len;
    if (!white(decode_forward(s, begin, len))) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t len;
    if (!white(decode_backward(s, begin, end, len))) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

size_t scalar_count(std::string_view s) {
  // In well-formed UTF-8 every byte that is not a continuation byte
  // (10xxxxxx) starts exactly one scalar value.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  }));
}

size_t sql_trimmed_length(std::string_view s) {
  const size_t begin = s.find_first_not_of(' ');
  if (begin == std::string_view::npos) return 0;
  s = s.substr(begin, s.find_last_not_of(' ') + 1 - begin);
  return scalar_count(s.substr(0, s.find('\0')));
}

std::string echo(std::string_view s, size_t max_scalars) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (seen++ == max_scalars) return std::string(s.substr(0, i)) + "\xE2\x80\xA6";  // …
  }
  return std::string(s);
}

}  // namespace text
