// The backup archive: the field encoding, the manifest and README, the ZIP
// container byte by byte, determinism, and the round trip through an
// extracted folder and restore.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "archive.h"
#include "backup_support.h"
#include "base64.h"
#include "restore.h"
#include "sha256.h"

using namespace backup_support;
using testing_support::TempDir;

namespace {

uint16_t u16(const std::string& b, size_t at) {
  // Little-endian: bytes 0x50 0x4b give 0x4b50. Going through unsigned char keeps bytes at 0x80
  // and above from sign-extending.
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
// The low half is at `at`, the high half two bytes later.
uint32_t u32(const std::string& b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }

// Raw Deflate of `data` with zlib's defaults at `level`.
std::string deflate_raw(const std::string& data, int level, int mem_level) {
  z_stream z{};
  // Window bits of -15 select raw Deflate with no zlib header or checksum, the form ZIP entries
  // store.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, mem_level, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound sizes the buffer for the worst case, so a single Z_FINISH call completes the
  // stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Result<std::string> archive_of(sql::Connection& c) { return backup::archive(c); }

// The expected entry order is byte-wise sorted names: uppercase "README" comes before the
// lowercase names. The ZIP walk and the manifest key order both use this list.
const char* kEntryOrder[] = {"README.txt",           "apartment_defaults.csv", "apartment_rates.csv",
                             "apartments.csv",       "assistant_operations.csv", "assistant_requests.csv",
                             "bookings.csv",         "document_settings.csv",  "issued_documents.csv",
                             "manifest.json",        "pricing_periods.csv",    "pricing_settings.csv",
                             "sqlite_sequence.csv",  "voucher_revisions.csv"};

}  // namespace

TEST(BackupArchive, RealValuesInShortestPositionalForm) {
  // Shortest digits that read back as the same double, always written without an exponent. For
  // example, 3.0 drops ".0" and 1e21 becomes 1 followed by 21 zeros.
  EXPECT_EQ(backup::real_text(2.5), "2.5");
  EXPECT_EQ(backup::real_text(3.0), "3");
  EXPECT_EQ(backup::real_text(-0.25), "-0.25");
  EXPECT_EQ(backup::real_text(0.1), "0.1");
  EXPECT_EQ(backup::real_text(1e21), "1000000000000000000000");
  EXPECT_EQ(backup::real_text(1.5e-7), "0.00000015");
  EXPECT_EQ(backup::real_text(1.0 / 0.0), "inf");
  EXPECT_EQ(backup::real_text(-1.0 / 0.0), "-inf");
  EXPECT_EQ(backup::real_text(std::nan("")), "NaN");
}

TEST(BackupArchive, FilesManifestAndReadme) {
  TempDir dir;
  auto live = live_file(dir.file("live.sqlite"), 4000);
  // A REAL held against an INTEGER column's type.
  exec(live, "UPDATE apartment_rates SET cents=12.75 WHERE apartment_id=-7");
  auto zip = archive_of(live);
  ASSERT_TRUE(zip.ok()) << zip.error();
  Files files = unzip(*zip);
  // Fourteen entries: twelve table CSVs plus README.txt and manifest.json.
  ASSERT_EQ(files.size(), 14u);

  EXPECT_EQ(files["README.txt"], backup::kReadme);
  EXPECT_EQ(files["README.txt"].size(), 424u);
  // A field containing a quote or comma is wrapped in quotes, and its inner quotes are doubled.
  EXPECT_EQ(files["apartments.csv"],
            "id,name,adults,children,color,archived\n"
            "-7,\"Šljiva \"\"Ćup\"\", gornji kat\",3,0,blue,1\n"
            "1,Sunce,4,2,sage,0\n");
  EXPECT_EQ(files["apartment_defaults.csv"], "apartment_id,adults,children\n-7,3,0\n1,2,1\n");
  EXPECT_EQ(files["pricing_settings.csv"], "id,advance_percent_bps\n1,2500\n");
  EXPECT_EQ(files["pricing_periods.csv"],
            "id,name,start_day,end_day\n-3,Visoka sezona,07-01,08-31\n4, Predsezona ,05-01,06-30\n");
  EXPECT_EQ(files["apartment_rates.csv"], "apartment_id,period_id,cents\n1,-3,10000\n-7,4,12.75\n");
  const std::string q1 = quote_of(1, "2025-07-01", {"2025-07-01", "2025-07-02"}, "2025-07-03").serialize();
  std::string quoted_q1 = q1;
  // Each quote is doubled, and the scan then skips past both quotes. For a"b, a quote is inserted
  // at 1 giving a""b, and the search resumes at 3.
  for (size_t at = 0; (at = quoted_q1.find('"', at)) != std::string::npos; at += 2) quoted_q1.insert(at, "\"");
  // Here NULL is an unquoted \N, and a text that starts with a backslash gets one more in front:
  // the email text \N is written \\N (round trip below). CR or LF forces quoting, while a NUL byte
  // does not.
  EXPECT_EQ(files["bookings.csv"],
            "id,apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,total_cents,"
            "deposit_cents,deposit_paid,balance_paid,currency,notes,cancelled,created_at,updated_at,"
            "pricing_snapshot\n"
            "1,1,Ana Čačić-Đurđević,,\\\\leading,HR,in\\ner,2025-07-01,2025-07-03,2,1,20000,6000,1,0,EUR,"
            "\"lone\rCR, \"\"quoted\"\"\nand line\",0,2025-01-02 03:04:05,2025-01-02 03:04:05,\"" +
                quoted_q1 +
                "\"\n"
                "2,-7,Ivo Žužić,\\\\N,\\\\\\N, padded ,Booking.com,2025-07-02,2025-07-09,1,0,0,0,0,0,EUR," +
                std::string("nul\0byte", 8) + ",1,2025-01-02 03:04:05,2025-01-02 03:04:06,\\N\n");
  EXPECT_EQ(files["assistant_requests.csv"], "request_id,fingerprint,booking_id\nreq-1,fp-1,1\n");
  EXPECT_EQ(files["assistant_operations.csv"], "request_id,fingerprint,response\nop-1,fp-2,\"{\"\"ok\"\":true}\"\n");
  EXPECT_EQ(files["document_settings.csv"],
            "id,value\n1,\"{\"\"Owner name\"\":\"\"Marija Horvat\"\",\"\"Property address\"\":\"\"Obala 1, "
            "Split\"\"}\"\n");
  EXPECT_EQ(files["issued_documents.csv"],
            "id,booking_id,kind,snapshot,bytes\n1,1,voucher,\"{\"\"issueDate\"\":\"\"2025-01-02\"\"}\"," +
                base64::encode(pdf_bytes(4000)) + "\n2,1,invoice,\"[1,2]\",\\N\n");
  EXPECT_EQ(files["voucher_revisions.csv"],
            "id,document_id,snapshot,bytes,archived_at\n1,1,{},,2025-01-02 03:04:05\n"
            "2,1,\"\"\"x\"\"\",AP8lUA==,2025-01-03 03:04:05\n");
  EXPECT_EQ(files["sqlite_sequence.csv"], "name,seq\nissued_documents,2\n2.5,-4\n");

  std::string manifest =
      "{\n  \"format\": \"Tidewell CSV backup\",\n  \"schemaVersion\": 5,\n  \"sha256\": {\n";
  // The manifest lists the sha256 of each CSV in kEntryOrder order; README.txt and manifest.json
  // are skipped by the ".csv" test.
  for (size_t i = 0; i < std::size(kEntryOrder); ++i) {
    const std::string name = kEntryOrder[i];
    if (name.find(".csv") == std::string::npos) continue;
    manifest += "    \"" + name + "\": \"" + sha256::hex(files[name]) + "\"";
    // The last key, voucher_revisions.csv, has no trailing comma.
    manifest += name == "voucher_revisions.csv" ? "\n" : ",\n";
  }
  manifest += "  },\n  \"version\": 5\n}";
  EXPECT_EQ(files["manifest.json"], manifest);
}

TEST(BackupArchive, ContainerBytes) {
  TempDir dir;
  // A larger payload, so some entries exceed the 1000 bytes needed for the level-1 comparison
  // below.
  auto live = live_file(dir.file("live.sqlite"), 100000);
  auto zip = archive_of(live);
  ASSERT_TRUE(zip.ok()) << zip.error();
  const std::string& b = *zip;
  const Files files = unzip(b);

  // End of central directory: 14 entries, no comment, at the very end.
  ASSERT_GE(b.size(), 22u);
  // With no archive comment, the end record is exactly the last 22 bytes.
  const size_t eocd = b.size() - 22;
  ASSERT_EQ(u32(b, eocd), 0x06054b50u);
  // Offset 8 is the entries on this disk, 10 the total entries, 12 the directory size, 16 its
  // offset, and 20 the comment length.
  EXPECT_EQ(u16(b, eocd + 8), 14);
  EXPECT_EQ(u16(b, eocd + 10), 14);
  EXPECT_EQ(u16(b, eocd + 20), 0) << "archive comment";
  const size_t cd = u32(b, eocd + 16);
  // The central directory runs right up to the end record.
  EXPECT_EQ(cd + u32(b, eocd + 12), eocd);

  // Local headers are walked from offset 0 and central records from cd, both in kEntryOrder.
  size_t local = 0, central = cd;
  for (const char* want : kEntryOrder) {
    SCOPED_TRACE(want);
    // Central directory record.
    ASSERT_EQ(u32(b, central), 0x02014b50u);
    // The high byte 3 marks a Unix origin, so the external attributes below are read as a Unix
    // mode.
    EXPECT_EQ(u16(b, central + 4) >> 8, 3) << "made by Unix";
    EXPECT_EQ(u16(b, central + 8), 0) << "flags: no encryption, no data descriptor";
    EXPECT_EQ(u16(b, central + 10), 8) << "Deflate";
    EXPECT_EQ(u16(b, central + 12), 0) << "DOS time";
    // A DOS date packs (year-1980)<<9 | month<<5 | day. 33 is 1<<5 | 1, i.e. 1980-01-01, with time
    // 0, so the bytes do not depend on the clock.
    EXPECT_EQ(u16(b, central + 14), 33) << "DOS date";
    const uint32_t crc = u32(b, central + 16), csize = u32(b, central + 20), usize = u32(b, central + 24);
    const uint16_t name_len = u16(b, central + 28);
    EXPECT_EQ(u16(b, central + 30), 0) << "central extra field";
    EXPECT_EQ(u16(b, central + 32), 0) << "entry comment";
    // The octal 0100644 is a regular file with mode 0644, held in the high 16 bits of the external
    // attributes.
    EXPECT_EQ(u32(b, central + 38), 0100644u << 16) << "Unix mode 0644, regular file";
    EXPECT_EQ(u32(b, central + 42), local);
    EXPECT_EQ(b.substr(central + 46, name_len), want);
    // A central record is 46 fixed bytes plus the name, with no extra field or comment.
    central += 46 + name_len;

    // Local header and data.
    ASSERT_EQ(u32(b, local), 0x04034b50u);
    EXPECT_EQ(u16(b, local + 6), 0);
    EXPECT_EQ(u16(b, local + 8), 8);
    EXPECT_EQ(u16(b, local + 10), 0);
    EXPECT_EQ(u16(b, local + 12), 33);
    EXPECT_EQ(u32(b, local + 14), crc);
    EXPECT_EQ(u32(b, local + 18), csize);
    EXPECT_EQ(u32(b, local + 22), usize);
    EXPECT_EQ(u16(b, local + 26), name_len);
    EXPECT_EQ(u16(b, local + 28), 0) << "local extra field";
    EXPECT_EQ(b.substr(local + 30, name_len), want);
    const std::string data = b.substr(local + 30 + name_len, csize);
    const std::string& plain = files.at(want);
    EXPECT_EQ(usize, plain.size());
    EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())));
    // The stored stream is zlib's Deflate at level 6, and at no other level.
    EXPECT_TRUE(data == deflate_raw(plain, 6, 8) || data == deflate_raw(plain, 6, 9));
    // Only larger entries are checked against level 1, since small inputs can come out identical
    // at both levels.
    if (plain.size() > 1000) EXPECT_NE(data, deflate_raw(plain, 1, 8));
    // A local header is 30 fixed bytes plus the name, followed directly by the data, with no data
    // descriptor.
    local += 30 + name_len + csize;
  }
  EXPECT_EQ(local, cd) << "nothing between the entries and the central directory";
  EXPECT_EQ(central, eocd);
}

