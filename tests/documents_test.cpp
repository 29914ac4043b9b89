// Issued documents and document settings: the store's states through the
// command table on a database file, the order of checks around the database
// guard, byte arrays in both directions, the rollback of failed writes, and
// the settings text kept byte for byte.
#include <gtest/gtest.h>


#include "commands.h"
#include "db.h"
#include "document_schema.h"
#include "documents.h"
#include "json.h"
#include "settings.h"
#include "store_fixture.h"
#include "support.h"

using store_fixture::exec;
using store_fixture::scalar;
using testing_support::TempDir;

namespace {

// Each test PDF starts with "%PDF". kPdfB adds a control byte and a high byte, and kPdfC is the
// shortest value the PDF check accepts.
const std::string kPdfA = "%PDF-1.7 first";
const std::string kPdfB = "%PDF-1.7 second\n\x01\xff";
const std::string kPdfC = "%PDF";

// The JSON array of numbers for `bytes`, written independently of the core.
std::string arr(std::string_view bytes) {
  // Example: "%P" gives "[37,80]". Each byte is printed as 0 to 255 through unsigned char, and the
  // trailing comma is dropped.
  std::string out = "[";
  for (unsigned char b : bytes) out += std::to_string(b) + ",";
  // pop_back runs only when a number was written, so empty input stays "[]".
  if (out.size() > 1) out.pop_back();
  return out + "]";
}

// `text` as a JSON string, as the command table answers a text.
std::string str(std::string_view text) {
  std::string out;
  // The core's own writer is used, so expected answers match its escaping exactly.
  json::write_string(out, text);
  return out;
}

// A database file with two reservations (ids 1 and 2) behind a desktop handle.
// The file is made once and copied for each fixture (full synchronous writes
// make every new file slow).
struct Fixture {
  TempDir dir;
  std::unique_ptr<Database> db;
  Fixture() {
    // Function-local statics are initialised once, so the original file is built and migrated on
    // the first construction only, and every later fixture reuses it.
    static TempDir made;
    static const std::string original = [] {
      const std::string path = made.file("original.sqlite");
      auto c = db::open(path);
      EXPECT_TRUE(c.ok());
      exec(*c,
           "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Sea',4,2,'blue');"
           "INSERT INTO bookings(id,apartment_id,guest,arrival,departure,adults,children,total_cents,"
           "deposit_cents) VALUES(1,1,'Ana','2026-07-01','2026-07-05',2,0,40000,12000),"
           "(2,1,'Ben','2026-08-01','2026-08-03',1,0,20000,0)");
      return path;
    }();
    // Each fixture works on its own copy, so no step sees another fixture's writes.
    std::filesystem::copy_file(original, dir.file("tidewell.sqlite"));
    auto c = db::open(dir.file("tidewell.sqlite"));
    EXPECT_TRUE(c.ok());
    // The Database handle owns the connection opened on the copy and is given the file's path as
    // well.
    db = std::make_unique<Database>(dir.file("tidewell.sqlite"), std::move(c).value());
  }
  // Goes through commands::handle with raw JSON argument text, so argument decoding and error
  // formatting are tested along with the store.
  commands::Answer call(std::string_view name, const std::string& args) { return commands::handle(*db, name, args); }
  int64_t count(const std::string& query) {
    // A failed query becomes fail() carrying SQLite's message.
    return *db->with([&](sql::Connection& c) -> Result<int64_t> {
      auto r = c.query_int64(query);
      if (!r) return fail(r.error().message);
      return *r;
    });
  }
  // The rows of both document tables, every value quoted; "-" for a table
  // that does not exist.
  std::string tables() {
    // quote() keeps NULL, text and blob values distinguishable in the dump. `kind` is appended
    // unquoted.
    return *db->with([](sql::Connection& c) -> Result<std::string> {
      std::string out;
      for (const char* q : {"SELECT quote(id)||quote(booking_id)||kind||quote(snapshot)||quote(bytes) "
                            "FROM issued_documents ORDER BY id",
                            "SELECT quote(id)||quote(document_id)||quote(snapshot)||quote(bytes)||archived_at "
                            "FROM voucher_revisions ORDER BY id"}) {
        auto st = c.prepare(q);
        // When voucher_revisions does not exist yet, prepare fails and the table is written as
        // "-". A comparison of dumps therefore also catches the table being created.
        if (!st) {
          out += "-\n";
          continue;
        }
        while (*st->step()) out += *st->text_at(0) + "\n";
        // "|" closes each table's rows, so rows cannot run from one table into the other.
        out += "|\n";
      }
      return out;
    });
  }
};

std::string prepare_args(int64_t booking, const char* kind, std::string_view snapshot) {
  // The snapshot travels as a JSON string whose contents are themselves JSON text.
  return R"({"bookingId":)" + std::to_string(booking) + R"(,"kind":")" + kind + R"(","snapshot":)" + str(snapshot) +
         "}";
}
std::string complete_args(int64_t id, std::string_view bytes) {
  return R"({"id":)" + std::to_string(id) + R"(,"bytes":)" + arr(bytes) + "}";
}
std::string voucher_args(int64_t id, std::string_view snapshot, std::string_view bytes) {
  return R"({"id":)" + std::to_string(id) + R"(,"snapshot":)" + str(snapshot) + R"(,"bytes":)" + arr(bytes) + "}";
}
// The answer of document_prepare: a JSON string holding the row's JSON text.
std::string prepared(const char* bytes_json, int64_t id, std::string_view snapshot) {
  // Example: prepared("null", 1, "{}") is the JSON string of
  // {"bytes":null,"id":1,"snapshot":"{}"}, with keys in that order and the snapshot encoded once
  // more inside.
  return str(std::string(R"({"bytes":)") + bytes_json + R"(,"id":)" + std::to_string(id) + R"(,"snapshot":)" +
             str(snapshot) + "}");
}

}  // namespace

