// Helpers of the backup tests: a notebook holding every encoding case, ZIP
// archives opened into a map of files, extracted folders written and edited.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <map>
#include <string>

#include "archive.h"
#include "db.h"
#include "dialogs.h"
#include "json.h"
#include "quote.h"
#include "sqlite.h"
#include "support.h"
#include "sha256.h"

namespace backup_support {

// Dialogs of a confirmed restore: the folder chosen is `folder`, the
// replacement is confirmed, and nothing else is expected.
struct RestoreDialogs : dialogs::Dialogs {
  std::string folder;
  Result<std::optional<std::string>> save_file(const dialogs::SaveRequest&) override { return fail("unexpected"); }
  Result<std::optional<std::string>> choose_folder(const std::string&) override {
    return std::optional<std::string>(folder);
  }
  Result<bool> confirm(const dialogs::ConfirmRequest&) override { return true; }
  Status open_with_default(const std::string&) override { return fail("unexpected"); }
};

using Files = std::map<std::string, std::string>;

inline void exec(sql::Connection& c, const std::string& batch) {
  auto r = c.exec(batch);
  ASSERT_TRUE(r.ok()) << r.error().message << "\n" << batch;
}

// Runs one statement with text and BLOB parameters bound with their lengths
// (a value starting with "blob:" binds the rest as a BLOB).
inline void exec_bound(sql::Connection& c, const std::string& sql, const std::vector<std::string>& values) {
  auto st = c.prepare(sql);
  ASSERT_TRUE(st.ok()) << st.error().message;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& v = values[i];
    auto r = v.rfind("blob:", 0) == 0 ? st->bind_blob(static_cast<int>(i) + 1, std::string_view(v).substr(5))
                                      : st->bind(static_cast<int>(i) + 1, std::string_view(v));
    ASSERT_TRUE(r.ok());
  }
  auto r = st->run();
  ASSERT_TRUE(r.ok()) << r.error().message << "\n" << sql;
}

// A PDF-looking byte string of `size` bytes that compresses poorly.
inline std::string pdf_bytes(size_t size) {
  std::string b = "%PDF-1.7\n";
  uint64_t x = 0x9E3779B97F4A7C15ull;
  while (b.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b.push_back(static_cast<char>(x & 0xFF));
  }
  return b;
}

// The stored quote of a stay of `nights` nights at 10000 cents a night.
inline Quote quote_of(int64_t apartment, const std::string& arrival, const std::vector<std::string>& nights,
                      const std::string& departure, int64_t bps = 3000) {
  Quote q;
  q.advance_percent_bps = bps;
  q.apartment_id = apartment;
  q.arrival = arrival;
  q.departure = departure;
  for (const auto& d : nights) {
    q.nights.push_back({d, "Visoka sezona", 10000});
    q.total_cents += 10000;
  }
  q.deposit_cents = (q.total_cents * bps + 5000) / 10000;
  return q;
}

