// Restore validation: manifest, copy, the twelve tables, the checks across
// tables, the stored quotes.
#include "restore.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <string_view>
#include <vector>

#include "archive.h"
#include "backup_err.h"
#include "base64.h"
#include "copy.h"
#include "csv.h"
#include "files.h"
#include "pricing.h"
#include "quote.h"
#include "sha256.h"

namespace backup {
namespace {

// `message` with the first "{}" replaced by `name`.
std::string with_name(std::string_view message, std::string_view name) {
  std::string out(message);
  const size_t at = out.find("{}");
  assert(at != std::string::npos);
  out.replace(at, 2, name);
  return out;
}

// A whole regular file of the folder; a failure is that file's read message.
Result<std::string> read_file(const std::string& folder, std::string_view name) {
  auto bytes = read_regular(folder + "/" + std::string(name));
  if (!bytes) return fail("Could not read " + std::string(name) + ": " + bytes.error());
  return bytes;
}

// How a table is filled from a backup of a given format version.
enum class Fill {
  File,            // from its CSV file
  FileWithoutLast, // from its CSV file, which lacks the last column (NULL)
  Derived,         // one default row per apartment, as migration 4 makes them
  AdvanceDefault,  // the settings row (1, 3000), as migration 3 makes it
  Empty,           // no file; the table stays empty
};

Fill fill_of(std::string_view table, int version) {
  if (table == "apartment_defaults") return version >= 4 ? Fill::File : Fill::Derived;
  if (table == "pricing_settings") return version >= 3 ? Fill::File : Fill::AdvanceDefault;
  if (table == "pricing_periods" || table == "apartment_rates") return version >= 2 ? Fill::File : Fill::Empty;
  if (table == "bookings") return version >= 2 ? Fill::File : Fill::FileWithoutLast;
  if (table == "assistant_requests") return version >= 3 ? Fill::File : Fill::Empty;
  if (table == "assistant_operations") return version >= 5 ? Fill::File : Fill::Empty;
  return Fill::File;
}

// How one column's fields are decoded, from its declared type.
enum class Decode { Integer, Blob, Raw, Text };

Decode decode_of(std::string_view table, const Column& col) {
  const bool sequence = table == "sqlite_sequence";
  if (col.type == "INTEGER" || (sequence && col.name == "seq")) return Decode::Integer;
  if (col.type == "BLOB") return Decode::Blob;
  if (sequence && col.type.empty()) return Decode::Raw;
  return Decode::Text;
}

// A 64-bit signed integer: an optional sign and one or more ASCII digits,
// nothing else. Answers the reason of a refusal.
Result<int64_t> parse_int(std::string_view s) {
  if (s.empty()) return fail("an empty field is not an integer");
  size_t i = 0;
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') ++i;
  if (i == s.size()) return fail("a sign without digits is not an integer");
  // Accumulate as a negative number, whose range holds INT64_MIN.
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return fail("invalid character in an integer");
    const int d = c - '0';
    if (v < (INT64_MIN + d) / 10) return fail("number too large for a 64-bit integer");
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == INT64_MIN) return fail("number too large for a 64-bit integer");
    v = -v;
  }
  return v;
}

class Restore {
 public:
  Restore(sql::Connection& live, const std::string& folder) : live_(live), folder_(folder) {}

  Result<sql::Connection> run();

 private:
  Status fill_table(std::string_view table, Fill how);
  Status checks();
  Status run_sql(std::string_view sql) {
    if (auto r = mem_.exec(sql); !r) return fail(err(r.error()));
    return {};
  }

  sql::Connection& live_;
  const std::string& folder_;
  json::Value manifest_;
  sql::Connection mem_;
};

