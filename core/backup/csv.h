// The CSV dialect of backup files: one writer and one reader, byte for byte
// the same rules in both directions.
//
// UTF-8 without a byte-order mark; a header record, then one record per row;
// every record, the last one included, ends with one line feed. Fields are
// separated by commas and enclosed in double quotes only when they hold a
// comma, a double quote, a carriage return or a line feed; inside quotes a
// double quote is written twice. Nothing else is escaped and nothing is
// trimmed. The reader also takes a record ended by CR or CR LF, a last
// record without an ending, and quotes around a field that needs none; it
// refuses a quote inside an unquoted field, anything but a separator after a
// closing quote, an unclosed quote, bytes that are not UTF-8, and a record
// whose number of fields differs from the first record's.
//
// What a field means (NULL, numbers, Base64) is the backup's business, not
// the dialect's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace csv {

// A failure of reading: the message names the file, the line and the fault.
struct Error {
  std::string message;
};

// Writes records into a buffer in memory; writing cannot fail.
class Writer {
 public:
  // Appends one field to the current record, quoted when it must be.
  void field(std::string_view text);
  // Starts a field whose text the caller appends to the returned buffer
  // itself; the text must hold no comma, quote, CR or LF (numbers, Base64).
  std::string& plain_field();
  // Ends the current record with a line feed.
  void end_record();

  // What has been written since the start or the last clear.
  const std::string& bytes() const { return out_; }
  // Empties the buffer (between records), keeping its memory.
  void clear() { out_.clear(); }

 private:
  std::string out_;
  bool first_ = true;  // no field written yet in the current record
};

// True when a field must be enclosed in quotes.
bool needs_quotes(std::string_view text);

// Reads the records of one file held whole in memory.
class Reader {
 public:
  // `name` names the file in messages ("bookings.csv").
  Reader(std::string_view bytes, std::string_view name) : s_(bytes), name_(name) {}

  // Reads the next record into `fields`. The views point into the input or
  // into the reader's own storage and stay valid until the next call.
  // Answers false at the end of the input (then `fields` is empty).
  Result<bool, Error> next(std::vector<std::string_view>& fields);

  // The line (counted from 1) on which the record last read starts.
  size_t line() const { return line_; }

  // Where the record last read starts, to come back to it.
  struct Mark {
    size_t offset;  // its first byte in the input
    size_t line;
  };
  Mark mark() const { return {start_, line_}; }
  // Makes the next call to next read again the record marked by `m`, a
  // record after the header that this reader has read before.
  void rewind(Mark m) {
    pos_ = m.offset;
    next_line_ = m.line;
  }

 private:
  Failure<Error> error(std::string_view what) const;

  struct Span {
    size_t offset;
    size_t length;
    bool scratch;  // in scratch_ rather than in the input
  };

  std::string_view s_;
  std::string name_;
  size_t pos_ = 0;
  size_t start_ = 0;      // the current record's first byte
  size_t line_ = 0;       // the current record's first line
  size_t next_line_ = 1;  // the line after the current record
  size_t width_ = 0;      // the number of fields of the first record
  bool first_ = true;
  std::string scratch_;  // quoted fields with doubled quotes, unescaped
  std::vector<Span> spans_;
};

}  // namespace csv

namespace backup {

// The message of a CSV reading failure (backup::err's CSV form).
inline std::string err(const csv::Error& e) { return e.message; }

}  // namespace backup