// Fills a database at the current schema with every case of the field
// encoding: NULL, the text \N, leading and inner backslashes, empty text,
// empty BLOB and NULL BLOB, negative integers, a REAL, quotes, commas, a lone
// CR, a NUL byte, Croatian letters, and a PDF of `pdf_size` bytes.
inline void fill_every_case(sql::Connection& c, size_t pdf_size = 1 << 20) {
  exec(c, "CREATE TABLE IF NOT EXISTS document_settings(id INTEGER PRIMARY KEY CHECK(id=1), value TEXT NOT NULL);"
          "CREATE TABLE IF NOT EXISTS issued_documents(id INTEGER PRIMARY KEY AUTOINCREMENT, booking_id INTEGER "
          "NOT NULL REFERENCES bookings(id), kind TEXT NOT NULL, snapshot TEXT NOT NULL, bytes BLOB, "
          "UNIQUE(booking_id,kind));"
          "CREATE TABLE IF NOT EXISTS voucher_revisions(id INTEGER PRIMARY KEY, document_id INTEGER NOT NULL "
          "REFERENCES issued_documents(id), snapshot TEXT NOT NULL, bytes BLOB NOT NULL, archived_at TEXT NOT "
          "NULL DEFAULT CURRENT_TIMESTAMP);");
  exec(c, "INSERT INTO apartments VALUES(1,'Sunce',4,2,'sage',0);"
          "INSERT INTO apartments VALUES(-7,'Šljiva \"Ćup\", gornji kat',3,0,'blue',1);"
          "INSERT INTO apartment_defaults VALUES(1,2,1),(-7,3,0);"
          "UPDATE pricing_settings SET advance_percent_bps=2500;"
          "INSERT INTO pricing_periods VALUES(-3,'Visoka sezona','07-01','08-31'),(4,' Predsezona ','05-01','06-30');"
          "INSERT INTO apartment_rates VALUES(1,-3,10000),(-7,4,0);");
  const std::string q1 = quote_of(1, "2025-07-01", {"2025-07-01", "2025-07-02"}, "2025-07-03").serialize();
  exec_bound(c,
             "INSERT INTO bookings(id,apartment_id,guest,email,phone,country,source,arrival,departure,adults,"
             "children,total_cents,deposit_cents,deposit_paid,balance_paid,notes,created_at,updated_at,"
             "pricing_snapshot) VALUES(1,1,?1,?2,?3,?4,?5,'2025-07-01','2025-07-03',2,1,20000,6000,1,0,?6,"
             "'2025-01-02 03:04:05','2025-01-02 03:04:05',?7)",
             {"Ana Čačić-Đurđević", "", "\\leading", "HR", "in\\ner", "lone\rCR, \"quoted\"\nand line", q1});
  exec_bound(c,
             "INSERT INTO bookings(id,apartment_id,guest,email,phone,country,source,arrival,departure,adults,"
             "children,total_cents,deposit_cents,notes,cancelled,created_at,updated_at) "
             "VALUES(2,-7,?1,'\\N','\\\\N',' padded ','Booking.com','2025-07-02','2025-07-09',1,0,0,0,?2,1,"
             "'2025-01-02 03:04:05','2025-01-02 03:04:06')",
             {"Ivo Žužić", std::string("nul\0byte", 8)});
  exec(c, "INSERT INTO assistant_requests VALUES('req-1','fp-1',1);"
          "INSERT INTO assistant_operations VALUES('op-1','fp-2','{\"ok\":true}');"
          "INSERT INTO document_settings VALUES(1,'{\"Owner name\":\"Marija Horvat\",\"Property address\":"
          "\"Obala 1, Split\"}');");
  exec_bound(c, "INSERT INTO issued_documents VALUES(1,1,'voucher','{\"issueDate\":\"2025-01-02\"}',?1)",
             {"blob:" + pdf_bytes(pdf_size)});
  exec(c, "INSERT INTO issued_documents VALUES(2,1,'invoice','[1,2]',NULL);"
          "INSERT INTO voucher_revisions VALUES(1,1,'{}',X'','2025-01-02 03:04:05');"
          "INSERT INTO voucher_revisions VALUES(2,1,'\"x\"',X'00FF2550','2025-01-03 03:04:05');"
          "INSERT INTO sqlite_sequence VALUES(2.5,-4);");
}

// A live database file holding every case.
inline sql::Connection live_file(const std::string& path, size_t pdf_size = 1 << 20) {
  auto c = db::open(path);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
  fill_every_case(*c, pdf_size);
  return std::move(*c);
}

