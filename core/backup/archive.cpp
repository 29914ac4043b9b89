// The backup archive: the in-memory copy, the CSV files, the manifest, the
// README and the ZIP.
#include "archive.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "backup_err.h"
#include "base64.h"
#include "copy.h"
#include "csv.h"
#include "json.h"
#include "sha256.h"
#include "zip_writer.h"

namespace backup {

// Written unchanged as README.txt, so it adds the same bytes to every archive.
const std::string_view kReadme =
    "Tidewell complete backup. Extract this ZIP and select the folder in Backup & Restore. Keep ALL CSV files "
    "and manifest.json together, unchanged. UTF-8 CSV: amounts are cents; PDFs are base64; NULL is \\N; "
    "leading text backslashes are doubled. Restore replaces all app records, settings, PDFs and voucher "
    "history. Desktop TidewellData files and app language preference are not included. Contains personal "
    "data: store securely.\n";

std::string csv_name(std::string_view table) { return std::string(table) + ".csv"; }

namespace {

// The size of the pieces a table's CSV text is handed on in.
constexpr size_t kPiece = 256 << 10;

}  // namespace

// Each row of table_info holds the column's name at index 1 and its declared type at index 2; the
// first step with no row ends the list.
Result<std::vector<Column>> columns(sql::Connection& c, std::string_view table) {
  auto st = c.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!st) return fail(err(st.error()));
  std::vector<Column> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(err(row.error()));
    if (!*row) return out;
    auto name = st->text_at(1);
    if (!name) return fail(err(name.error()));
    auto type = st->text_at(2);
    if (!type) return fail(err(type.error()));
    out.push_back({std::move(*name), std::move(*type)});
  }
}

// to_chars in fixed form with no precision gives the shortest text that reads back as the same
// double: 0.1 gives "0.1", 3.0 gives "3".
std::string real_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Positional notation, shortest round trip: at most 309 integral digits,
  // or "0." and 323 zeros before at most 17 significant digits, and a sign.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  assert(r.ec == std::errc());
  return std::string(buf, r.ptr);
}

Status write_table(sql::Connection& c, std::string_view table,
                   const std::function<Status(std::string_view piece)>& sink) {
  auto cols = columns(c, table);
  if (!cols) return cols.failure();
  csv::Writer w;
  // The header record lists the column names in table_info's order, which SELECT * also follows;
  // the assert below checks that the counts agree.
  for (const Column& col : *cols) w.field(col.name);
  w.end_record();

  auto st = c.prepare("SELECT * FROM " + std::string(table));
  if (!st) return fail(err(st.error()));
  const int n = static_cast<int>(cols->size());
  assert(st->column_count() == n);
  std::string prefixed;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(err(row.error()));
    if (!*row) break;
    for (int i = 0; i < n; ++i) {
      // The case follows each value's storage class, not the column's declared type, so a text
      // stored in an INTEGER column is still written as text.
      switch (st->type_at(i)) {
        case sql::Type::Null:
          w.plain_field() += "\\N";
          break;
        case sql::Type::Integer: {
          // 24 bytes hold the 20 characters of -9223372036854775808, the longest int64.
          char buf[24];
          auto r = std::to_chars(buf, buf + sizeof buf, st->raw_int64_at(i));
          w.plain_field().append(buf, r.ptr);
          break;
        }
        case sql::Type::Real:
          w.plain_field() += real_text(st->raw_double_at(i));
          break;
        case sql::Type::Text: {
          const std::string_view text = st->raw_text_at(i);
          // A text that is not UTF-8 ends the whole table, naming the byte offset, the column and
          // the table.
          if (auto bad = sql::utf8_error(text))
            return fail("Invalid UTF-8 sequence at byte " + std::to_string(*bad) + " in column " +
                        (*cols)[static_cast<size_t>(i)].name + " of table " + std::string(table));
          // A text \N becomes \\N here, so a field reading exactly \N can only come from a NULL.
          if (!text.empty() && text[0] == '\\') {
            // One more backslash in front keeps the text apart from \N.
            prefixed.assign(1, '\\');
            prefixed += text;
            w.field(prefixed);
          } else {
            w.field(text);
          }
          break;
        }
        case sql::Type::Blob:
          base64::encode_into(w.plain_field(), st->raw_blob_at(i));
          break;
      }
    }
    w.end_record();
    // Pieces go out once the buffered records reach kPiece bytes, checked after each record, so
    // each piece ends on a record boundary.
    if (w.bytes().size() >= kPiece) {
      if (auto r = sink(w.bytes()); !r) return r;
      w.clear();
    }
  }
  // The rest, which may be empty when the last row filled a piece exactly, goes out as the final
  // piece.
  return sink(w.bytes());
}

Result<std::string> archive(sql::Connection& live) {
  // Each CSV file is hashed and compressed as it is written; only the
  // compressed entries are kept.
  std::vector<zipfile::Entry> entries;
  json::Value digests = json::Value::object();
  {
    // The private copy lives only while the tables are read.
    auto mem = sql::Connection::open_memory();
    if (!mem) return fail(err(mem.error()));
    if (auto r = copy(live, *mem); !r) return r.failure();
    if (auto r = ensure(*mem); !r) return r.failure();
    for (std::string_view table : BACKUP_TABLES) {
      sha256::Hasher hash;
      zipfile::Deflater deflater;
      // Hasher and deflater see the same pieces in the same order, so each digest is of the
      // uncompressed CSV bytes.
      auto written = write_table(*mem, table, [&](std::string_view piece) -> Status {
        hash.update(piece);
        if (auto r = deflater.add(piece); !r) return fail(err(r.error()));
        return {};
      });
      if (!written) return written.failure();
      const std::string name = csv_name(table);
      digests[name] = hash.hex();
      auto entry = deflater.finish(name);
      if (!entry) return fail(err(entry.error()));
      entries.push_back(std::move(*entry));
    }
  }

  // The digests object maps each file name, such as "bookings.csv", to its hex SHA-256.
  json::Value manifest = json::Value::object();
  manifest["format"] = std::string(kFormat);
  manifest["schemaVersion"] = kFormatVersion;
  manifest["sha256"] = std::move(digests);
  manifest["version"] = kFormatVersion;
  // The manifest and then README come after the CSV entries, which follow BACKUP_TABLES order, so
  // the entries always stand in one fixed order.
  for (auto [name, text] : {std::pair<std::string_view, std::string>{kManifestName, json::dump_pretty(manifest)},
                            std::pair<std::string_view, std::string>{kReadmeName, std::string(kReadme)}}) {
    auto entry = zipfile::deflate(std::string(name), text);
    if (!entry) return fail(err(entry.error()));
    entries.push_back(std::move(*entry));
  }
  auto zip = zipfile::write(std::move(entries));
  if (!zip) return fail(err(zip.error()));
  return std::move(*zip);
}

}  // namespace backup