TEST(DocumentStore, StatesOfInvoicesAndVouchers) {
  struct Step {
    const char* what;
    const char* command;
    std::string args;
    bool ok;
    std::string answer;
    int64_t revisions;  // rows of voucher_revisions afterwards; -1: no such table
  };
  const std::string pdf_a = arr(kPdfA), pdf_b = arr(kPdfB), pdf_c = arr(kPdfC);
  // The steps run in order on one fixture, and each expects the state the earlier steps left. The
  // revisions table appears only at the first voucher completion, with zero rows. Each later
  // completion archives the previous version, and failed steps must leave both tables as they
  // were.
  const Step steps[] = {
      {"invoice prepared", "document_prepare", prepare_args(1, "invoice", R"({"n":1})"), true,
       prepared("null", 1, R"({"n":1})"), -1},
      {"prepared again: same id, first snapshot", "document_prepare", prepare_args(1, "invoice", R"({"n":2})"), true,
       prepared("null", 1, R"({"n":1})"), -1},
      {"invoice completed", "document_complete", complete_args(1, kPdfA), true, pdf_a, -1},
      {"first PDF is final", "document_complete", complete_args(1, kPdfB), true, pdf_a, -1},
      {"prepared after completion", "document_prepare", prepare_args(1, "invoice", "[]"), true,
       prepared(pdf_a.c_str(), 1, R"({"n":1})"), -1},
      {"invoice not re-issued", "voucher_complete", voucher_args(1, "{}", kPdfB), false,
       "Issued invoices cannot be replaced.", -1},
      {"voucher prepared", "document_prepare", prepare_args(1, "voucher", R"({"v":1})"), true,
       prepared("null", 2, R"({"v":1})"), -1},
      {"voucher completed once: no revision", "voucher_complete", voucher_args(2, R"({"v":1})", kPdfA), true, pdf_a,
       0},
      {"twice: one revision", "voucher_complete", voucher_args(2, R"({"v":2})", kPdfB), true, pdf_b, 1},
      {"three times: two", "voucher_complete", voucher_args(2, R"({"v":3})", kPdfC), true, pdf_c, 2},
      {"voucher prepared after re-issues", "document_prepare", prepare_args(1, "voucher", "{}"), true,
       prepared(pdf_c.c_str(), 2, R"({"v":3})"), 2},
      {"no such reservation", "document_prepare", prepare_args(99, "voucher", "{}"), false,
       "FOREIGN KEY constraint failed", 2},
      {"kind spelled otherwise", "document_prepare", prepare_args(1, "Voucher", "{}"), false,
       "Invalid document kind", 2},
      {"complete: no such document", "document_complete", complete_args(42, kPdfA), false,
       "Query returned no rows", 2},
      {"re-issue: no such document", "voucher_complete", voucher_args(42, "{}", kPdfA), false,
       "Query returned no rows", 2},
      // Only a new row takes an id: the numbers have no gaps.
      {"the next document takes the next number", "document_prepare", prepare_args(2, "invoice", "{}"), true,
       prepared("null", 3, "{}"), 2},
  };
  // A single fixture carries the state across all the steps.
  Fixture f;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // Taken before every step, so a refused step can be compared against it.
    const std::string before = f.tables();
    auto a = f.call(s.command, s.args);
    EXPECT_EQ(a.ok, s.ok);
    EXPECT_EQ(a.text, s.answer);
    if (!s.ok) {
      EXPECT_EQ(f.tables(), before);
    }
    // Until a voucher is completed the revision table must not exist at all.
    if (s.revisions < 0) {
      EXPECT_EQ(f.count("SELECT count(*) FROM sqlite_master WHERE name='voucher_revisions'"), 0);
    } else {
      EXPECT_EQ(f.count("SELECT count(*) FROM voucher_revisions"), s.revisions);
    }
  }
  // The history holds the earlier versions in order, the current one stays
  // in place.
  EXPECT_EQ(f.count("SELECT count(*) FROM voucher_revisions WHERE id=1 AND document_id=2 AND snapshot='{\"v\":1}' "
                    "AND bytes=CAST('" + kPdfA + "' AS BLOB)"),
            1);
  // kPdfB's control and high bytes are awkward in a SQL literal, so revision 2 is checked by type
  // and byte length instead.
  EXPECT_EQ(f.count("SELECT count(*) FROM voucher_revisions WHERE id=2 AND document_id=2 AND snapshot='{\"v\":2}' "
                    "AND typeof(bytes)='blob' AND length(bytes)=" + std::to_string(kPdfB.size())),
            1);
  // Stored PDFs are blobs, or NULL before completion; never text.
  EXPECT_EQ(f.count("SELECT count(*) FROM issued_documents WHERE typeof(bytes) NOT IN ('blob','null')"), 0);
  // sqlite_sequence at 3 means only three ids were ever handed out, despite the refused prepares.
  EXPECT_EQ(f.count("SELECT seq FROM sqlite_sequence WHERE name='issued_documents'"), 3);
}

