// The JSON layer of the core: one value type, one reader of JSON text, the
// compact writers, and the helpers every record reader shares.
//
// The value type is nlohmann::json: an object keeps its keys in ascending
// byte order and a key repeated in the text keeps its last value. Numbers
// keep the kind the text gave them: a non-negative integer is unsigned, a
// negative one signed, and "-0", any number with a fraction or an exponent
// and any integer beyond the 64-bit ranges is floating point.
//
// Reading JSON text never recurses on the depth of the input. The value
// reader refuses values nested deeper than kMaxDepth levels ("recursion limit
// exceeded"), so that the value type's own recursive operations (printing,
// copying, comparing) stay shallow; skipping a value (Lexer::skip_value) has
// no depth limit at all. Every failure of reading text ends with the
// reader's position: "{} at line {} column {}", the line counted from 1 and
// the column the number of bytes of that line up to where the reader
// stopped (the faulty byte included).
//
// Failures of reading a record from a parsed value carry no position and use
// the templates "invalid type: {}, expected {}", "invalid value: {}, expected
// {}", "invalid length {}, expected {}", "missing field `{}`".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace json {

using Value = nlohmann::json;

// Containers nested deeper than this fail to parse into a Value.
inline constexpr int kMaxDepth = 128;

// Reads one JSON value from text; only whitespace may follow it.
Result<Value> parse(std::string_view text);

// Empties `v` (it becomes null) in time linear in its size. The value
// type's own destructor moves every element of an array through a heap stack
// before destroying it, which makes a parsed byte array of a megabyte cost a
// million moves; this clears containers of scalars in place.
void release(Value& v);

// Compact text of a value: no whitespace, keys in the value's (sorted) order,
// strings escaped as by write_string. Never throws: bytes that are not UTF-8
// are written as U+FFFD.
std::string dump(const Value& v);
// The same, indented by two spaces per level.
std::string dump_pretty(const Value& v);

// Appends `s` as a JSON string: `\"`, `\\`, `\b`, `\t`, `\n`, `\f`, `\r`,
// other characters below U+0020 as `\u00xx` (lowercase hex), every other
// character as itself in UTF-8. A byte sequence that is not UTF-8 is written
// as U+FFFD, as dump does.
void write_string(std::string& out, std::string_view s);
// The number of bytes write_string appends for `s`.
size_t string_size(std::string_view s);
// The same writers into a buffer with room enough: string_size(s) bytes for
// a string, 20 for an integer. They answer the end of what they wrote.
char* put_string(char* d, std::string_view s);
char* put_int(char* d, int64_t v);
// put_string in ASCII alone: every character beyond ASCII (U+FFFD for bytes
// that are not UTF-8) as its `\uxxxx` escape in lowercase hex, two of them
// (a surrogate pair) beyond U+FFFF. The same JSON string; it needs room for
// at most 6 * s.size() + 2 bytes, as does put_string.
char* put_ascii_string(char* d, std::string_view s);
// Writes code point `cp` as its `\uxxxx` escape in lowercase hex, two of them
// (a surrogate pair) beyond U+FFFF; needs room for 12 bytes and answers the
// end of what it wrote.
char* put_unicode_escape(char* d, uint32_t cp);
// Appends an integer in decimal.
void write_int(std::string& out, int64_t v);
void write_opt_int(std::string& out, const std::optional<int64_t>& v);
inline void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }
// Appends `bytes` as a JSON array of numbers 0 to 255, the form in which
// PDF bytes travel to the interface: "[37,80,68,70]", "[]" when empty.
void write_bytes(std::string& out, std::string_view bytes);

// What a value is, as failure messages name it: "null", "boolean `true`",
// "integer `5`", "floating point `2.0`", "string \"2\"", "sequence", "map".
// A string shows at most its first 200 characters, then "…" (text::echo).
std::string describe(const Value& v);
std::string describe_float(double d);
std::string describe_string(std::string_view s);

