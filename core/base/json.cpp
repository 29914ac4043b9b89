// The JSON reader, the compact writers and the shared field readers.
//
// The reader is an explicit state machine over a stack of open containers:
// nothing in it recurses on the depth of the input. Its messages follow one
// catalogue ("EOF while parsing a list", "expected `,` or `]`", ...), each
// followed by the position where the reader stopped.
#include "json.h"

#include "text.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace json {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters of the escape table: 0 for none, 'u' for \u00xx, else the letter.
constexpr char escape_letter(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return c < 0x20 ? 'u' : 0;
  }
}

struct EscapeTable {
  char letter[256];
  constexpr EscapeTable() : letter() {
    for (int c = 0; c < 256; ++c) letter[c] = escape_letter(static_cast<unsigned char>(c));
  }
};
constexpr EscapeTable kEscape;

}  // namespace

// ---- messages -------------------------------------------------------------

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m += expected;
  return m;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string m = "invalid value: ";
  m += found;
  m += ", expected ";
  m += expected;
  return m;
}

std::string invalid_length(size_t length, std::string_view expected) {
  std::string m = "invalid length " + std::to_string(length) + ", expected ";
  m += expected;
  return m;
}

std::string missing_field(std::string_view key) {
  std::string m = "missing field `";
  m += key;
  m += '`';
  return m;
}

std::string duplicate_field(std::string_view key) {
  std::string m = "duplicate field `";
  m += key;
  m += '`';
  return m;
}

std::string describe_float(double d) {
  if (d != d) return "floating point `NaN`";
  if (d == HUGE_VAL) return "floating point `inf`";
  if (d == -HUGE_VAL) return "floating point `-inf`";
  // The shortest digits that read back as the same double, never in
  // exponent form, with ".0" added to a whole number.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string_view digits(buf, static_cast<size_t>(r.ptr - buf));
  std::string m = "floating point `";
  m += digits;
  if (digits.find('.') == std::string_view::npos) m += ".0";
  m += '`';
  return m;
}

std::string describe_string(std::string_view s) {
  // A value can be megabytes long: the message shows its beginning.
  const std::string shown = text::echo(s);
  std::string m = "string \"";
  for (unsigned char c : shown) {
    switch (c) {
      case '"': m += "\\\""; break;
      case '\\': m += "\\\\"; break;
      case '\n': m += "\\n"; break;
      case '\r': m += "\\r"; break;
      case '\t': m += "\\t"; break;
      case '\0': m += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char hex[] = "0123456789abcdef";
          m += "\\u{";
          if (c >= 0x10) m += hex[c >> 4];
          m += hex[c & 0xF];
          m += '}';
        } else {
          m += static_cast<char>(c);
        }
    }
  }
  m += '"';
  return m;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Value::value_t::number_float:
      return describe_float(v.get<double>());
    case Value::value_t::string:
      return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
  }
  return "null";
}

// ---- field readers --------------------------------------------------------

Status read(const Value& v, int64_t& out) {
  // Asked for a signed integer, the value type also answers for an unsigned
  // one: look at the unsigned kind first.
  if (const auto* u = v.get_ptr<const Value::number_unsigned_t*>()) {
    if (*u > static_cast<uint64_t>(INT64_MAX))
      return fail(invalid_value("integer `" + std::to_string(*u) + "`", "i64"));
    out = static_cast<int64_t>(*u);
    return {};
  }
  if (const auto* i = v.get_ptr<const Value::number_integer_t*>()) {
    out = *i;
    return {};
  }
  return fail(invalid_type(describe(v), "i64"));
}

Status read(const Value& v, std::string& out) {
  if (const auto* s = v.get_ptr<const Value::string_t*>()) {
    out = *s;
    return {};
  }
  return fail(invalid_type(describe(v), "a string"));
}

Status read(const Value& v, bool& out) {
  if (const auto* b = v.get_ptr<const Value::boolean_t*>()) {
    out = *b;
    return {};
  }
  return fail(invalid_type(describe(v), "a boolean"));
}

Status read(const Value& v, std::optional<int64_t>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  int64_t i = 0;
  auto s = read(v, i);
  if (!s) return s;
  out = i;
  return {};
}

Status read(const Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (const auto* s = v.get_ptr<const Value::string_t*>()) {
    out = *s;
    return {};
  }
  return fail(invalid_type(describe(v), "a string"));
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  std::string m = "invalid args `";
  m += key;
  m += "` for command `";
  m += command;
  m += "`: ";
  m += message;
  return m;
}