TEST(DocumentStore, RepeatedPreparesUseUpNoDocumentNumbers) {
  Fixture f;
  // The first prepare fixes both the id and the snapshot that later prepares return.
  ASSERT_EQ(f.call("document_prepare", prepare_args(1, "invoice", "{}")).text, prepared("null", 1, "{}"));
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.call("document_prepare", prepare_args(1, "invoice", R"({"again":true})")).text,
              prepared("null", 1, "{}"));
    // A refused reservation takes no number either.
    EXPECT_EQ(f.call("document_prepare", prepare_args(99, "invoice", "{}")).text, "FOREIGN KEY constraint failed");
  }
  EXPECT_EQ(f.call("document_prepare", prepare_args(2, "voucher", "{}")).text, prepared("null", 2, "{}"));
  // After ten repeats and ten refusals the counter is 2: one id per document actually created.
  EXPECT_EQ(f.count("SELECT seq FROM sqlite_sequence WHERE name='issued_documents'"), 2);
}

TEST(DocumentStore, ReissuingAnInvoiceLeavesBothTablesByteIdentical) {
  Fixture f;
  // The setup leaves invoice 1 completed, and voucher 2 completed twice, which gives one revision
  // row.
  ASSERT_TRUE(f.call("document_prepare", prepare_args(1, "invoice", "{}")).ok);
  ASSERT_TRUE(f.call("document_complete", complete_args(1, kPdfA)).ok);
  ASSERT_TRUE(f.call("document_prepare", prepare_args(1, "voucher", "{}")).ok);
  ASSERT_TRUE(f.call("voucher_complete", voucher_args(2, "{}", kPdfA)).ok);
  ASSERT_TRUE(f.call("voucher_complete", voucher_args(2, "{}", kPdfB)).ok);
  const std::string before = f.tables();
  auto a = f.call("voucher_complete", voucher_args(1, R"({"new":true})", kPdfC));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Issued invoices cannot be replaced.");
  EXPECT_EQ(f.tables(), before);
  // A stored PDF comes back unchanged, whatever is offered in its place.
  EXPECT_EQ(f.call("document_complete", complete_args(1, kPdfB)).text, arr(kPdfA));
  EXPECT_EQ(f.tables(), before);
}