Result<sql::Connection> Restore::run() {
  // 1-3. The manifest.
  auto text = read_file(folder_, kManifestName);
  if (!text) return text.failure();
  auto parsed = json::parse(*text);
  if (!parsed) return parsed.failure();
  manifest_ = std::move(*parsed);
  auto version = manifest_version(manifest_);
  if (!version) return version.failure();

  // 4. The copy of the live database, brought up to date.
  auto mem = sql::Connection::open_memory();
  if (!mem) return fail(err(mem.error()));
  mem_ = std::move(*mem);
  if (auto r = copy(live_, mem_); !r) return r.failure();
  if (auto r = ensure(mem_); !r) return r.failure();

  // 5-6. One transaction; children emptied before their parents. A failure
  // discards the whole copy, so the copy keeps no rollback journal while it
  // is rewritten: that would hold a second image of every page emptied.
  if (auto r = run_sql("PRAGMA journal_mode=OFF"); !r) return r.failure();
  if (auto r = run_sql("PRAGMA foreign_keys=ON;"); !r) return r.failure();
  if (auto r = run_sql("BEGIN DEFERRED"); !r) return r.failure();
  Status body = [&]() -> Status {
    for (size_t i = BACKUP_TABLES.size(); i-- > 0;)
      if (auto r = run_sql("DELETE FROM " + std::string(BACKUP_TABLES[i])); !r) return r;
    // 7. The tables in order.
    for (std::string_view table : BACKUP_TABLES)
      if (auto r = fill_table(table, fill_of(table, *version)); !r) return r;
    // 8-13.
    if (auto r = checks(); !r) return r;
    // 14.
    if (auto r = run_sql("COMMIT"); !r) return r;
    // The result is an ordinary in-memory database again.
    return run_sql("PRAGMA journal_mode=MEMORY");
  }();
  // On failure the copy, its transaction included, goes away unseen.
  if (!body) return body.failure();
  return std::move(mem_);
}

