// Restore validation: backups of older format versions, every refusal in the
// order the checks run, each leaving the live database untouched, and folders
// whose files are not files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "backup_support.h"
#include "pricing.h"
#include "restore.h"

using namespace backup_support;
using testing_support::TempDir;

namespace {

std::string manifest_of(int version, int schema_version) {
  return "{\"format\":\"Tidewell CSV backup\",\"version\":" + std::to_string(version) +
         ",\"schemaVersion\":" + std::to_string(schema_version) + ",\"sha256\":{}}";
}

// Every row of a query, each row's values joined by "|" (NULL as "NULL").
std::vector<std::string> rows(sql::Connection& c, const std::string& query) {
  std::vector<std::string> out;
  auto st = c.prepare(query);
  EXPECT_TRUE(st.ok()) << st.error().message;
  if (!st.ok()) return out;
  while (*st->step()) {
    std::string row;
    for (int i = 0; i < st->column_count(); ++i) {
      if (i) row += "|";
      switch (st->type_at(i)) {
        case sql::Type::Null: row += "NULL"; break;
        case sql::Type::Integer: row += std::to_string(st->raw_int64_at(i)); break;
        default: row += std::string(st->raw_text_at(i));
      }
    }
    out.push_back(row);
  }
  return out;
}

const char* kBookingsV1Header =
    "id,apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,total_cents,"
    "deposit_cents,deposit_paid,balance_paid,currency,notes,cancelled,created_at,updated_at\n";

}  // namespace

TEST(BackupRestore, ManifestVersions) {
  const std::pair<const char*, int> cases[] = {
      {R"({"format":"Tidewell CSV backup","version":1,"schemaVersion":1})", 1},
      {R"({"format":"Tidewell CSV backup","version":5,"schemaVersion":5,"extra":[]})", 5},
      {R"({"format":"Tidewell CSV backup","version":5,"schemaVersion":4})", 0},
      {R"({"format":"Tidewell CSV backup","version":6,"schemaVersion":6})", 0},
      {R"({"format":"Tidewell CSV backup","version":0,"schemaVersion":0})", 0},
      {R"({"format":"Tidewell CSV backup","version":-1,"schemaVersion":-1})", 0},
      {R"({"format":"Tidewell CSV backup","version":5.0,"schemaVersion":5})", 0},
      {R"({"format":"Tidewell CSV backup","version":5e0,"schemaVersion":5})", 0},
      {R"({"format":"Tidewell CSV backup","version":"5","schemaVersion":5})", 0},
      {R"({"format":"tidewell CSV backup","version":5,"schemaVersion":5})", 0},
      {R"({"version":5,"schemaVersion":5})", 0},
      {R"({"format":"Tidewell CSV backup","version":5})", 0},
      {R"({"format":"Tidewell CSV backup","version":18446744073709551621,"schemaVersion":5})", 0},
      {R"([5])", 0},
      {R"("Tidewell CSV backup")", 0},
  };
  for (const auto& [text, version] : cases) {
    auto m = json::parse(text);
    ASSERT_TRUE(m.ok()) << text;
    auto v = backup::manifest_version(*m);
    EXPECT_EQ(v.ok() ? *v : 0, version) << text;
    if (!v.ok()) {
      EXPECT_EQ(v.error(), "Unsupported backup format/version.");
    }
  }
}