TEST(BackupArchive, DeterministicAndOneCellChangesOneFile) {
  TempDir dir;
  auto live = live_file(dir.file("live.sqlite"), 20000);
  auto a = archive_of(live);
  auto b = archive_of(live);
  ASSERT_TRUE(a.ok() && b.ok());
  // Two archives of an unchanged database are byte-identical.
  EXPECT_EQ(*a, *b);

  exec(live, "UPDATE bookings SET notes='changed' WHERE id=2");
  auto c = archive_of(live);
  ASSERT_TRUE(c.ok());
  EXPECT_NE(*a, *c);
  Files before = unzip(*a), after = unzip(*c);
  for (const auto& [name, bytes] : before)
    EXPECT_EQ(bytes == after[name], name != "bookings.csv" && name != "manifest.json") << name;
  // In the manifest only the line of bookings.csv differs.
  auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    size_t from = 0;
    // Splits on \n; the text after the last newline becomes the final element.
    for (size_t at; (at = s.find('\n', from)) != std::string::npos; from = at + 1) out.push_back(s.substr(from, at - from));
    out.push_back(s.substr(from));
    return out;
  };
  auto x = lines(before["manifest.json"]), y = lines(after["manifest.json"]);
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); ++i)
    EXPECT_EQ(x[i] == y[i], x[i].find("\"bookings.csv\"") == std::string::npos) << x[i];
}