TEST(DocumentStore, InvoiceRefusalCreatesNoRevisionTable) {
  Fixture f;
  ASSERT_TRUE(f.call("document_prepare", prepare_args(1, "invoice", "{}")).ok);
  // The invoice refusal must not leave a voucher_revisions table behind.
  EXPECT_EQ(f.call("voucher_complete", voucher_args(1, "{}", kPdfA)).text, "Issued invoices cannot be replaced.");
  EXPECT_EQ(f.count("SELECT count(*) FROM sqlite_master WHERE name='voucher_revisions'"), 0);
}

// Failures after some statements of a transaction ran: nothing of them stays.
TEST(DocumentStore, FailedWritesAreRolledBackWhole) {
  auto c = store_fixture::fresh();
  exec(c,
       "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Sea',4,2,'blue');"
       "INSERT INTO bookings(id,apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents)"
       " VALUES(1,1,'Ana','2026-07-01','2026-07-05',2,0,40000,12000)");
  ASSERT_TRUE(documents::document_prepare(c, 1, "voucher", "{}").ok());
  // The trigger aborts any update of issued_documents, so voucher_complete fails at its final
  // write.
  const char* kRefuseUpdate =
      "CREATE TRIGGER no_update BEFORE UPDATE ON issued_documents BEGIN SELECT RAISE(ABORT,'refused'); END";

  // The first completion fails at its last write: the revision table it
  // created goes with it.
  exec(c, kRefuseUpdate);
  std::string before = store_fixture::dump(c);
  auto r = documents::voucher_complete(c, 1, R"({"v":1})", kPdfA);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "refused");
  // autocommit() true means no transaction was left open by the failure.
  EXPECT_TRUE(c.autocommit());
  EXPECT_EQ(store_fixture::dump(c), before);
  // The revisions table created by this call is gone too, so its creation ran inside the failed
  // transaction.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name='voucher_revisions'"), 0);

  // A re-issue fails after the old version was archived: the archive row goes.
  exec(c, "DROP TRIGGER no_update");
  ASSERT_TRUE(documents::voucher_complete(c, 1, R"({"v":1})", kPdfA).ok());
  // Two successful completions leave one archived version.
  ASSERT_TRUE(documents::voucher_complete(c, 1, R"({"v":2})", kPdfB).ok());
  exec(c, kRefuseUpdate);
  before = store_fixture::dump(c);
  r = documents::voucher_complete(c, 1, R"({"v":3})", kPdfC);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "refused");
  EXPECT_TRUE(c.autocommit());
  EXPECT_EQ(store_fixture::dump(c), before);
  // The third call archived the second version before failing; the count still at 1 shows the
  // archive row was rolled back.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM voucher_revisions"), 1);

  // Preparing fails on reading the row it inserted: the row goes too, the
  // table made before the transaction stays.
  exec(c, "DROP TRIGGER no_update");
  // After an insert this trigger turns bytes into text, so prepare's strict blob read of the new
  // row fails.
  exec(c, "CREATE TRIGGER bad_bytes AFTER INSERT ON issued_documents "
          "BEGIN UPDATE issued_documents SET bytes='text' WHERE id=NEW.id; END");
  auto p = documents::document_prepare(c, 1, "invoice", "{}");
  ASSERT_FALSE(p.ok());
  // The error names index 2 of prepare's read of the row, which is the bytes column.
  EXPECT_EQ(p.error(), "Invalid column type Text at index: 2, name: bytes (expected Blob)");
  EXPECT_TRUE(c.autocommit());
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM issued_documents WHERE kind='invoice'"), 0);
}