Result<const Value*> command_arg(const Value& args, std::string_view command,
                                 std::string_view key) {
  if (args.is_object()) {
    const auto& obj = args.get_ref<const Value::object_t&>();
    auto it = obj.find(key);
    if (it != obj.end()) return &it->second;
  }
  std::string why = "command ";
  why += command;
  why += " missing required key ";
  why += key;
  return fail(invalid_args(key, command, why));
}

// ---- writers --------------------------------------------------------------

std::string dump(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

std::string dump_pretty(const Value& v) {
  return v.dump(2, ' ', false, Value::error_handler_t::replace);
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

inline uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// For eight ASCII bytes (no high bit set): the high bit of each byte that
// must be escaped, a quotation mark, a reverse solidus or a control
// character. Exact for every byte, so its bits can be counted.
inline uint64_t escapes8(uint64_t w) {
  auto equal = [](uint64_t bytes, char c) {
    const uint64_t x = bytes ^ (kOnes * static_cast<unsigned char>(c));
    return ~(((x & kLow7) + kLow7) | x | kLow7);
  };
  const uint64_t control = ~(w + kOnes * 0x60) & kHigh;  // bytes below 0x20
  return equal(w, '"') | equal(w, '\\') | control;
}

// The byte index (0 to 7, in memory order) of the lowest bit set in a mask
// of escapes8.
inline int first_byte(uint64_t mask) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte order");
  return __builtin_ctzll(mask) >> 3;
}

}  // namespace

size_t string_size(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t size = n + 2;
  size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      const uint64_t w = load8(s.data() + i);
      if (!(w & kHigh)) {
        const uint64_t control = ~(w + kOnes * 0x60) & kHigh;
        if (!control) {  // only quotation marks and reverse solidi to count
          size += static_cast<size_t>(__builtin_popcountll(escapes8(w)));
          i += 8;
          continue;
        }
      }
    }
    unsigned char c = p[i];
    if (c >= 0x80) {
      size_t bad = 0;
      size_t len = text::utf8_sequence(p + i, n - i, &bad);
      if (len) {
        i += len;
      } else {
        size = size - bad + 3;
        i += bad;
      }
      continue;
    }
    char letter = kEscape.letter[c];
    if (letter) size += letter == 'u' ? 5 : 1;
    ++i;
  }
  return size;
}

// Writes the escape of ASCII byte c; answers the end.
static inline char* put_escape(char* d, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  char letter = kEscape.letter[c];
  if (letter == 'u') {
    std::memcpy(d, "\\u00", 4);
    d[4] = hex[c >> 4];
    d[5] = hex[c & 0xF];
    return d + 6;
  }
  d[0] = '\\';
  d[1] = letter;
  return d + 2;
}

char* put_unicode_escape(char* d, uint32_t cp) {
  static const char hex[] = "0123456789abcdef";
  auto unit = [&](uint32_t u) {
    d[0] = '\\';
    d[1] = 'u';
    d[2] = hex[(u >> 12) & 15];
    d[3] = hex[(u >> 8) & 15];
    d[4] = hex[(u >> 4) & 15];
    d[5] = hex[u & 15];
    d += 6;
  };
  if (cp >= 0x10000) {
    cp -= 0x10000;
    unit(0xD800 + (cp >> 10));
    unit(0xDC00 + (cp & 0x3FF));
  } else {
    unit(cp);
  }
  return d;
}

// The code point of the well-formed UTF-8 sequence of `len` bytes at p.
static inline uint32_t code_point(const unsigned char* p, size_t len) {
  uint32_t cp = p[0] & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return cp;
}