Status Restore::fill_table(std::string_view table, Fill how) {
  switch (how) {
    case Fill::Empty:
      return {};
    case Fill::Derived:
      return run_sql("INSERT INTO apartment_defaults SELECT id,min(adults,2),0 FROM apartments");
    case Fill::AdvanceDefault:
      return run_sql("INSERT INTO pricing_settings VALUES(1,3000)");
    case Fill::File:
    case Fill::FileWithoutLast:
      break;
  }

  // 7.1-7.2. The file, and its digest against the manifest.
  const std::string name = csv_name(table);
  auto bytes = read_file(folder_, name);
  if (!bytes) return bytes.failure();
  const json::Value* listed = nullptr;
  if (auto sums = manifest_.find("sha256"); sums != manifest_.end() && sums->is_object())
    if (auto m = sums->find(name); m != sums->end()) listed = &*m;
  if (!listed || !listed->is_string() || listed->get_ref<const std::string&>() != sha256::hex(*bytes))
    return fail(with_name(kFileDamaged, name));

  // 7.3-7.5. The columns and the header.
  auto cols = columns(mem_, table);
  if (!cols) return cols.failure();
  const bool null_last = how == Fill::FileWithoutLast;
  if (null_last && !cols->empty()) cols->pop_back();
  csv::Reader reader(*bytes, name);
  std::vector<std::string_view> fields;
  auto header = reader.next(fields);
  if (!header) return fail(err(header.error()));
  bool same = fields.size() == cols->size();
  for (size_t i = 0; same && i < fields.size(); ++i) same = fields[i] == (*cols)[i].name;
  if (!same) return fail(with_name(kInvalidColumns, name));

  // 7.6. The inserts into issued_documents have made their own entries.
  if (table == "sqlite_sequence")
    if (auto r = run_sql("DELETE FROM sqlite_sequence"); !r) return r;

  // 7.7. The rows.
  std::vector<Decode> decode;
  for (const Column& col : *cols) decode.push_back(decode_of(table, col));
  const size_t width = cols->size() + (null_last ? 1 : 0);
  std::string sql = "INSERT INTO " + std::string(table) + " VALUES(";
  for (size_t i = 0; i < width; ++i) sql += i ? ",?" : "?";
  sql += ")";
  auto insert = mem_.prepare(sql);
  if (!insert) return fail(err(insert.error()));
  std::string blob;
  // Decodes the record just read; binds its values to the insert when `bind`.
  auto decoded = [&](bool bind) -> Status {
    auto where = [&](size_t i) {
      return " in " + name + " at line " + std::to_string(reader.line()) + ", column " + (*cols)[i].name;
    };
    for (size_t i = 0; i < fields.size(); ++i) {
      const std::string_view f = fields[i];
      const int at = static_cast<int>(i) + 1;
      sql::Done bound;
      if (f == "\\N") {
        if (bind) bound = insert->bind_null(at);
      } else {
        switch (decode[i]) {
          case Decode::Integer: {
            auto v = parse_int(f);
            if (!v) return fail("Invalid integer" + where(i) + ": " + v.error());
            if (bind) bound = insert->bind(at, *v);
            break;
          }
          case Decode::Blob: {
            auto v = base64::decode(f);
            if (!v) return fail(v.error() + where(i));
            blob = std::move(*v);
            if (bind) bound = insert->bind_blob(at, blob);
            break;
          }
          case Decode::Raw:
            if (bind) bound = insert->bind(at, f);
            break;
          case Decode::Text:
            if (bind) bound = insert->bind(at, f.size() >= 2 && f[0] == '\\' && f[1] == '\\' ? f.substr(1) : f);
            break;
        }
      }
      if (!bound) return fail(err(bound.error()));
    }
    return {};
  };
  auto inserted = [&]() -> Status {
    if (null_last)
      if (auto r = insert->bind_null(static_cast<int>(width)); !r) return fail(err(r.error()));
    if (auto r = insert->run(); !r) return fail(err(r.error()));
    if (auto r = insert->reset(); !r) return fail(err(r.error()));
    return {};
  };
  // Record by record in the file's order: each read, decoded and inserted
  // before the next is read, so the first fault met answers.
  auto in_file_order = [&]() -> Status {
    for (;;) {
      auto more = reader.next(fields);
      if (!more) return fail(err(more.error()));
      if (!*more) return {};
      if (auto r = decoded(true); !r) return r;
      if (auto r = inserted(); !r) return r;
    }
  };
  std::optional<size_t> arrival;
  if (table == "bookings")
    for (size_t i = 0; i < cols->size(); ++i)
      if ((*cols)[i].name == "arrival") arrival = i;
  if (!arrival) return in_file_order();

  // Reservations go in latest arrival first. The overlap trigger looks for
  // an active stay of the same apartment with arrival < NEW.departure and
  // departure > NEW.arrival; its index is bounded by the arrival from above
  // only, so in ascending order each insert would walk every earlier stay of
  // the apartment. Latest first, the stays already in all arrive on or after
  // the new one, and only those arriving before it leaves (its overlaps) are
  // walked. Whether a set of reservations can all go in does not depend on
  // the order (two stays overlap, or share an id, whichever comes first), so
  // a sound file passes exactly as in the file's order. Which fault is met
  // first does depend on it: when anything fails here, the table is emptied
  // and filled again in the file's order, which stops at the fault the
  // record-by-record algorithm meets first and answers its message.
  auto latest_first = [&]() -> Status {
    struct Pending {
      std::string arrival;
      csv::Reader::Mark mark;
    };
    std::vector<Pending> pending;
    for (;;) {
      auto more = reader.next(fields);
      if (!more) return fail(err(more.error()));
      if (!*more) break;
      if (auto r = decoded(false); !r) return r;
      pending.push_back({std::string(fields[*arrival]), reader.mark()});
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.arrival > b.arrival; });
    for (const Pending& row : pending) {
      reader.rewind(row.mark);
      auto more = reader.next(fields);
      if (!more) return fail(err(more.error()));
      if (auto r = decoded(true); !r) return r;
      if (auto r = inserted(); !r) return r;
    }
    return {};
  };
  if (latest_first()) return {};
  if (auto r = run_sql("DELETE FROM bookings"); !r) return r;
  reader = csv::Reader(*bytes, name);
  if (auto again = reader.next(fields); !again) return fail(err(again.error()));  // the header, read before
  return in_file_order();
}