// Message templates shared by all readers.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// Field readers over a parsed value. Integers are signed 64-bit ("i64");
// an optional field also takes null, which leaves it empty.
Status read(const Value& v, int64_t& out);
Status read(const Value& v, std::string& out);
Status read(const Value& v, bool& out);
Status read(const Value& v, std::optional<int64_t>& out);
Status read(const Value& v, std::optional<std::string>& out);
// A byte array: a JSON array of integers 0 to 255, read into `out` one
// byte per element. Any other element refuses the whole array ("invalid
// value: integer `256`, expected u8"); `out` is then unspecified.
Status read_bytes(const Value& v, std::string& out);

// A command's argument: the value under `key` of the argument object `args`.
// Fails with the command table's message when there is none.
Result<const Value*> command_arg(const Value& args, std::string_view command,
                                 std::string_view key);
// The command table's message for an argument that could not be decoded.
std::string invalid_args(std::string_view key, std::string_view command,
                         std::string_view message);

// A number as the text wrote it.
struct Number {
  enum Kind { Unsigned, Signed, Float } kind = Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// The tokenizer under both the value reader and the streaming record readers.
// It walks the text byte by byte and knows the reader's position. Methods that
// fail answer the complete message, position included.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  // The next byte after skipping whitespace (space, tab, line feed, carriage
  // return), or -1 at the end of the text.
  int peek_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return -1;
  }
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  void eat() { ++i_; }
  size_t offset() const { return i_; }

  // `message` at the last byte read, or at the byte about to be read.
  Failure<std::string> error(std::string_view message) const;
  Failure<std::string> peek_error(std::string_view message) const;

  // Reads the rest of a string whose opening quote was eaten. The result
  // points into the text when the string holds no escape, else into `scratch`.
  Result<std::string_view> string(std::string& scratch);
  // Reads a number whose first byte ('-' or a digit) is next.
  Result<Number> number();
  // Reads the literal `word` (null, true or false) from its first byte on.
  Status literal(std::string_view word);
  // Skips one well-formed value of any kind and any depth.
  Status skip_value();
  // Reads a whole value into `out` (at most kMaxDepth levels deep).
  Status value(Value& out);
  // The wrong-kind failure for the value that starts at the next byte:
  // a scalar is read to be named; a malformed one gives its own failure.
  Failure<std::string> invalid_type(std::string_view expected);
  // Ends the text: only whitespace may remain.
  Status finish();

 private:
  template <bool kBuild>
  Status walk(Value* out);
  Status scan_number(Number* out);
  Status string_into(std::string& scratch, bool strict, std::string_view* view);

  std::string_view s_;
  size_t i_ = 0;
};

// One field of a record, for read_record.
template <class R>
struct Field {
  std::string_view key;
  Status (*read)(const Value&, R&);
  bool optional = false;   // may be absent from the object form (then left empty)
  bool defaulted = false;  // may be left out at the end of the array form
};

// Reads a record from a parsed value: an object by key (keys compared byte
// for byte, other keys ignored, the first absent required key in field order
// refused after every value was read), an array by position. `name` is the
// record as failures expect it ("struct Booking"), `with_elements` its
// array form ("struct Booking with 19 elements"). Nothing partly read is
// returned.
template <class R, size_t N>
Result<R> read_record(const Value& v, std::string_view name, std::string_view with_elements,
                      const Field<R> (&fields)[N]) {
  R r{};
  if (const auto* obj = v.get_ptr<const Value::object_t*>()) {
    bool seen[N] = {};
    for (const auto& [key, value] : *obj) {
      for (size_t k = 0; k < N; ++k) {
        if (fields[k].key != key) continue;
        auto s = fields[k].read(value, r);
        if (!s) return s.failure();
        seen[k] = true;
        break;
      }
    }
    for (size_t k = 0; k < N; ++k)
      if (!seen[k] && !fields[k].optional) return fail(missing_field(fields[k].key));
    return r;
  }
  if (const auto* arr = v.get_ptr<const Value::array_t*>()) {
    for (size_t k = 0; k < N; ++k) {
      if (k < arr->size()) {
        auto s = fields[k].read((*arr)[k], r);
        if (!s) return s.failure();
      } else if (!fields[k].defaulted) {
        return fail(invalid_length(k, with_elements));
      }
    }
    if (arr->size() > N) return fail(invalid_length(arr->size(), "fewer elements in array"));
    return r;
  }
  return fail(json::invalid_type(describe(v), name));
}

}  // namespace json