// put_string and put_ascii_string: with Ascii, each character beyond ASCII
// (U+FFFD for a sequence that is not UTF-8) goes out as its \u escape.
template <bool Ascii>
static char* put_string_as(char* d, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  *d++ = '"';
  size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      const uint64_t w = load8(s.data() + i);
      if (!(w & kHigh)) {
        // All eight bytes are copied; when one needs escaping, the writer
        // keeps only those before it and writes over the rest. The room left
        // always exceeds eight bytes then: the escape alone takes two.
        std::memcpy(d, &w, 8);
        const uint64_t mask = escapes8(w);
        if (!mask) {
          d += 8;
          i += 8;
          continue;
        }
        const int k = first_byte(mask);
        d = put_escape(d + k, p[i + static_cast<size_t>(k)]);
        i += static_cast<size_t>(k) + 1;
        continue;
      }
    }
    unsigned char c = p[i];
    if (c >= 0x80) {
      size_t bad = 0;
      size_t len = text::utf8_sequence(p + i, n - i, &bad);
      if (len) {
        if constexpr (Ascii) {
          d = put_unicode_escape(d, code_point(p + i, len));
        } else {
          std::memcpy(d, p + i, len);
          d += len;
        }
        i += len;
      } else {
        if constexpr (Ascii) {
          d = put_unicode_escape(d, 0xFFFD);
        } else {
          std::memcpy(d, "\xEF\xBF\xBD", 3);
          d += 3;
        }
        i += bad;
      }
      continue;
    }
    if (kEscape.letter[c]) d = put_escape(d, c);
    else *d++ = static_cast<char>(c);
    ++i;
  }
  *d++ = '"';
  return d;
}

char* put_string(char* d, std::string_view s) { return put_string_as<false>(d, s); }

char* put_ascii_string(char* d, std::string_view s) { return put_string_as<true>(d, s); }

void write_string(std::string& out, std::string_view s) {
  const size_t old = out.size();
  out.resize(old + string_size(s));
  char* end = put_string(out.data() + old, s);
  assert(end == out.data() + out.size());
  (void)end;
}