// The entries of a ZIP archive by name.
inline Files unzip(const std::string& bytes) {
  Files out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  EXPECT_NE(za, nullptr) << zip_error_strerror(&error);
  if (!za) {
    zip_source_free(src);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(static_cast<size_t>(st.size), '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out[st.name] = std::move(data);
  }
  zip_close(za);
  return out;
}

// Writes files into a folder.
inline void write_folder(const std::string& folder, const Files& files) {
  for (const auto& [name, bytes] : files) testing_support::write_file(folder + "/" + name, bytes);
}

// What a backup folder may hold in place of one of its files: a FIFO that
// nobody writes, the endless device /dev/zero, or a symbolic link to it.
enum class NotAFile { Fifo, Device, LinkToDevice };

struct NotAFileCase {
  const char* what;
  NotAFile kind;
};
inline constexpr NotAFileCase kNotAFile[] = {
    {"a FIFO nobody writes", NotAFile::Fifo},
    {"/dev/zero", NotAFile::Device},
    {"a link to /dev/zero", NotAFile::LinkToDevice},
};

// Puts `kind` at `path`, replacing the file there. The device is a node of
// /dev/zero's own numbers (1, 5) where the test may make one (as the
// superuser); elsewhere a symbolic link to /dev/zero stands in for it.
inline void put_not_a_file(const std::string& path, NotAFile kind) {
  ::unlink(path.c_str());
  switch (kind) {
    case NotAFile::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
      return;
    case NotAFile::Device:
      if (::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0) return;
      [[fallthrough]];
    case NotAFile::LinkToDevice:
      ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << std::strerror(errno);
      return;
  }
}

// Sets every CSV file's digest in the manifest to its current bytes.
inline void rehash(Files& files) {
  auto m = json::parse(files["manifest.json"]);
  ASSERT_TRUE(m.ok());
  for (const auto& [name, bytes] : files)
    if (name.size() > 4 && name.substr(name.size() - 4) == ".csv") (*m)["sha256"][name] = sha256::hex(bytes);
  files["manifest.json"] = json::dump_pretty(*m);
}

// Replaces the one occurrence of `from` in `text`.
inline void replace_once(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  ASSERT_EQ(text.find(from, at + 1), std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// Reservations planted at the end of a backup's bookings.csv with two faults
// among them, and the message of the one that reading, decoding and
// inserting the records one by one in the file's order meets first. The
// stays are of apartment 1, from 2029 on, clear of the fixtures' own; in
// `message`, "{}" stands for the file line of record `at` (from 0).
struct TwoFaults {
  const char* what;
  std::vector<std::string> records;
  int at;
  std::string message;
};

// A record of bookings.csv: a stay of apartment 1 with no stored quote.
inline std::string stay(int id, const std::string& arrival, const std::string& departure,
                        const std::string& adults = "2", const std::string& guest = "Guest",
                        const std::string& apartment = "1") {
  return std::to_string(id) + "," + apartment + "," + guest + ",,,,Direct," + arrival + "," + departure + "," +
         adults + ",0,0,0,0,0,EUR,,0,2025-01-01 00:00:00,2025-01-01 00:00:00,\\N\n";
}

// Kinds of fault in pairs, each pair in both orders. The arrivals are chosen
// so that inserting latest arrival first would meet the later record's fault
// first, and decoding the whole file first would meet a decoding fault first.
inline std::vector<TwoFaults> two_fault_cases() {
  const std::string overlap = "These dates overlap another booking.";
  const std::string adults_x =
      "Invalid integer in bookings.csv at line {}, column adults: invalid character in an integer";
  const std::string check = "CHECK constraint failed: departure > arrival";
  const std::string unique = "UNIQUE constraint failed: bookings.id";
  const std::string foreign = "FOREIGN KEY constraint failed";
  const std::string not_null = "NOT NULL constraint failed: bookings.guest";
  const std::string wide = "CSV error in bookings.csv at line {}: found a record with 22 fields, but the header has 21";
  const std::string quote = "CSV error in bookings.csv at line {}: a quote inside a field that does not begin with one";
  // The stay that 102 overlaps, and 102.
  const std::string a = stay(101, "2030-01-01", "2030-01-05"), b = stay(102, "2030-01-03", "2030-01-06");
  return {
      {"overlap, then an invalid integer", {a, b, stay(103, "2031-01-01", "2031-01-02", "x")}, 1, overlap},
      {"invalid integer, then overlap", {stay(100, "2029-01-01", "2029-01-02", "x"), a, b}, 0, adults_x},
      {"overlap, then departure on arrival", {a, b, stay(103, "2031-01-01", "2031-01-01")}, 1, overlap},
      {"departure on arrival, then overlap", {stay(100, "2029-01-01", "2029-01-01"), a, b}, 0, check},
      {"departure on arrival between two stays that overlap",
       {a, stay(100, "2029-01-01", "2029-01-01"), b}, 1, check},
      {"invalid integer between two stays that overlap",
       {a, stay(100, "2029-01-01", "2029-01-02", "x"), b}, 1, adults_x},
      {"id twice, then overlap",
       {stay(99, "2029-01-01", "2029-01-02"), stay(99, "2029-02-01", "2029-02-02"), a, b}, 1, unique},
      {"id twice, then no such apartment",
       {a, stay(101, "2029-01-01", "2029-01-02"), stay(103, "2031-01-01", "2031-01-02", "2", "Guest", "99")}, 1,
       unique},
      {"no such apartment, then id twice",
       {stay(100, "2029-01-01", "2029-01-02", "2", "Guest", "99"), a, stay(101, "2031-01-01", "2031-01-02")}, 0,
       foreign},
      {"no guest, then overlap", {stay(100, "2029-01-01", "2029-01-02", "2", "\\N"), a, b}, 0, not_null},
      {"overlap, then no guest", {a, b, stay(103, "2031-01-01", "2031-01-02", "2", "\\N")}, 1, overlap},
      {"overlap, then a field too many", {a, b, "103," + stay(103, "2031-01-01", "2031-01-02")}, 1, overlap},
      {"a field too many, then overlap", {"100," + stay(100, "2029-01-01", "2029-01-02"), a, b}, 0, wide},
      {"overlap, then a stray quote", {a, b, stay(103, "2031-01-01", "2031-01-02", "2", "Gu\"est")}, 1, overlap},
      {"a stray quote, then overlap", {stay(100, "2029-01-01", "2029-01-02", "2", "Gu\"est"), a, b}, 0, quote},
  };
}

// Appends the case's records to the backup's bookings.csv and brings the
// digests up to date; answers the message expected, its line filled in.
inline std::string plant(Files& files, const TwoFaults& c) {
  std::string& bookings = files["bookings.csv"];
  const size_t first_line = static_cast<size_t>(std::count(bookings.begin(), bookings.end(), '\n')) + 1;
  for (const std::string& r : c.records) bookings += r;
  rehash(files);
  std::string message = c.message;
  if (const size_t at = message.find("{}"); at != std::string::npos)
    message.replace(at, 2, std::to_string(first_line + static_cast<size_t>(c.at)));
  return message;
}

// The live notebook `path` (live_file's, with small PDFs) whose extracted
// backup in `folder` holds `many` more reservations, all cancelled, beside
// the live file's own two; answers a connection to the live file.
inline sql::Connection live_with_large_backup(const std::string& path, const std::string& folder, int many) {
  auto c = live_file(path, 1024);
  exec(c, "UPDATE bookings SET cancelled=1");
  exec(c,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(many) + ") "
       "INSERT INTO bookings(apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,"
       "total_cents,deposit_cents,deposit_paid,balance_paid,notes,cancelled,created_at,updated_at) "
       "SELECT 1,'Guest '||i,'','','HR','Direct','2026-01-01','2026-01-03',2,0,100,30,0,0,'',1,"
       "'2025-01-01 00:00:00','2025-01-01 00:00:00' FROM n");
  auto bytes = backup::archive(c);
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error());
  std::filesystem::create_directories(folder);
  if (bytes.ok()) write_folder(folder, unzip(*bytes));
  exec(c, "DELETE FROM bookings WHERE id>2");
  return c;
}

}  // namespace backup_support