Status Restore::checks() {
  // 8. Every reference resolves.
  {
    auto st = mem_.prepare("PRAGMA foreign_key_check");
    if (!st) return fail(err(st.error()));
    auto row = st->step();
    if (!row) return fail(err(row.error()));
    if (*row) return fail(kBrokenRelationships);
  }
  // 9. Default guest counts within capacity.
  {
    auto n = mem_.query_int64(
        "SELECT count(*) FROM apartment_defaults d JOIN apartments a ON a.id=d.apartment_id "
        "WHERE d.adults>a.adults OR d.children>a.children");
    if (!n) return fail(err(n.error()));
    if (*n > 0) return fail(kDefaultsExceedCapacity);
  }
  // 10. The JSON columns hold JSON (any value, at any depth).
  static constexpr std::pair<const char*, const char*> kJson[] = {
      {"value", "document_settings"}, {"snapshot", "issued_documents"}, {"snapshot", "voucher_revisions"}};
  for (const auto& [column, table] : kJson) {
    auto st = mem_.prepare(std::string("SELECT ") + column + " FROM " + table);
    if (!st) return fail(err(st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return fail(err(row.error()));
      if (!*row) break;
      auto text = st->text_at(0);
      if (!text) return fail(err(text.error()));
      json::Lexer lx(*text);
      if (auto r = lx.skip_value(); !r) return r;
      if (auto r = lx.finish(); !r) return r;
    }
  }
  // 11. Issued documents of a known kind holding a PDF or nothing.
  {
    auto n = mem_.query_int64(
        "SELECT count(*) FROM issued_documents WHERE kind NOT IN ('invoice','voucher') OR "
        "(bytes IS NOT NULL AND substr(bytes,1,4)!=X'25504446')");
    if (!n) return fail(err(n.error()));
    if (*n > 0) return fail(kInvalidDocuments);
  }
  // 12-13. Every stored quote against its reservation, then every stored
  // quote against its deposit. One pass reads each quote once: the first
  // deposit failure is kept and reported only when every quote has passed
  // the first check (both statements would list the same rows in the same
  // order).
  auto st = mem_.prepare(
      "SELECT pricing_snapshot,apartment_id,arrival,departure,total_cents,deposit_cents FROM bookings "
      "WHERE pricing_snapshot IS NOT NULL");
  if (!st) return fail(err(st.error()));
  std::optional<std::string> deposit_failure;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(err(row.error()));
    if (!*row) break;
    auto text = st->text_at(0);
    if (!text) return fail(err(text.error()));
    auto apartment = st->int64_at(1);
    if (!apartment) return fail(err(apartment.error()));
    auto arrival = st->text_at(2);
    if (!arrival) return fail(err(arrival.error()));
    auto departure = st->text_at(3);
    if (!departure) return fail(err(departure.error()));
    auto total = st->int64_at(4);
    if (!total) return fail(err(total.error()));
    auto quote = Quote::deserialize(*text);
    if (!quote) return quote.failure();
    if (auto r = pricing::check_snapshot(*quote, *apartment, *arrival, *departure, *total); !r) return r;
    if (deposit_failure) continue;
    auto deposit = st->int64_at(5);
    if (!deposit) deposit_failure = err(deposit.error());
    else if (auto r = pricing::check_advance(*quote, *deposit); !r) deposit_failure = r.error();
  }
  if (deposit_failure) return fail(*deposit_failure);
  return {};
}

}  // namespace

Result<int> manifest_version(const json::Value& m) {
  if (!m.is_object()) return fail(kUnsupportedBackup);
  auto format = m.find("format");
  if (format == m.end() || !format->is_string() || format->get_ref<const std::string&>() != kFormat)
    return fail(kUnsupportedBackup);
  // A JSON integer from 1 to 5 (5.0 and "5" do not count), or 0.
  auto small = [&](const char* key) -> int {
    auto v = m.find(key);
    if (v == m.end() || !v->is_number_unsigned()) return 0;
    const uint64_t n = v->get<uint64_t>();
    return n >= 1 && n <= static_cast<uint64_t>(kFormatVersion) ? static_cast<int>(n) : 0;
  };
  const int version = small("version");
  if (version == 0 || small("schemaVersion") != version) return fail(kUnsupportedBackup);
  return version;
}

Result<sql::Connection> imported(sql::Connection& live, const std::string& folder) {
  return Restore(live, folder).run();
}

}  // namespace backup