void write_int(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

char* put_int(char* d, int64_t v) { return std::to_chars(d, d + 20, v).ptr; }

void write_opt_int(std::string& out, const std::optional<int64_t>& v) {
  if (v) write_int(out, *v);
  else out += "null";
}

// ---- the lexer ------------------------------------------------------------

namespace {

std::string at_position(std::string_view text, size_t index, std::string_view message) {
  index = std::min(index, text.size());
  size_t start_of_line = 0;
  size_t line = 1;
  for (size_t k = 0; k < index; ++k) {
    if (text[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  std::string m(message);
  m += " at line " + std::to_string(line) + " column " + std::to_string(index - start_of_line);
  return m;
}

}  // namespace

Failure<std::string> Lexer::error(std::string_view message) const {
  return fail(at_position(s_, i_, message));
}

Failure<std::string> Lexer::peek_error(std::string_view message) const {
  return fail(at_position(s_, i_ + 1, message));
}

Status Lexer::literal(std::string_view word) {
  ++i_;  // the first letter, already seen
  for (size_t k = 1; k < word.size(); ++k) {
    if (i_ >= s_.size()) return error("EOF while parsing a value");
    if (s_[i_++] != word[k]) return error("expected ident");
  }
  return {};
}

// Reads four hex digits of a \u escape.
static bool hex4(std::string_view s, size_t& i, uint32_t& out, bool& eof) {
  if (s.size() - i < 4) {
    i = s.size();
    eof = true;
    return false;
  }
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(s[i + static_cast<size_t>(k)]);
    if (h < 0) {
      i += 4;
      return false;
    }
    v = v << 4 | static_cast<uint32_t>(h);
  }
  i += 4;
  out = v;
  return true;
}

Status Lexer::string_into(std::string& scratch, bool strict, std::string_view* view) {
  const size_t start = i_;
  size_t run = i_;
  bool escaped = false;
  const auto* p = reinterpret_cast<const unsigned char*>(s_.data());
  const size_t n = s_.size();
  for (;;) {
    if (i_ >= n) return error("EOF while parsing a string");
    unsigned char c = p[i_];
    if (c == '"') {
      if (!escaped) {
        *view = s_.substr(start, i_ - start);
      } else {
        scratch.append(s_.data() + run, i_ - run);
        *view = scratch;
      }
      ++i_;
      return {};
    }
    if (c == '\\') {
      if (!escaped) scratch.clear();
      escaped = true;
      scratch.append(s_.data() + run, i_ - run);
      ++i_;
      if (i_ >= n) return error("EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"': scratch += '"'; break;
        case '\\': scratch += '\\'; break;
        case '/': scratch += '/'; break;
        case 'b': scratch += '\b'; break;
        case 'f': scratch += '\f'; break;
        case 'n': scratch += '\n'; break;
        case 'r': scratch += '\r'; break;
        case 't': scratch += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          bool eof = false;
          if (!hex4(s_, i_, cp, eof))
            return error(eof ? "EOF while parsing a string" : "invalid escape");
          if (strict && cp >= 0xDC00 && cp <= 0xDFFF)
            return error("lone leading surrogate in hex escape");
          if (strict && cp >= 0xD800 && cp <= 0xDBFF) {
            // A leading surrogate must be followed by an escaped trailing one.
            if (i_ >= n) return error("EOF while parsing a string");
            if (s_[i_] != '\\') {
              ++i_;
              return error("unexpected end of hex escape");
            }
            ++i_;
            if (i_ >= n) return error("EOF while parsing a string");
            if (s_[i_] != 'u') {
              ++i_;
              return error("unexpected end of hex escape");
            }
            ++i_;
            uint32_t low = 0;
            if (!hex4(s_, i_, low, eof))
              return error(eof ? "EOF while parsing a string" : "invalid escape");
            if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate in a skipped value: never kept
          }
          append_utf8(scratch, cp);
          break;
        }
        default:
          return error("invalid escape");
      }
      run = i_;
      continue;
    }
    if (c < 0x20) {
      ++i_;
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      size_t bad = 0;
      size_t len = text::utf8_sequence(p + i_, n - i_, &bad);
      if (!len) {
        i_ += 1;
        return error("invalid unicode code point");
      }
      i_ += len;
      continue;
    }
    ++i_;
  }
}

Result<std::string_view> Lexer::string(std::string& scratch) {
  std::string_view v;
  auto s = string_into(scratch, true, &v);
  if (!s) return s.failure();
  return v;
}

Status Lexer::scan_number(Number* out) {
  const size_t start = i_;
  const bool negative = peek() == '-';
  if (negative) ++i_;
  if (i_ >= s_.size()) return error("EOF while parsing a value");
  int c = static_cast<unsigned char>(s_[i_++]);
  uint64_t significand = 0;
  bool is_float = false;
  if (c == '0') {
    if (is_digit(peek())) return peek_error("invalid number");
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<uint64_t>(c - '0');
    while (is_digit(peek())) {
      uint64_t d = static_cast<uint64_t>(s_[i_] - '0');
      if (!is_float && significand > (UINT64_MAX - d) / 10) is_float = true;  // past 64 bits
      if (!is_float) significand = significand * 10 + d;
      ++i_;
    }
  } else {
    return error("invalid number");
  }
  if (peek() == '.') {
    ++i_;
    if (!is_digit(peek()))
      return peek_error(peek() < 0 ? "EOF while parsing a value" : "invalid number");
    while (is_digit(peek())) ++i_;
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++i_;
    if (peek() == '+' || peek() == '-') ++i_;
    if (i_ >= s_.size()) return error("EOF while parsing a value");
    if (!is_digit(static_cast<unsigned char>(s_[i_++]))) return error("invalid number");
    while (is_digit(peek())) ++i_;
    is_float = true;
  }
  if (!out) return {};
  if (!is_float) {
    if (!negative) {
      out->kind = Number::Unsigned;
      out->u = significand;
      return {};
    }
    if (significand != 0 && significand <= (uint64_t{1} << 63)) {
      out->kind = Number::Signed;
      out->i = static_cast<int64_t>(0 - significand);  // two's complement: -2^63 included
      return {};
    }
    if (significand == 0) {
      out->kind = Number::Float;
      out->f = -0.0;
      return {};
    }
  }
  out->kind = Number::Float;
  const char* first = s_.data() + start;
  const char* last = s_.data() + i_;
  auto r = std::from_chars(first, last, out->f, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large is an error; too small rounds to zero. The decimal exponent
    // of the first significant digit tells which.
    long long lead = 0;
    bool found = false, in_fraction = false;
    long long int_digits = 0, frac_zeros = 0;
    const char* q = first + (negative ? 1 : 0);
    for (; q < last && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        in_fraction = true;
        continue;
      }
      if (!found && *q == '0') {
        if (in_fraction) ++frac_zeros;
        continue;
      }
      if (!found) found = true;
      if (!in_fraction) ++int_digits;
    }
    lead = int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1);
    long long exponent = 0;
    bool exp_negative = false;
    if (q < last) {
      ++q;
      if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
      for (; q < last; ++q) exponent = std::min<long long>(exponent * 10 + (*q - '0'), 1'000'000'000);
    }
    lead += exp_negative ? -exponent : exponent;
    if (found && lead > 0) return error("number out of range");
    out->f = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != last) {
    return error("invalid number");  // cannot happen: the grammar was checked above
  }
  return {};
}

Result<Number> Lexer::number() {
  Number n;
  auto s = scan_number(&n);
  if (!s) return s.failure();
  return n;
}

Failure<std::string> Lexer::invalid_type(std::string_view expected) {
  std::string found;
  int c = peek_ws();
  switch (c) {
    case -1:
      return peek_error("EOF while parsing a value");
    case 'n': {
      auto s = literal("null");
      if (!s) return s.failure();
      found = "null";
      break;
    }
    case 't':
    case 'f': {
      auto s = literal(c == 't' ? "true" : "false");
      if (!s) return s.failure();
      found = c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      ++i_;
      std::string scratch;
      auto s = string(scratch);
      if (!s) return s.failure();
      found = describe_string(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) return peek_error("expected value");
      auto n = number();
      if (!n) return n.failure();
      if (n->kind == Number::Unsigned) found = "integer `" + std::to_string(n->u) + "`";
      else if (n->kind == Number::Signed) found = "integer `" + std::to_string(n->i) + "`";
      else found = describe_float(n->f);
    }
  }
  return error(json::invalid_type(found, expected));
}

Status Lexer::finish() {
  if (peek_ws() != -1) return peek_error("trailing characters");
  return {};
}

// One value, walked with a stack of the containers open around the reader.
// With kBuild the value is built into *out (and its strings must hold proper
// surrogate pairs, its numbers fit a double, its depth kMaxDepth); without,
// it is only checked to be well-formed.
template <bool kBuild>
Status Lexer::walk(Value* out) {
  struct Frame {
    Value v;
    std::string key;
  };
  std::vector<Frame> frames;  // kBuild only
  std::string open;           // '[' or '{' for each open container
  std::string scratch;
  std::string_view text;
  Value done;

  // Reads `"key":` in an object; the next byte is the opening quote.
  auto key = [&]() -> Status {
    ++i_;
    auto s = string_into(scratch, kBuild, &text);
    if (!s) return s;
    if constexpr (kBuild) frames.back().key.assign(text);
    int c = peek_ws();
    if (c == ':') {
      ++i_;
      return {};
    }
    return peek_error(c < 0 ? "EOF while parsing an object" : "expected `:`");
  };

  // A fast path for the long runs of small integers that byte arrays are
  // (a PDF of a megabyte is a million of them): from the start of an array
  // element, appends each plain non-negative integer of at most 18 digits
  // that is followed by a comma and another digit, and stops at the start of
  // the first element it does not take. That element, the last of a run
  // included, is read by the general path, so values and failures are
  // exactly the general path's.
  auto integers = [&](Value::array_t& out) {
    const char* p = s_.data();
    const size_t n = s_.size();
    // Room for every element up to the first `]` ahead: a hint only, and no
    // more than one element for every two bytes of text that is there.
    if (const void* end = std::memchr(p + i_, ']', n - i_))
      out.reserve(1 + static_cast<size_t>(std::count(p + i_, static_cast<const char*>(end), ',')));
    for (;;) {
      const size_t start = i_;
      size_t k = start;
      uint64_t v = 0;
      while (k < n && k - start < 18 && is_digit(static_cast<unsigned char>(p[k])))
        v = v * 10 + static_cast<uint64_t>(p[k++] - '0');
      const size_t digits = k - start;
      const bool plain = digits > 0 && k < n && !(p[start] == '0' && digits > 1) &&
                         !is_digit(static_cast<unsigned char>(p[k])) && p[k] != '.' && p[k] != 'e' && p[k] != 'E';
      if (plain) {
        i_ = k;
        if (peek_ws() == ',') {
          ++i_;
          if (is_digit(peek_ws())) {
            out.emplace_back(v);
            continue;
          }
        }
      }
      i_ = start;
      return;
    }
  };

  for (;;) {
    // The start of a value.
    int c = peek_ws();
    switch (c) {
      case -1:
        return peek_error("EOF while parsing a value");
      case 'n':
      case 't':
      case 'f': {
        auto s = literal(c == 'n' ? "null" : c == 't' ? "true" : "false");
        if (!s) return s;
        if constexpr (kBuild) {
          if (c == 'n') done = nullptr;
          else done = c == 't';
        }
        break;
      }
      case '"': {
        ++i_;
        auto s = string_into(scratch, kBuild, &text);
        if (!s) return s;
        if constexpr (kBuild) done = std::string(text);
        break;
      }
      case '[':
      case '{': {
        if (kBuild && open.size() >= static_cast<size_t>(kMaxDepth))
          return peek_error("recursion limit exceeded");
        ++i_;
        open.push_back(static_cast<char>(c));
        if constexpr (kBuild) frames.push_back({c == '[' ? Value::array() : Value::object(), {}});
        int d = peek_ws();
        if (d == (c == '[' ? ']' : '}')) {
          ++i_;
          open.pop_back();
          if constexpr (kBuild) {
            done = std::move(frames.back().v);
            frames.pop_back();
          }
          break;  // an empty container is a complete value
        }
        if (d < 0) return peek_error(c == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        if (c == '{') {
          if (d != '"') return peek_error("key must be a string");
          auto s = key();
          if (!s) return s;
        }
        if constexpr (kBuild) {
          if (c == '[' && is_digit(d)) integers(frames.back().v.template get_ref<Value::array_t&>());
        }
        continue;  // read the first element or member value
      }
      default: {
        if (c != '-' && !is_digit(c)) return peek_error("expected value");
        if constexpr (kBuild) {
          Number n;
          auto s = scan_number(&n);
          if (!s) return s;
          if (n.kind == Number::Unsigned) done = n.u;
          else if (n.kind == Number::Signed) done = n.i;
          else done = n.f;
        } else {
          auto s = scan_number(nullptr);
          if (!s) return s;
        }
      }
    }

    // A complete value: hand it to its container and close every container
    // that ends after it, until one expects another value.
    for (;;) {
      if (open.empty()) {
        if constexpr (kBuild) *out = std::move(done);
        return {};
      }
      if constexpr (kBuild) {
        Frame& f = frames.back();
        if (f.v.is_array()) f.v.push_back(std::move(done));
        else f.v.template get_ref<Value::object_t&>().insert_or_assign(std::move(f.key), std::move(done));
      }
      const bool list = open.back() == '[';
      const char close = list ? ']' : '}';
      int d = peek_ws();
      if (d == close) {
        ++i_;
        open.pop_back();
        if constexpr (kBuild) {
          done = std::move(frames.back().v);
          frames.pop_back();
        }
        continue;
      }
      if (d == ',') {
        ++i_;
        int e = peek_ws();
        if (e == close) return peek_error("trailing comma");
        if (e < 0) return peek_error("EOF while parsing a value");
        if (!list) {
          if (e != '"') return peek_error("key must be a string");
          auto s = key();
          if (!s) return s;
        }
        break;  // read the next value
      }
      if (d < 0) return peek_error(list ? "EOF while parsing a list" : "EOF while parsing an object");
      return peek_error(list ? "expected `,` or `]`" : "expected `,` or `}`");
    }
  }
}

void release(Value& v) {
  // Every container in the value, parents before their children; emptied in
  // the reverse order, so each container is empty of containers by the time
  // it is cleared, and clearing it only destroys scalars in place.
  std::vector<Value*> containers;
  if (v.is_structured()) containers.push_back(&v);
  for (size_t k = 0; k < containers.size(); ++k) {
    Value& c = *containers[k];
    if (c.is_array()) {
      for (Value& e : c.get_ref<Value::array_t&>())
        if (e.is_structured()) containers.push_back(&e);
    } else {
      for (auto& member : c.get_ref<Value::object_t&>())
        if (member.second.is_structured()) containers.push_back(&member.second);
    }
  }
  for (size_t k = containers.size(); k-- > 0;) {
    Value& c = *containers[k];
    if (c.is_array()) {
      auto& a = c.get_ref<Value::array_t&>();
      a.clear();
      a.shrink_to_fit();
    } else {
      c.get_ref<Value::object_t&>().clear();
    }
  }
  v = nullptr;
}

Status Lexer::skip_value() { return walk<false>(nullptr); }

Status Lexer::value(Value& out) { return walk<true>(&out); }

Result<Value> parse(std::string_view text) {
  Lexer lx(text);
  Value v;
  auto s = lx.value(v);
  if (!s) return s.failure();
  s = lx.finish();
  if (!s) return s.failure();
  return v;
}

}  // namespace json