TEST(DocumentStore, AFileLockedByAnotherWriterAnswersBusyAndChangesNothing) {
  TempDir dir;
  const std::string path = dir.file("t.sqlite");
  auto c = db::open(path);
  ASSERT_TRUE(c.ok());
  exec(*c,
       "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Sea',4,2,'blue');"
       "INSERT INTO bookings(id,apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents)"
       " VALUES(1,1,'Ana','2026-07-01','2026-07-05',2,0,40000,12000)");
  ASSERT_TRUE(documents::document_prepare(*c, 1, "voucher", "{}").ok());
  ASSERT_TRUE(documents::voucher_complete(*c, 1, "{}", kPdfA).ok());
  // Waits up to 50 ms for the other writer, so the lock failures below come after a short wait
  // rather than immediately.
  ASSERT_TRUE(c->busy_timeout(50).ok());
  auto other = db::open(path);
  ASSERT_TRUE(other.ok());
  // BEGIN IMMEDIATE takes the write lock on the second connection and holds it until the ROLLBACK
  // below.
  exec(*other, "BEGIN IMMEDIATE");
  auto r = documents::voucher_complete(*c, 1, "{}", kPdfB);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "database is locked");
  auto p = documents::document_prepare(*c, 1, "invoice", "{}");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "database is locked");
  EXPECT_TRUE(c->autocommit());
  exec(*other, "ROLLBACK");
  // One document and no revisions: the earlier first completion archived nothing, and the blocked
  // re-issue added nothing.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM issued_documents"), 1);
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM voucher_revisions"), 0);
}

// Every message of the three document commands and the settings commands,
// with the database available and unavailable: which check answers first.
TEST(DocumentCommands, MessagesInTheirOrder) {
  // The text a handle without a connection gives, built by open_error_text from SQLite's open
  // error.
  const std::string open_error = open_error_text("unable to open database file");
  const std::string not_json = "EOF while parsing a value at line 1 column 0";
  struct Case {
    const char* command;
    std::string args;
    std::string available;    // the answer on the fixture's database (prepared invoice 1)
    std::string unavailable;  // the answer without a connection
  };
  const Case cases[] = {
      // document_prepare: kind, then snapshot, before the lock; then the guard.
      {"document_prepare", prepare_args(1, "Voucher", ""), "Invalid document kind", "Invalid document kind"},
      {"document_prepare", prepare_args(1, "invoice ", "{}"), "Invalid document kind", "Invalid document kind"},
      {"document_prepare", prepare_args(1, "voucher", ""), not_json, not_json},
      {"document_prepare", prepare_args(1, "voucher", "{} x"), "trailing characters at line 1 column 4",
       "trailing characters at line 1 column 4"},
      {"document_prepare", prepare_args(7, "voucher", "{}"), "FOREIGN KEY constraint failed", open_error},
      // document_complete: the PDF before the lock.
      {"document_complete", complete_args(1, "%PD"), "Invalid PDF", "Invalid PDF"},
      {"document_complete", complete_args(1, ""), "Invalid PDF", "Invalid PDF"},
      {"document_complete", complete_args(1, "%pdf-1.7"), "Invalid PDF", "Invalid PDF"},
      {"document_complete", complete_args(9, "%PDF"), "Query returned no rows", open_error},
      // voucher_complete: the guard first, then PDF, snapshot, row, kind.
      {"voucher_complete", voucher_args(1, "", "%PD"), "Invalid PDF", open_error},
      {"voucher_complete", voucher_args(1, "", "%PDF"), not_json, open_error},
      {"voucher_complete", voucher_args(9, "{}", "%PDF"), "Query returned no rows", open_error},
      {"voucher_complete", voucher_args(1, "{}", "%PDF"), "Issued invoices cannot be replaced.", open_error},
      // Settings: the JSON test before the lock.
      {"template_save", R"({"value":""})", not_json, not_json},
      {"template_save", R"({"value":"{\"a\":1"})", "EOF while parsing an object at line 1 column 6",
       "EOF while parsing an object at line 1 column 6"},
      {"template_load", "{}", str("{}"), open_error},
  };
  // A handle built from a path and an error instead of a connection. Commands that reach the
  // database guard answer that error.
  Database without(std::string("/x/tidewell.sqlite"), std::optional<std::string>(open_error));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    Fixture f;
    // Each case starts from a fresh fixture holding prepared invoice 1, so voucher_complete on id
    // 1 reaches the invoice refusal.
    ASSERT_TRUE(f.call("document_prepare", prepare_args(1, "invoice", "{}")).ok);
    const std::string before = f.tables();
    auto a = f.call(c.command, c.args);
    EXPECT_EQ(a.text, c.available);
    if (!a.ok) {
      EXPECT_EQ(f.tables(), before);
    }
    // When a case gives the same text here as on the fixture, that check ran before the database
    // guard; open_error shows the guard answered first.
    auto u = commands::handle(without, c.command, c.args);
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.text, c.unavailable);
  }
}

