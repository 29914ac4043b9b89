// Byte arrays in JSON: the reader and writer of the arrays of numbers 0 to
// 255 in which PDF bytes travel between the interface and the core.
//
// A PDF of a megabyte is a million elements, so both directions work without
// an allocation per element: the reader fills a string sized once, the writer
// writes each number from a table into a buffer sized for the longest text.
#include "json.h"

#include <cassert>
#include <cstring>

namespace json {
namespace {

// Each byte's decimal text followed by a comma, padded to four bytes, and
// the length of the number with its comma.
struct ByteTexts {
  char text[256][4];
  unsigned char size[256];
  constexpr ByteTexts() : text(), size() {
    for (int b = 0; b < 256; ++b) {
      int k = 0;
      if (b >= 100) text[b][k++] = static_cast<char>('0' + b / 100);
      if (b >= 10) text[b][k++] = static_cast<char>('0' + b / 10 % 10);
      text[b][k++] = static_cast<char>('0' + b % 10);
      text[b][k++] = ',';
      size[b] = static_cast<unsigned char>(k);
    }
  }
};
constexpr ByteTexts kByteTexts;

}  // namespace

void write_bytes(std::string& out, std::string_view bytes) {
  if (bytes.empty()) {
    out += "[]";
    return;
  }
  const size_t old = out.size();
  out.resize(old + 1 + 4 * bytes.size());  // "[" and at most "255," per byte
  char* d = out.data() + old;
  *d++ = '[';
  for (unsigned char b : bytes) {
    std::memcpy(d, kByteTexts.text[b], 4);
    d += kByteTexts.size[b];
  }
  d[-1] = ']';  // in place of the last comma
  out.resize(static_cast<size_t>(d - out.data()));
}

Status read_bytes(const Value& v, std::string& out) {
  const auto* arr = v.get_ptr<const Value::array_t*>();
  if (!arr) return fail(invalid_type(describe(v), "a sequence"));
  out.resize(arr->size());
  char* d = out.data();
  for (const Value& e : *arr) {
    uint64_t b = 256;
    if (const auto* u = e.get_ptr<const Value::number_unsigned_t*>()) {
      b = *u;
    } else if (const auto* i = e.get_ptr<const Value::number_integer_t*>()) {
      if (*i >= 0) b = static_cast<uint64_t>(*i);
      else return fail(invalid_value("integer `" + std::to_string(*i) + "`", "u8"));
    } else {
      return fail(invalid_type(describe(e), "u8"));
    }
    if (b > 255) return fail(invalid_value("integer `" + std::to_string(b) + "`", "u8"));
    *d++ = static_cast<char>(b);
  }
  assert(d == out.data() + out.size());
  return {};
}

}  // namespace json