TEST(BackupArchive, LiveDatabaseWithoutDocumentTables) {
  TempDir dir;
  const std::string path = dir.file("live.sqlite");
  // A freshly opened notebook lacks the document tables, yet all 14 entries still appear, with
  // header-only CSVs.
  auto live = db::open(path);
  ASSERT_TRUE(live.ok());
  exec(*live, "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'A',2,0,'sage')");
  const std::string before = testing_support::read_file(path);
  auto zip = archive_of(*live);
  ASSERT_TRUE(zip.ok()) << zip.error();
  Files files = unzip(*zip);
  EXPECT_EQ(files.size(), 14u);
  EXPECT_EQ(files["document_settings.csv"], "id,value\n");
  EXPECT_EQ(files["issued_documents.csv"], "id,booking_id,kind,snapshot,bytes\n");
  EXPECT_EQ(files["voucher_revisions.csv"], "id,document_id,snapshot,bytes,archived_at\n");
  EXPECT_EQ(files["sqlite_sequence.csv"], "name,seq\n");
  // Header only: the first newline is the last byte.
  EXPECT_EQ(files["bookings.csv"].find('\n') + 1, files["bookings.csv"].size()) << "header only";
  // The live file gained no table.
  EXPECT_EQ(testing_support::read_file(path), before);
  auto n = live->query_int64("SELECT count(*) FROM sqlite_master WHERE name='issued_documents'");
  EXPECT_EQ(*n, 0);
}

