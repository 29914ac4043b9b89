// The CSV dialect of backup files.
#include "csv.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "sqlite.h"

namespace csv {
namespace {

// Bytes that end an unquoted field or make a field need quotes.
constexpr std::array<bool, 256> kSpecial = [] {
  // Indexed by byte value, so any byte, including bytes above 127, is checked without a branch;
  // only comma, quote, CR and LF are set.
  std::array<bool, 256> t{};
  t[','] = t['"'] = t['\r'] = t['\n'] = true;
  return t;
}();

}  // namespace

bool needs_quotes(std::string_view text) {
  for (unsigned char c : text)
    if (kSpecial[c]) return true;
  return false;
}

void Writer::field(std::string_view text) {
  if (!first_) out_ += ',';
  first_ = false;
  if (!needs_quotes(text)) {
    out_ += text;
    return;
  }
  out_ += '"';
  size_t from = 0;
  // Each quote is copied with the text before it and then written once more. For example, a"b
  // becomes "a""b".
  for (size_t q; (q = text.find('"', from)) != std::string_view::npos; from = q + 1) {
    out_.append(text.data() + from, q + 1 - from);
    out_ += '"';
  }
  out_.append(text.data() + from, text.size() - from);
  out_ += '"';
}

// Only the separator is written here; nothing checks what the caller appends afterwards.
std::string& Writer::plain_field() {
  if (!first_) out_ += ',';
  first_ = false;
  return out_;
}

void Writer::end_record() {
  out_ += '\n';
  // The next field then starts without a leading comma.
  first_ = true;
}

Failure<Error> Reader::error(std::string_view what) const {
  return {Error{"CSV error in " + name_ + " at line " + std::to_string(line_) + ": " + std::string(what)}};
}

// Fields are first kept as offsets in spans_, because scratch_ may reallocate while later fields
// are unescaped; views are made only once the whole record has been read.
Result<bool, Error> Reader::next(std::vector<std::string_view>& fields) {
  fields.clear();
  spans_.clear();
  scratch_.clear();
  const size_t n = s_.size();
  const char* s = s_.data();
  if (pos_ >= n) return false;

  line_ = next_line_;
  const size_t start = start_ = pos_;
  size_t p = pos_;
  bool lone_cr = false;  // the record ended with a CR alone
  for (;;) {
    // One field.
    if (p < n && s[p] == '"') {
      ++p;
      size_t from = p;
      bool copied = false;
      // This field's unescaped text starts here in scratch_, after the text of earlier fields.
      const size_t mark = scratch_.size();
      for (;;) {
        const void* q = p < n ? std::memchr(s + p, '"', n - p) : nullptr;
        if (!q) return error("a quoted field is not closed before the end of the file");
        p = static_cast<size_t>(static_cast<const char*>(q) - s);
        if (p + 1 < n && s[p + 1] == '"') {
          // A doubled quote stands for one.
          scratch_.append(s + from, p + 1 - from);
          copied = true;
          p += 2;
          from = p;
          continue;
        }
        break;
      }
      if (copied) {
        scratch_.append(s + from, p - from);
        spans_.push_back({mark, scratch_.size() - mark, true});
      } else {
        // Without doubled quotes the field is a view of the input, with no copy.
        spans_.push_back({from, p - from, false});
      }
      ++p;  // the closing quote
      // The end of the input is also allowed after a closing quote.
      if (p < n && s[p] != ',' && s[p] != '\r' && s[p] != '\n')
        return error("a character other than a comma or a line end follows a closing quote");
    } else {
      const size_t from = p;
      while (p < n && !kSpecial[static_cast<unsigned char>(s[p])]) ++p;
      // A plain field stops at the first special byte, so a quote there would start text in the
      // middle of the field.
      if (p < n && s[p] == '"') return error("a quote inside a field that does not begin with one");
      spans_.push_back({from, p - from, false});
    }

    // What follows it.
    if (p >= n) break;
    const char c = s[p++];
    if (c == ',') continue;
    if (c == '\r') {
      // CR LF counts as one line end; a lone CR is flagged because counting LFs misses it.
      if (p < n && s[p] == '\n') ++p;
      else lone_cr = true;
    }
    break;
  }
  pos_ = p;

  const std::string_view record = s_.substr(start, p - start);
  next_line_ = line_ + static_cast<size_t>(std::count(record.begin(), record.end(), '\n')) + (lone_cr ? 1 : 0);
  if (auto bad = sql::utf8_error(record))
    return error("invalid UTF-8 at byte " + std::to_string(start + *bad) + " of the file");
  // first_ stays false after a rewind, so records read again are still checked against the
  // header's width.
  if (first_) {
    first_ = false;
    width_ = spans_.size();
  } else if (spans_.size() != width_) {
    return error("found a record with " + std::to_string(spans_.size()) + " fields, but the header has " +
                 std::to_string(width_));
  }
  fields.reserve(spans_.size());
  for (const Span& f : spans_)
    fields.emplace_back(f.scratch ? std::string_view(scratch_).substr(f.offset, f.length)
                                  : s_.substr(f.offset, f.length));
  return true;
}

}  // namespace csv