TEST(DocumentCommands, ByteArraysAreRefusedBeforeAnyBody) {
  struct Case {
    std::string bytes;
    std::string message;  // after "invalid args `bytes` for command `document_complete`: "
  };
  const Case cases[] = {
      {"[37,80,68,70,256]", "invalid value: integer `256`, expected u8"},
      {"[37,80,68,70,-1]", "invalid value: integer `-1`, expected u8"},
      {"[37,80,68,70.0]", "invalid type: floating point `70.0`, expected u8"},
      {"[37,80,68,\"F\"]", "invalid type: string \"F\", expected u8"},
      {"[37,80,68,null]", "invalid type: null, expected u8"},
      {"[37,80,68,18446744073709551615]", "invalid value: integer `18446744073709551615`, expected u8"},
      {"\"%PDF\"", "invalid type: string \"%PDF\", expected a sequence"},
      {"{}", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Fixture f;
    ASSERT_TRUE(f.call("document_prepare", prepare_args(1, "invoice", "{}")).ok);
    const std::string before = f.tables();
    // Each malformed array must be refused during argument decoding, with the key and command
    // named in the message.
    auto a = f.call("document_complete", R"({"id":1,"bytes":)" + c.bytes + "}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "invalid args `bytes` for command `document_complete`: " + c.message);
    // voucher_complete must refuse the same arrays with the same wording.
    auto v = f.call("voucher_complete", R"({"id":1,"snapshot":"{}","bytes":)" + c.bytes + "}");
    EXPECT_EQ(v.text, "invalid args `bytes` for command `voucher_complete`: " + c.message);
    EXPECT_EQ(f.tables(), before);
  }
  Fixture f;
  // Although bytes [256] is also invalid, `id` is reported, so `id` is decoded before `bytes`.
  EXPECT_EQ(f.call("voucher_complete", R"({"id":"1","bytes":[256]})").text,
            "invalid args `id` for command `voucher_complete`: invalid type: string \"1\", expected i64");
  // With `id` valid, the missing `snapshot` is reported before the invalid `bytes`.
  EXPECT_EQ(f.call("voucher_complete", R"({"id":1,"bytes":[256]})").text,
            "invalid args `snapshot` for command `voucher_complete`: command voucher_complete missing required key "
            "snapshot");
  // Argument decoding fails on the missing snapshot before the kind "x" is ever checked.
  EXPECT_EQ(f.call("document_prepare", R"({"bookingId":1,"kind":"x"})").text,
            "invalid args `snapshot` for command `document_prepare`: command document_prepare missing required key "
            "snapshot");
}

TEST(DocumentCommands, EveryByteTravelsBothWays) {
  Fixture f;
  std::string all = "%PDF";
  // Every value from 0 to 255 follows the "%PDF" prefix, so the prefix check passes and each byte
  // is carried.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  ASSERT_TRUE(f.call("document_prepare", prepare_args(1, "voucher", "{}")).ok);
  auto a = f.call("voucher_complete", voucher_args(1, "{}", all));
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, arr(all));
  // The same bytes must come back from document_prepare after being stored.
  EXPECT_EQ(f.call("document_prepare", prepare_args(1, "voucher", "{}")).text, prepared(arr(all).c_str(), 1, "{}"));

  std::string out = "x";
  // write_bytes appends to `out` (the leading "x" stays), writing each byte in decimal; empty
  // input gives "[]".
  json::write_bytes(out, std::string("\x00\x09\x0a\x63\x64\xff", 6));
  json::write_bytes(out, "");
  EXPECT_EQ(out, "x[0,9,10,99,100,255][]");
}

TEST(DocumentSettings, LoadAndSave) {
  struct Case {
    const char* what;
    const char* arrange;  // SQL run before the calls; null: none
    const char* save;     // the text sent to template_save first; null: no save
    std::string save_answer;
    std::string load_answer;  // the text template_load answers afterwards
  };
  // Load creates a missing table and answers "{}", but save does not create it. A stored value
  // that is not text also loads as "{}". A successful save answers JSON null and stores the text
  // exactly as sent, and text that is not JSON is refused with the stored row unchanged.
  const Case cases[] = {
      {"no table yet: load creates it", nullptr, nullptr, "", "{}"},
      {"no table yet: save first", nullptr, R"({"Owner name":"Ana"})", "no such table: document_settings", "{}"},
      {"stored value is not text", "CREATE TABLE document_settings(id INTEGER PRIMARY KEY CHECK(id=1), value);"
                                   "INSERT INTO document_settings VALUES(1, x'7b7d')", nullptr, "", "{}"},
      {"stored integer", "CREATE TABLE document_settings(id INTEGER PRIMARY KEY CHECK(id=1), value);"
                         "INSERT INTO document_settings VALUES(1, 5)", nullptr, "", "{}"},
      {"a list of numbers", documents::kCreateDocumentSettings, "[1, 2,3]", "null", "[1, 2,3]"},
      {"spacing and key order kept", documents::kCreateDocumentSettings,
       "{ \"Phone\" : \"1\",\n  \"Business name\":\"Sea\u00e9\" }", "null",
       "{ \"Phone\" : \"1\",\n  \"Business name\":\"Sea\u00e9\" }"},
      {"not JSON: stored text unchanged",
       "CREATE TABLE IF NOT EXISTS document_settings(id INTEGER PRIMARY KEY CHECK(id=1), value TEXT NOT NULL);"
       "INSERT INTO document_settings VALUES(1,'{\"IBAN\":\"HR1\"}')",
       "", "EOF while parsing a value at line 1 column 0", R"({"IBAN":"HR1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    if (c.arrange) {
      // The arranging SQL runs on the fixture's own connection through the handle.
      ASSERT_TRUE(f.db->with([&](sql::Connection& conn) -> Status {
                       if (auto r = conn.exec(c.arrange); !r) return fail(r.error().message);
                       return {};
                     }).ok());
    }
    if (c.save) {
      auto s = f.call("template_save", "{\"value\":" + str(c.save) + "}");
      EXPECT_EQ(s.text, c.save_answer);
    }
    auto l = f.call("template_load", "{}");
    ASSERT_TRUE(l.ok);
    // template_load answers the stored text as a JSON string.
    EXPECT_EQ(l.text, str(c.load_answer));
  }

  // A query that fails is a failure, not "no settings": answering "{}"
  // would let the screen save its empty form over the stored settings.
  {
    Fixture f;
    ASSERT_TRUE(f.db->with([](sql::Connection& c) -> Status {
                      if (auto r = c.exec("CREATE TABLE document_settings(id INTEGER PRIMARY KEY, v TEXT)"); !r)
                        return fail(r.error().message);
                      return {};
                    }).ok());
    auto l = f.call("template_load", "{}");
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.text, "no such column: value");
  }

  // After the first load a save replaces the one row.
  Fixture f;
  // The first load creates the table, so the saves below succeed.
  ASSERT_TRUE(f.call("template_load", "{}").ok);
  EXPECT_EQ(f.call("template_save", R"({"value":"{\"a\":1}"})").text, "null");
  EXPECT_EQ(f.call("template_save", R"({"value":"{\"a\":2}"})").text, "null");
  EXPECT_EQ(f.call("template_load", "{}").text, str(R"({"a":2})"));
  // Two saves leave a single row, the second having replaced the first.
  EXPECT_EQ(f.count("SELECT count(*) FROM document_settings"), 1);
}