TEST(BackupArchive, TextThatIsNotUtf8FailsTheWholeArchive) {
  auto live = db::open(":memory:");
  ASSERT_TRUE(live.ok());
  exec(*live, "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'A',2,0,'sage');"
              "INSERT INTO bookings(apartment_id,guest,arrival,departure,adults,children,total_cents,"
              "deposit_cents,notes) VALUES(1,'G','2025-01-01','2025-01-02',1,0,0,0,CAST(X'61FF62' AS TEXT))");
  auto zip = archive_of(*live);
  // The whole archive fails, with an error naming the offending byte offset, column and table,
  // rather than skipping the row.
  EXPECT_EQ(zip.ok() ? "archived" : zip.error(), "Invalid UTF-8 sequence at byte 1 in column notes of table bookings");
}

TEST(BackupRoundTrip, ArchiveExtractRestoreArchiveGivesTheSameBytes) {
  TempDir dir;
  auto live = live_file(dir.file("live.sqlite"));
  auto first = archive_of(live);
  ASSERT_TRUE(first.ok()) << first.error();
  // Extracts into the temp folder root, which imported reads below.
  write_folder(dir.file(""), unzip(*first));

  // Restore into a different live database: the result holds the backup.
  auto other = db::open(dir.file("other.sqlite"));
  ASSERT_TRUE(other.ok());
  // Row 9 exists only here; since the restored archive equals the first, the restore replaced it.
  exec(*other, "INSERT INTO apartments(id,name,adults,children,color) VALUES(9,'Gone',2,0,'sage')");
  // imported returns a new connection holding the restored data, which is archived again below.
  auto restored = backup::imported(*other, dir.path().string());
  ASSERT_TRUE(restored.ok()) << restored.error();
  auto second = archive_of(*restored);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(*first == *second);

  // The values came back with their storage classes.
  auto st = restored->prepare(
      "SELECT typeof(notes),length(CAST(notes AS BLOB)),email,phone FROM bookings WHERE id=2");
  // Row 2's notes is TEXT of 8 bytes, NUL included. The email and phone texts \N and \\N come back
  // as text, not NULL, each with the extra leading backslash removed.
  ASSERT_TRUE(st.ok() && *st->step());
  EXPECT_EQ(*st->text_at(0), "text");
  EXPECT_EQ(*st->int64_at(1), 8);
  EXPECT_EQ(*st->text_at(2), "\\N");
  EXPECT_EQ(*st->text_at(3), "\\\\N");
  auto blobs = restored->prepare(
      "SELECT typeof(bytes),length(bytes) FROM voucher_revisions UNION ALL "
      "SELECT typeof(bytes),length(bytes) FROM issued_documents ORDER BY 1,2");
  std::vector<std::string> kinds;
  while (*blobs->step()) kinds.push_back(*blobs->text_at(0) + ":" + std::to_string(blobs->type_at(1) == sql::Type::Null ? -1 : *blobs->int64_at(1)));
  // ORDER BY 1,2 sorts by type name, then length; -1 stands for a NULL length. Empty, small and
  // large blobs all keep their lengths.
  EXPECT_EQ(kinds, (std::vector<std::string>{"blob:0", "blob:4", "blob:1048576", "null:-1"}));
}