TEST(BackupRestore, VersionOneBackupGetsTheMigrationsDefaults) {
  TempDir dir;
  Files files = {
      {"manifest.json", manifest_of(1, 1)},
      {"apartments.csv", "id,name,adults,children,color,archived\n1,Sunce,4,2,sage,0\n2,Mala,1,0,blue,1\n"},
      {"bookings.csv", std::string(kBookingsV1Header) +
                           "5,1,Ana,,,HR,Direct,2025-07-01,2025-07-03,2,0,20000,0,0,0,EUR,,0,"
                           "2025-01-01 00:00:00,2025-01-01 00:00:00\n"},
      {"document_settings.csv", "id,value\n1,{}\n"},
      {"issued_documents.csv", "id,booking_id,kind,snapshot,bytes\n3,5,invoice,{},JVBERg==\n"},
      {"voucher_revisions.csv", "id,document_id,snapshot,bytes,archived_at\n"},
      {"sqlite_sequence.csv", "name,seq\nissued_documents,7\n"},
      // Files a version-1 backup did not have are not read, whatever they hold.
      {"pricing_settings.csv", "garbage"},
      {"apartment_defaults.csv", "garbage"},
  };
  rehash(files);
  write_folder(dir.path().string(), files);

  auto live = db::open(dir.file("live.sqlite"));
  ASSERT_TRUE(live.ok());
  exec(*live, "INSERT INTO apartments(id,name,adults,children,color) VALUES(9,'Old',2,0,'sage');"
              "INSERT INTO pricing_periods VALUES(1,'Old','01-01','12-31');"
              "INSERT INTO apartment_rates VALUES(9,1,100);"
              "UPDATE pricing_settings SET advance_percent_bps=5000");
  auto r = backup::imported(*live, dir.path().string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(rows(*r, "SELECT * FROM pricing_settings"), (std::vector<std::string>{"1|3000"}));
  EXPECT_EQ(rows(*r, "SELECT * FROM apartment_defaults ORDER BY 1"), (std::vector<std::string>{"1|2|0", "2|1|0"}));
  EXPECT_EQ(rows(*r, "SELECT count(*) FROM pricing_periods"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(rows(*r, "SELECT count(*) FROM apartment_rates"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(rows(*r, "SELECT count(*) FROM assistant_requests"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(rows(*r, "SELECT count(*) FROM assistant_operations"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(rows(*r, "SELECT id,guest,pricing_snapshot FROM bookings"), (std::vector<std::string>{"5|Ana|NULL"}));
  EXPECT_EQ(rows(*r, "SELECT * FROM sqlite_sequence"), (std::vector<std::string>{"issued_documents|7"}));
  EXPECT_EQ(rows(*r, "SELECT version FROM schema_migrations ORDER BY 1"),
            (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(rows(*r, "PRAGMA foreign_keys"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(rows(*r, "PRAGMA journal_mode"), (std::vector<std::string>{"memory"}));
  EXPECT_TRUE(r->autocommit());
}

TEST(BackupRestore, VersionFourBackupLeavesTheOperationsJournalEmpty) {
  TempDir dir;
  auto live = live_file(dir.file("live.sqlite"), 2000);
  auto zip = backup::archive(live);
  ASSERT_TRUE(zip.ok());
  Files files = unzip(*zip);
  replace_once(files["manifest.json"], "\"version\": 5", "\"version\": 4");
  replace_once(files["manifest.json"], "\"schemaVersion\": 5", "\"schemaVersion\": 4");
  files["assistant_operations.csv"] = "not read";
  files.erase("README.txt");
  files["unrelated.txt"] = "ignored";
  write_folder(dir.path().string(), files);

  auto r = backup::imported(live, dir.path().string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(rows(*r, "SELECT count(*) FROM assistant_operations"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(rows(*r, "SELECT * FROM assistant_requests"), (std::vector<std::string>{"req-1|fp-1|1"}));
  EXPECT_EQ(rows(*r, "SELECT * FROM apartment_defaults ORDER BY 1"), (std::vector<std::string>{"-7|3|0", "1|2|1"}));
  EXPECT_EQ(rows(*r, "SELECT * FROM pricing_settings"), (std::vector<std::string>{"1|2500"}));
  EXPECT_EQ(rows(*r, "SELECT count(*) FROM bookings WHERE pricing_snapshot IS NOT NULL"),
            (std::vector<std::string>{"1"}));
}

// One refused folder: how the valid backup is spoiled and the message it gets.
struct Spoiled {
  const char* what;
  std::function<void(Files&)> spoil;
  std::string message;  // the whole message, or its start when it ends in "..."
  bool rehash = true;   // digests brought up to date after spoiling
  std::function<void(sql::Connection&)> live = nullptr;
};

TEST(BackupRestore, EveryRefusalInOrderLeavesTheLiveFileAlone) {
  TempDir dir;
  const std::string path = dir.file("live.sqlite");
  auto live = live_file(path, 3000);
  auto zip = backup::archive(live);
  ASSERT_TRUE(zip.ok());
  const Files valid = unzip(*zip);

  auto edit = [](const char* file, std::string from, std::string to) {
    return [=](Files& f) { replace_once(f[file], from, to); };
  };
  // A booking row of apartment 1 with the given dates, total, deposit and
  // stored quote field.
  auto booking = [](int id, const std::string& arrival, const std::string& departure, int total, int deposit,
                    const std::string& quote) {
    return std::to_string(id) + ",1,Guest,,,,Direct," + arrival + "," + departure + ",1,0," + std::to_string(total) +
           "," + std::to_string(deposit) + ",0,0,EUR,,0,2025-01-01 00:00:00,2025-01-01 00:00:00," + quote + "\n";
  };
  auto add = [](const char* file, std::string row) { return [=](Files& f) { f[file] += row; }; };
  auto csv_quote = [](std::string q) {
    for (size_t at = 0; (at = q.find('"', at)) != std::string::npos; at += 2) q.insert(at, "\"");
    return "\"" + q + "\"";
  };
  const std::string good_quote =
      csv_quote(quote_of(1, "2026-01-01", {"2026-01-01"}, "2026-01-02").serialize());  // total 10000, deposit 3000
  const std::string other_quote =
      csv_quote(quote_of(1, "2026-02-01", {"2026-02-01"}, "2026-02-02").serialize());

  const std::vector<Spoiled> cases = {
      // The manifest, before any table.
      {"no manifest", [](Files& f) { f.erase("manifest.json"); f.erase("apartments.csv"); },
       "Could not read manifest.json: No such file or directory", false},
      {"manifest not JSON", [](Files& f) { f["manifest.json"] = "{\"format\":"; }, "EOF while parsing a value...", false},
      {"schemaVersion differs", edit("manifest.json", "\"schemaVersion\": 5", "\"schemaVersion\": 4"),
       "Unsupported backup format/version.", false},
      {"version 6", [](Files& f) { f["manifest.json"] = manifest_of(6, 6); }, "Unsupported backup format/version.",
       false},
      {"version 5.0", edit("manifest.json", "\"version\": 5", "\"version\": 5.0"),
       "Unsupported backup format/version.", false},
      {"format in other case", edit("manifest.json", "Tidewell CSV", "tidewell CSV"),
       "Unsupported backup format/version.", false},
      // Each file: present, then its digest, then its header, then its rows.
      {"listed file absent", [](Files& f) { f.erase("bookings.csv"); },
       "Could not read bookings.csv: No such file or directory", false},
      {"digest missing", edit("manifest.json", "\"bookings.csv\"", "\"bookings.CSV\""),
       "Backup file is missing, changed or damaged: bookings.csv", false},
      {"one byte changed", edit("bookings.csv", "Ana ", "Ane "),
       "Backup file is missing, changed or damaged: bookings.csv", false},
      {"digest not a string", [](Files& f) {
         auto m = json::parse(f["manifest.json"]);
         (*m)["sha256"]["apartments.csv"] = 5;
         f["manifest.json"] = json::dump(*m);
       }, "Backup file is missing, changed or damaged: apartments.csv", false},
      {"damaged header before its digest is checked", edit("apartments.csv", "id,name", "id,\xFFname"),
       "Backup file is missing, changed or damaged: apartments.csv", false},
      {"header not UTF-8", edit("apartments.csv", "id,name", "id,\xFFname"),
       "CSV error in apartments.csv at line 1: invalid UTF-8 at byte 3 of the file"},
      {"header in another order", edit("apartments.csv", "adults,children", "children,adults"),
       "Invalid columns in apartments.csv"},
      {"header with a column more", edit("apartments.csv", "archived\n", "archived,extra\n"),
       "Invalid columns in apartments.csv"},
      {"header with a column fewer", edit("pricing_settings.csv", "id,advance_percent_bps\n1,2500\n", "id\n1\n"),
       "Invalid columns in pricing_settings.csv"},
      {"empty file", [](Files& f) { f["apartment_rates.csv"] = ""; }, "Invalid columns in apartment_rates.csv"},
      {"record with a field more", edit("apartments.csv", "1,Sunce,4,2,sage,0\n", "1,Sunce,4,2,sage,0,1\n"),
       "CSV error in apartments.csv at line 3: found a record with 7 fields, but the header has 6"},
      {"record not UTF-8", edit("apartments.csv", "Sunce", "Sun\xC3"),
       "CSV error in apartments.csv at line 3: invalid UTF-8 at byte 89 of the file"},
      {"empty integer", edit("apartments.csv", "1,Sunce,4,2,sage,0\n", "1,Sunce,,2,sage,0\n"),
       "Invalid integer in apartments.csv at line 3, column adults: an empty field is not an integer"},
      {"integer with a blank", edit("apartments.csv", "1,Sunce,4,2,sage,0\n", "1,Sunce, 4,2,sage,0\n"),
       "Invalid integer in apartments.csv at line 3, column adults: invalid character in an integer"},
      {"integer too large", edit("apartments.csv", "1,Sunce,4,", "1,Sunce,9223372036854775808,"),
       "Invalid integer in apartments.csv at line 3, column adults: number too large for a 64-bit integer"},
      {"Base64 with a line break", edit("voucher_revisions.csv", "AP8lUA==", "\"AP8l\nUA==\""),
       "Invalid Base64: length 9 is not a multiple of 4 in voucher_revisions.csv at line 3, column bytes"},
      {"Base64 missing its padding", edit("voucher_revisions.csv", "AP8lUA==", "AP8lUA="),
       "Invalid Base64: length 7 is not a multiple of 4 in voucher_revisions.csv at line 3, column bytes"},
      {"\\N in a NOT NULL column", edit("apartments.csv", "1,Sunce,", "1,\\N,"),
       "NOT NULL constraint failed: apartments.name"},
      {"a CHECK constraint", edit("apartments.csv", "sage", "green"), "CHECK constraint failed: color IN ('sage', 'blue', 'terracotta', 'lavender')"},
      {"overlapping stays", add("bookings.csv", booking(9, "2025-07-02", "2025-07-04", 0, 0, "\\N")),
       "These dates overlap another booking."},
      {"reference to nothing", edit("apartment_defaults.csv", "1,2,1\n", "5,2,1\n"), "FOREIGN KEY constraint failed"},
      // The checks across tables.
      {"broken relationships", [](Files&) {}, "Backup contains broken relationships.", true,
       [](sql::Connection& c) {
         exec(c, "PRAGMA foreign_keys=OFF; CREATE TABLE guest_notes(booking_id INTEGER REFERENCES bookings(id));"
                 "INSERT INTO guest_notes VALUES(77); PRAGMA foreign_keys=ON;");
       }},
      {"defaults above capacity", edit("apartment_defaults.csv", "-7,3,0", "-7,3,1"),
       "Guest defaults exceed apartment capacity."},
      {"settings not JSON", edit("document_settings.csv", "1,\"{", "1,\"{{"), "key must be a string..."},
      {"snapshot not JSON", edit("issued_documents.csv", "\"[1,2]\"", "\"[1,2\""), "EOF while parsing a list..."},
      {"revision snapshot not JSON", edit("voucher_revisions.csv", "1,1,{},", "1,1,{,"), "EOF while parsing an object..."},
      {"document kind in capitals", edit("issued_documents.csv", "invoice", "Invoice"),
       "Backup contains invalid documents."},
      {"document bytes not a PDF", edit("issued_documents.csv", ",JVBER", ",JVBEr"),
       "Backup contains invalid documents."},
      // Every stored quote against its stay, before any against its deposit.
      {"quote not JSON after a deposit mismatch",
       [&](Files& f) {
         f["bookings.csv"] += booking(20, "2026-01-01", "2026-01-02", 10000, 1, good_quote);
         f["bookings.csv"] += booking(21, "2026-02-01", "2026-02-02", 10000, 3000, "{");
       },
       "EOF while parsing an object..."},
      {"quote for another stay, deposit differing too",
       add("bookings.csv", booking(20, "2026-03-01", "2026-03-02", 10000, 1, other_quote)), pricing::kStayMismatch},
      {"deposit differs", add("bookings.csv", booking(20, "2026-01-01", "2026-01-02", 10000, 2999, good_quote)),
       pricing::kAdvanceDiffers},
      // Reservations are read, decoded and inserted one by one in the
      // file's order: the first fault met answers, whatever its kind.
      {"a stay SQLite refuses before a field fault", [&](Files& f) {
         f["bookings.csv"] += booking(9, "2025-07-02", "2025-07-04", 0, 0, "\\N");
         std::string bad = booking(10, "2024-01-01", "2024-01-02", 0, 0, "\\N");
         replace_once(bad, ",1,0,0,0,", ",1x,0,0,0,");
         f["bookings.csv"] += bad;
       }, "These dates overlap another booking."},
      {"of two stays SQLite refuses, the earlier in the file", [&](Files& f) {
         f["bookings.csv"] += booking(9, "2025-07-02", "2025-07-04", 0, 0, "\\N");
         std::string elsewhere = booking(10, "2026-01-01", "2026-01-02", 0, 0, "\\N");
         replace_once(elsewhere, "10,1,Guest", "10,99,Guest");
         f["bookings.csv"] += elsewhere;
       }, "These dates overlap another booking."},
  };

  int n = 0;
  for (const Spoiled& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir.file("case" + std::to_string(n++));
    std::filesystem::create_directory(folder);
    Files files = valid;
    c.spoil(files);
    if (c.rehash && files.count("manifest.json")) rehash(files);
    write_folder(folder, files);
    if (c.live) c.live(live);
    const std::string before = testing_support::read_file(path);
    auto r = backup::imported(live, folder);
    ASSERT_FALSE(r.ok());
    if (c.message.size() > 3 && c.message.substr(c.message.size() - 3) == "...")
      EXPECT_EQ(r.error().substr(0, c.message.size() - 3), c.message.substr(0, c.message.size() - 3)) << r.error();
    else
      EXPECT_EQ(r.error(), c.message);
    EXPECT_TRUE(testing_support::read_file(path) == before) << "the live file changed";
    if (c.live) exec(live, "DROP TABLE guest_notes");
  }

  // The untouched folder restores.
  std::filesystem::create_directory(dir.file("valid"));
  write_folder(dir.file("valid"), valid);
  auto r = backup::imported(live, dir.file("valid"));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
}

TEST(BackupRestore, FieldDecodingByDeclaredType) {
  TempDir dir;
  auto live = live_file(dir.file("live.sqlite"), 1000);
  auto zip = backup::archive(live);
  ASSERT_TRUE(zip.ok());
  Files files = unzip(*zip);
  // A sign before digits, a single backslash before another character, and
  // the name of sqlite_sequence taken as it is.
  replace_once(files["apartments.csv"], "1,Sunce,4,2,sage,0\n", "+1,\\Sunce,+4,2,sage,-0\n");
  replace_once(files["sqlite_sequence.csv"], "2.5,-4", "\\\\x,+5");
  rehash(files);
  write_folder(dir.path().string(), files);
  auto r = backup::imported(live, dir.path().string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(rows(*r, "SELECT id,name,adults,archived FROM apartments WHERE id=1"),
            (std::vector<std::string>{"1|\\Sunce|4|0"}));
  EXPECT_EQ(rows(*r, "SELECT name,seq FROM sqlite_sequence"),
            (std::vector<std::string>{"issued_documents|2", "\\\\x|5"}));
}

TEST(BackupRestore, OnlyRegularFilesAreReadAndAnythingElseIsRefusedAtOnce) {
  // A reader that waited for a FIFO's writer or read a device to its end
  // would never answer; the alarm turns that into a failure.
  alarm(120);
  TempDir dir;
  auto live = live_file(dir.file("live.sqlite"), 1000);
  auto zip = backup::archive(live);
  ASSERT_TRUE(zip.ok());
  const Files valid = unzip(*zip);

  int n = 0;
  for (const char* file : {"manifest.json", "bookings.csv"}) {
    for (const NotAFileCase& c : kNotAFile) {
      SCOPED_TRACE(std::string(file) + " is " + c.what);
      const std::string folder = dir.file("case" + std::to_string(n++));
      std::filesystem::create_directory(folder);
      write_folder(folder, valid);
      put_not_a_file(folder + "/" + file, c.kind);
      auto r = backup::imported(live, folder);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), std::string("Could not read ") + file + ": Not a regular file");
    }
    SCOPED_TRACE(std::string(file) + " is a folder");
    const std::string folder = dir.file("case" + std::to_string(n++));
    std::filesystem::create_directory(folder);
    write_folder(folder, valid);
    std::filesystem::remove(folder + "/" + file);
    std::filesystem::create_directory(folder + "/" + file);
    auto r = backup::imported(live, folder);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Could not read ") + file + ": Is a directory");
  }

  // Symbolic links to regular files are read as those files.
  const std::string elsewhere = dir.file("elsewhere");
  std::filesystem::create_directory(elsewhere);
  write_folder(elsewhere, valid);
  const std::string linked = dir.file("linked");
  std::filesystem::create_directory(linked);
  write_folder(linked, valid);
  for (const char* file : {"manifest.json", "bookings.csv"}) {
    std::filesystem::remove(linked + "/" + file);
    std::filesystem::create_symlink(elsewhere + "/" + file, linked + "/" + file);
  }
  auto r = backup::imported(live, linked);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  alarm(0);
}
