// The assistant's documents: the token, prepare_document and
// complete_document through the real executable, and export_document's file
// names, folders and the never-overwrite writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assistant_actions.h"
#include "base64.h"
#include "copy.h"
#include "db.h"
#include "document_actions.h"
#include "document_export.h"
#include "json.h"
#include "records.h"
#include "request_helpers.h"
#include "rules.h"
#include "sqlite.h"
#include "store_fixture.h"
#include "support.h"

extern char** environ;

namespace {

using json::Value;
using testing_support::TempDir;
namespace fs = std::filesystem;

// The stale-data refusal, compared word for word because the tests check error texts exactly.
constexpr const char* kStale = "Data changed or expected record missing. Read it again before retrying.";

// Yields "(ok)" for an answer with no error key, so a success shows up as a plain mismatch in
// EXPECT_EQ rather than as a failed lookup.
std::string error_of(const Value& a) { return a.contains("error") ? a["error"].get<std::string>() : "(ok)"; }

// Apartment 1 "Sea view"; reservations 1 Ana (deposit 3000), 2 Ben (no
// deposit), 3 Dora (cancelled); document settings with both owner fields.
struct Notebook : testing_support::NotebookFile {
  // Counts the requests that receive a requestId, starting at 1; export_document requests get none
  // and leave it unchanged.
  int request = 0;

  Notebook() {
    auto c = opened();
    store_fixture::exec(c, R"sql(
      INSERT INTO apartments(id,name,adults,children,color,archived) VALUES(1,'Sea view',4,2,'sage',0);
      INSERT INTO document_settings(id,value) VALUES(1,'{"Property address":"Obala 1","Owner name":"Iva"}');)sql");
    // The only reservation with a deposit: a voucher for id 1 is refused without
    // details.advanceDueDate, while an invoice for it needs no details.
    add(c, "Ana", "2026-06-01", "2026-06-05", 3000, false);
    add(c, "Ben", "2026-07-01", "2026-07-04", 0, false);
    // Cancelled, so prepare_document for id 3 ends in kCancelledNoDocs.
    add(c, "Dora", "2026-08-01", "2026-08-03", 0, true);
  }
  // ASSERT_TRUE inside this void helper returns only from add, so a failed save does not stop the
  // constructor from adding the next reservation.
  static void add(sql::Connection& c, const std::string& guest, const std::string& arrival,
                  const std::string& departure, int64_t deposit, bool cancelled) {
    Booking b = testing_support::booking(1, guest, arrival, departure);
    // The address export_document later reports as "email"; the export tests check that it comes
    // from the stored document, not from the current reservation.
    b.email = guest + "@example.com";
    b.total_cents = 10000;
    b.deposit_cents = deposit;
    b.cancelled = cancelled;
    ASSERT_TRUE(db::save_booking(c, b).ok());
  }
  // One request through `tidewell --assistant`; HOME is `home` when given.
  Value ask(Value r, const std::string& home = "") {
    // Every action except export_document gets a fresh "request-N" id, so no two asked requests
    // share one.
    if (r["action"] != "export_document") r["requestId"] = "request-" + std::to_string(++request);
    // Sends the request as JSON text through the assistant entry and returns the parsed answer;
    // HOME is set only when `home` is not empty.
    return testing_support::ask_assistant(dir, path, json::dump(r), home).value;
  }
  // The reservation as get_booking answers it now. Passing it as `expected` makes prepare_document
  // refuse once the row has changed since.
  Value booking(int64_t id) { return ask({{"action", "get_booking"}, {"id", id}})["data"]; }
  // Fetches `expected` just before asking, so it matches the row unless the row changes in
  // between. The details key is sent only when details is not null.
  Value prepare(int64_t id, const std::string& kind, Value details = nullptr, const std::string& date = "2026-05-03") {
    Value r = {{"action", "prepare_document"}, {"id", id}, {"kind", kind}, {"expected", booking(id)},
               {"issueDate", date}};
    if (!details.is_null()) r["details"] = details;
    return ask(r);
  }
  // A null pointer leaves renderSnapshot out, while a pointer to a null Value sends an explicit
  // null, which complete_document refuses as stale.
  Value complete(const Value& view, const std::string& pdf, const Value* render = nullptr) {
    Value r = {{"action", "complete_document"}, {"id", view["id"]}, {"token", view["token"]},
               {"pdfBase64", base64::encode(pdf)}};
    if (render) r["renderSnapshot"] = *render;
    return ask(r);
  }
};

// Pins the digest for the same snapshot text with and without the second argument; any change to
// how tokens are derived changes these strings.
TEST(AssistantDocuments, TokenGoldens) {
  EXPECT_EQ(assistant_actions::document_token("{}", std::nullopt),
            "745f372719c82e77a1082d39096a3e48b24e1696f4d4a717faa0a8ad09bec9b8");
  EXPECT_EQ(assistant_actions::document_token("{}", std::string("%P")),
            "a0b9257cd967e11d5557e747c5bc344e77516eb821b84b3770e75e68e3aa5779");
}

// pdf_ok needs the five-byte "%PDF-" header and at most 10,000,000 bytes in all: 5 + 9,999,995 is
// exactly the bound, and one more byte is refused.
TEST(AssistantDocuments, PdfBoundaries) {
  using assistant_actions::pdf_ok;
  EXPECT_TRUE(pdf_ok("%PDF-"));
  EXPECT_FALSE(pdf_ok("%PDFx"));
  EXPECT_FALSE(pdf_ok("%PDF"));
  std::string big = "%PDF-" + std::string(10'000'000 - 5, 'x');
  EXPECT_TRUE(pdf_ok(big));
  big += 'x';
  EXPECT_FALSE(pdf_ok(big));

  // Through the process: the refusals leave the document as it was.
  Notebook nb;
  Value v = nb.prepare(2, "invoice")["data"];
  // A dump of the whole notebook, so the three refusals can be shown to change nothing.
  const std::string before = nb.dump();
  auto refuse = [&](const std::string& b64) {
    return error_of(nb.ask({{"action", "complete_document"}, {"id", v["id"]}, {"token", v["token"]},
                            {"pdfBase64", b64}}));
  };
  EXPECT_EQ(refuse(base64::encode("%PDFx")), assistant_actions::kInvalidPdf);
  EXPECT_EQ(refuse(base64::encode(big)), assistant_actions::kInvalidPdf);
  // Seven bytes leave one byte past a multiple of three, so the encoding ends in two '='.
  // Stripping them gives unpadded text, and the action must pass on the decoder's own error for
  // it.
  std::string unpadded = base64::encode("%PDF-12");
  ASSERT_EQ(unpadded.back(), '=');
  while (unpadded.back() == '=') unpadded.pop_back();
  EXPECT_EQ(refuse(unpadded), base64::decode(unpadded).error());
  EXPECT_EQ(nb.dump(), before);
  // The bare header is the smallest PDF accepted, and it completes the document the refusals left
  // untouched.
  Value done = nb.complete(v, "%PDF-");
  EXPECT_EQ(done["data"]["hasPdf"], true) << done;
}

TEST(AssistantDocuments, PrepareStoresSortedSnapshotAndSecondPrepareAnswersTheFirst) {
  Notebook nb;
  Value first = nb.prepare(2, "voucher");
  ASSERT_EQ(first["ok"], true) << first;
  const Value& v = first["data"];
  EXPECT_EQ(v["hasPdf"], false);
  EXPECT_EQ(v["kind"], "voucher");
  EXPECT_EQ(v["snapshot"]["details"], Value::object());
  // Read straight from the table, so the stored bytes themselves are compared, not a reparsed
  // value.
  std::string stored;
  {
    auto c = nb.open();
    auto st = c.prepare("SELECT snapshot FROM issued_documents WHERE id=" + std::to_string(v["id"].get<int64_t>()));
    ASSERT_TRUE(st.ok() && st->row().ok());
    stored = std::string(st->raw_text_at(0));
  }
  EXPECT_EQ(stored, json::dump(v["snapshot"]));
  // Keys are stored sorted: "apartment" sorts before "booking", and the text begins with them.
  EXPECT_EQ(stored.rfind("{\"apartment\":\"Sea view\",\"booking\":{", 0), 0u) << stored;
  // Before any PDF, the token is the digest of the stored snapshot text with no second part.
  EXPECT_EQ(v["token"], assistant_actions::document_token(stored, std::nullopt));

  // Another date, a stale expected and a cancellation change nothing.
  nb.exec("UPDATE bookings SET cancelled=1 WHERE id=2");
  Value again = nb.ask({{"action", "prepare_document"}, {"id", 2}, {"kind", "voucher"}, {"issueDate", "2027-01-01"}});
  EXPECT_EQ(again["data"], v) << again;
  // The second prepare answered the first document and added no row.
  EXPECT_EQ(nb.scalar("SELECT count(*) FROM issued_documents"), 1);

  // regenerate for a kind without a row prepares it as a new document.
  Value fresh = nb.ask({{"action", "prepare_document"}, {"id", 1}, {"kind", "voucher"}, {"regenerate", true},
                        {"expected", nb.booking(1)}, {"issueDate", "2026-05-04"},
                        {"details", {{"advanceDueDate", "2026-05-10"}}}});
  // No earlier PDF exists to render again, so the view carries no renderSnapshot.
  EXPECT_EQ(fresh["data"]["hasPdf"], false) << fresh;
  EXPECT_FALSE(fresh["data"].contains("renderSnapshot"));
  EXPECT_EQ(nb.scalar("SELECT count(*) FROM issued_documents"), 2);
}

// i % 9 + 1 runs through the issue days 1 to 9. Every repeat answers the first view, and
// sqlite_sequence, which keeps the largest AUTOINCREMENT id handed out, stays at 2 after the next
// document.
TEST(AssistantDocuments, RepeatedPreparesUseUpNoDocumentNumbers) {
  Notebook nb;
  Value first = nb.prepare(1, "invoice");
  ASSERT_EQ(first["data"]["id"], 1) << first;
  for (int i = 0; i < 10; ++i) {
    Value again = nb.prepare(1, "invoice", nullptr, "2026-05-0" + std::to_string(i % 9 + 1));
    EXPECT_EQ(again["data"], first["data"]) << i;
  }
  EXPECT_EQ(nb.prepare(2, "voucher")["data"]["id"], 2);
  EXPECT_EQ(nb.scalar("SELECT seq FROM sqlite_sequence WHERE name='issued_documents'"), 2);
}

// Each row adds one field to the one before it, so each message shows the check that comes next in
// order. A row with setup changes the settings, and the settings are restored afterwards.
TEST(AssistantDocuments, PrepareRefusalsInOrder) {
  Notebook nb;
  Value ben = nb.booking(2), ana = nb.booking(1);
  struct Row {
    Value request;
    std::string setup, message;
  } rows[] = {
      {{{"kind", "voucher"}}, "", "Missing id"},
      {{{"id", 2}}, "", "Missing kind"},
      {{{"id", 2}, {"kind", "Voucher"}}, "", "Invalid document kind"},
      {{{"id", 99}, {"kind", "voucher"}}, "", "Reservation not found"},
      {{{"id", 2}, {"kind", "voucher"}, {"expected", ana}}, "", kStale},
      {{{"id", 3}, {"kind", "voucher"}, {"expected", nb.booking(3)}}, "", assistant_actions::kCancelledNoDocs},
      {{{"id", 2}, {"kind", "voucher"}, {"expected", ben}}, "DELETE FROM document_settings",
       assistant_actions::kNoSettings},
      {{{"id", 2}, {"kind", "voucher"}, {"expected", ben}},
       R"(UPDATE document_settings SET value='{"Owner name":" \t ","Property address":""}')",
       "Complete Owner name in Document settings"},
      {{{"id", 2}, {"kind", "voucher"}, {"expected", ben}},
       R"(UPDATE document_settings SET value='{"Owner name":5,"Property address":"x"}')",
       "Complete Owner name in Document settings"},
      {{{"id", 2}, {"kind", "voucher"}, {"expected", ben}},
       R"(UPDATE document_settings SET value='{"Owner name":"Iva","Property address":"  "}')",
       "Complete Property address in Document settings"},
      {{{"id", 2}, {"kind", "voucher"}, {"expected", ben}}, "", "Missing issueDate"},
      {{{"id", 2}, {"kind", "voucher"}, {"expected", ben}, {"issueDate", "2026-5-3"}}, "", "Use YYYY-MM-DD"},
      {{{"id", 1}, {"kind", "voucher"}, {"expected", ana}, {"issueDate", "2026-05-03"}}, "",
       "Missing advanceDueDate"},
      {{{"id", 1}, {"kind", "voucher"}, {"expected", ana}, {"issueDate", "2026-05-03"},
        {"details", {{"advanceDueDate", "2026-5-10"}}}},
       "", "Use YYYY-MM-DD"},
  };
  const std::string settings = R"(UPDATE document_settings SET value='{"Property address":"Obala 1","Owner name":"Iva"}')";
  for (auto& row : rows) {
    if (!row.setup.empty()) nb.exec(row.setup);
    Value r = row.request;
    r["action"] = "prepare_document";
    EXPECT_EQ(error_of(nb.ask(r)), row.message) << r;
    if (!row.setup.empty()) {
      // Brings the settings row back when the setup deleted it, so the following UPDATE has a row
      // to fill.
      nb.exec("INSERT OR IGNORE INTO document_settings(id,value) VALUES(1,'{}')");
      nb.exec(settings);
    }
  }
  // No refused prepare left a document row behind.
  EXPECT_EQ(nb.scalar("SELECT count(*) FROM issued_documents"), 0);
  // A deposit with a canonical due date, and an invoice that needs none.
  EXPECT_EQ(nb.prepare(1, "voucher", {{"advanceDueDate", "2026-05-10"}})["ok"], true);
  EXPECT_EQ(nb.prepare(1, "invoice")["data"]["snapshot"]["details"], Value::object());
}

// Completing an invoice once replaces its token. The new token then meets kInvoiceImmutable, while
// the old one is simply stale.
TEST(AssistantDocuments, InvoiceIsFinalAndTokensGoStale) {
  Notebook nb;
  Value prepared = nb.prepare(2, "invoice", nullptr)["data"];
  Value done = nb.complete(prepared, "%PDF-1.7 one")["data"];
  EXPECT_EQ(done["hasPdf"], true);
  EXPECT_NE(done["token"], prepared["token"]);
  EXPECT_EQ(error_of(nb.complete(done, "%PDF-1.7 two")), assistant_actions::kInvoiceImmutable);
  EXPECT_EQ(error_of(nb.complete(prepared, "%PDF-1.7 two")), kStale);
  // regenerate on an invoice answers its view unchanged.
  Value r = {{"action", "prepare_document"}, {"id", 2}, {"kind", "invoice"}, {"regenerate", true}};
  // Without expected or issueDate, a regenerate on a finished invoice still answers its stored
  // view.
  EXPECT_EQ(nb.ask(r)["data"], done);
  Value render = done["snapshot"];
  EXPECT_EQ(error_of(nb.complete(done, "%PDF-", &render)), assistant_actions::kInvoiceImmutable);
}

TEST(AssistantDocuments, VoucherReRenderKeepsTheFirstIssueDate) {
  Notebook nb;
  Value v = nb.complete(nb.prepare(2, "voucher", nullptr, "2026-05-03")["data"], "%PDF-first")["data"];
  // The reservation changes; a re-render asked on a later date keeps the first one.
  nb.exec("UPDATE bookings SET guest='Ben Bo' WHERE id=2");
  const std::string before = nb.dump();
  Value r = {{"action", "prepare_document"}, {"id", 2}, {"kind", "voucher"}, {"regenerate", true},
             {"expected", nb.booking(2)}, {"issueDate", "2026-09-09"}};
  Value re = nb.ask(r)["data"];
  // The re-render carries the reservation as it is now, but keeps the issue date of the first
  // render.
  EXPECT_EQ(re["renderSnapshot"]["issueDate"], "2026-05-03") << re;
  EXPECT_EQ(re["renderSnapshot"]["booking"]["guest"], "Ben Bo");
  // The token is unchanged because preparing a re-render does not touch the stored document.
  EXPECT_EQ(re["token"], v["token"]);
  EXPECT_EQ(nb.scalar("SELECT count(*) FROM voucher_revisions"), 0);

  Value render = re["renderSnapshot"];
  Value null_render = nullptr;
  // An explicit null renderSnapshot does not match what was prepared, so it is refused as stale.
  EXPECT_EQ(error_of(nb.complete(re, "%PDF-second", &null_render)), kStale);
  Value other_date = render;
  other_date["issueDate"] = "2026-09-09";
  // A render that differs only in its issue date gets its own refusal, kPreserveIssueDate.
  EXPECT_EQ(error_of(nb.complete(re, "%PDF-second", &other_date)), assistant_actions::kPreserveIssueDate);
  Value other_booking = render;
  other_booking["booking"]["adults"] = 2;
  EXPECT_EQ(error_of(nb.complete(re, "%PDF-second", &other_booking)), kStale);

  // Only the exact render prepared is accepted. It becomes the snapshot, and the first PDF's bytes
  // move to voucher_revisions.
  Value second = nb.complete(re, "%PDF-second", &render)["data"];
  EXPECT_EQ(second["snapshot"], render);
  EXPECT_EQ(nb.scalar("SELECT count(*) FROM voucher_revisions WHERE bytes=CAST('%PDF-first' AS BLOB)"), 1);
  // A plain completion of a voucher with a PDF keeps the snapshot and archives again.
  Value third = nb.complete(second, "%PDF-third")["data"];
  EXPECT_EQ(third["snapshot"], render);
  EXPECT_EQ(nb.scalar("SELECT count(*) FROM voucher_revisions"), 2);
  // The token of a completion overtaken by another is refused.
  EXPECT_EQ(error_of(nb.complete(second, "%PDF-x")), kStale);
}

// ---- export_document ----

TEST(AssistantExport, SafeNames) {
  using assistant_actions::safe_name;
  // Spaces and '/' each become '-'. A name made only of signs, or an empty one, becomes "Guest".
  // Longer names are cut to 100 characters.
  EXPECT_EQ(safe_name("Sea view 7/B"), "Sea-view-7-B");
  EXPECT_EQ(safe_name("!! ?. /"), "Guest");
  EXPECT_EQ(safe_name(""), "Guest");
  EXPECT_EQ(safe_name(std::string(150, 'a')), std::string(100, 'a'));
  // Cutting at 100 keeps 99 'a' and '!'. The '!' turns into a dash, and the trailing dash is
  // dropped, which leaves 99 characters.
  EXPECT_EQ(safe_name(std::string(99, 'a') + "!bcd"), std::string(99, 'a'));
  EXPECT_EQ(safe_name("\u010cokolada ku\u0107a"), "\u010cokolada-ku\u0107a");
  // Leading dashes are dropped and each inner sign becomes one dash, so two spaces give "--".
  // Letters outside ASCII, the superscript and the fraction stay, and the trailing '!' goes.
  EXPECT_EQ(safe_name("--Ana  B..\u0436\u00b2\u00bd!"), "Ana--B--\u0436\u00b2\u00bd");
  EXPECT_EQ(safe_name("a\xff b"), "a--b");  // a byte that is no character is a sign
}

// A notebook with a completed voucher (Ben), a completed invoice (Ben) and a
// prepared voucher without PDF (Ana), exported with HOME in the test folder.
struct Exports : Notebook {
  // HOME lies inside the test folder, so default exports never reach the real desktop.
  std::string home = dir.file("home");
  Value voucher, invoice, bare;
  Exports() {
    fs::create_directories(home);
    voucher = complete(prepare(2, "voucher")["data"], "%PDF-voucher")["data"];
    invoice = complete(prepare(2, "invoice")["data"], "%PDF-invoice")["data"];
    bare = prepare(1, "voucher", {{"advanceDueDate", "2026-05-10"}})["data"];
  }
  // With a path, the file goes exactly there. Without one, it goes to the desktop data folder for
  // the arrival year.
  Value out(const Value& view, const Value* path = nullptr) {
    Value r = {{"action", "export_document"}, {"id", view["id"]}};
    if (path) r["path"] = *path;
    return ask(r, home);
  }
  std::string year_folder() const { return home + "/Desktop/TidewellData/2026"; }
};

TEST(AssistantExport, DefaultFolderNamesAndRepeats) {
  Exports ex;
  Value a = ex.out(ex.voucher);
  ASSERT_EQ(a["ok"], true) << a;
  // Answered paths are resolved, so the expectation goes through fs::canonical as well.
  const std::string vpath = fs::canonical(ex.year_folder()).string() + "/Ben-voucher-2026.pdf";
  EXPECT_EQ(a["data"]["path"], vpath);
  EXPECT_EQ(testing_support::read_file(vpath), "%PDF-voucher");
  EXPECT_EQ(a["data"]["sha256"], assistant_actions::hash("%PDF-voucher"));
  EXPECT_EQ(a["data"]["document"], ex.voucher);
  EXPECT_EQ(a["data"]["email"], "Ben@example.com");
  // Unlike the voucher, the invoice's name carries its document id.
  const std::string ipath = fs::canonical(ex.year_folder()).string() + "/Ben-invoice-2026-" +
                            std::to_string(ex.invoice["id"].get<int64_t>()) + "-2026.pdf";
  EXPECT_EQ(ex.out(ex.invoice)["data"]["path"], ipath);
  // Again: the same file, the same digest; the e-mail is the document's own.
  ex.exec("UPDATE bookings SET email='new@example.com' WHERE id=2");
  Value b = ex.out(ex.voucher);
  EXPECT_EQ(b["data"]["sha256"], a["data"]["sha256"]);
  EXPECT_EQ(b["data"]["email"], "Ben@example.com");
  // A re-issued voucher meets its earlier file; a new explicit path takes it.
  Value reissued = ex.complete(ex.voucher, "%PDF-voucher two")["data"];
  // The reissued voucher has other bytes than the file already at its default name, so that file
  // is refused rather than overwritten.
  EXPECT_EQ(error_of(ex.out(reissued)), assistant_actions::kDifferentFile);
  Value fresh = ex.dir.file("fresh.pdf");
  EXPECT_EQ(ex.out(reissued, &fresh)["ok"], true);
  EXPECT_EQ(testing_support::read_file(fresh.get<std::string>()), "%PDF-voucher two");
}

TEST(AssistantExport, RefusalsOfBothBranches) {
  Exports ex;
  // file("") ends in a separator, so names can be appended to d directly.
  const std::string d = ex.dir.file("");
  fs::create_symlink(d + "nowhere/x.pdf", d + "dangling.pdf");
  testing_support::write_file(d + "target.pdf", "%PDF-voucher");
  fs::create_symlink(d + "target.pdf", d + "linked.pdf");
  fs::create_directories(d + "folder");
  struct Row {
    Value view;
    Value path;
    std::string message;
  } rows[] = {
      {ex.voucher, "relative.pdf", "Use an absolute path"},
      {ex.voucher, nullptr, "Missing path"},
      {ex.voucher, d + "dangling.pdf", assistant_actions::kRefuseSymlink},
      {ex.voucher, d + "linked.pdf", assistant_actions::kRefuseSymlink},
      {ex.bare, d + "dangling.pdf", assistant_actions::kRefuseSymlink},
      {ex.bare, d + "bare.pdf", assistant_actions::kNoPdf},
      {ex.voucher, d + "folder", "Is a directory"},
      {ex.voucher, d + "no/such/folder/x.pdf", "No such file or directory"},
  };
  for (auto& row : rows) EXPECT_EQ(error_of(ex.out(row.view, &row.path)), row.message) << row.path;
  // An explicit path never creates the folders it names.
  EXPECT_FALSE(fs::exists(d + "no"));
  EXPECT_FALSE(fs::exists(d + "bare.pdf"));
  // An unknown id passes on the database's own message for a missing row.
  EXPECT_EQ(error_of(ex.ask({{"action", "export_document"}, {"id", 999}}, ex.home)), "Query returned no rows");

  // Default branch: the folders are made before the PDF is missed.
  EXPECT_EQ(error_of(ex.out(ex.bare)), assistant_actions::kNoPdfYet);
  EXPECT_TRUE(fs::is_directory(ex.year_folder()));
  // The default file name as a symbolic link.
  fs::create_symlink(d + "target.pdf", ex.year_folder() + "/Ben-voucher-2026.pdf");
  EXPECT_EQ(error_of(ex.out(ex.voucher)), assistant_actions::kRefuseSymlink);

  // Arrival years.
  ex.exec("UPDATE issued_documents SET snapshot=replace(snapshot,'\"arrival\":\"2026-07-01\"','\"arrival\":\"202\"')");
  EXPECT_EQ(error_of(ex.out(ex.invoice)), "Invalid arrival");
  ex.exec("UPDATE issued_documents SET snapshot=replace(snapshot,'\"arrival\":\"202\"','\"arrival\":\"20x5-01-01\"')");
  EXPECT_EQ(error_of(ex.out(ex.invoice)), "Invalid year");
}

TEST(AssistantExport, YearFolderLinkedOutOfTidewellData) {
  Exports ex;
  fs::create_directories(ex.home + "/Desktop/TidewellData");
  fs::create_directories(ex.dir.file("elsewhere"));
  fs::create_directory_symlink(ex.dir.file("elsewhere"), ex.year_folder());
  // A year folder that links out of the data folder is refused, and nothing is written where it
  // points.
  EXPECT_EQ(error_of(ex.out(ex.voucher)), assistant_actions::kYearEscapes);
  EXPECT_TRUE(fs::is_empty(ex.dir.file("elsewhere")));
  // TidewellData itself linked elsewhere is resolved, and its years are inside it.
  fs::remove(ex.year_folder());
  fs::remove(ex.home + "/Desktop/TidewellData");
  fs::create_directory_symlink(ex.dir.file("elsewhere"), ex.home + "/Desktop/TidewellData");
  Value a = ex.out(ex.voucher);
  // The data folder is resolved as a link to its target, and its year folder is made inside that
  // target.
  EXPECT_EQ(a["data"]["path"], fs::canonical(ex.dir.file("elsewhere")).string() + "/2026/Ben-voucher-2026.pdf") << a;
}

TEST(AssistantExport, XdgDesktopFolder) {
  Exports ex;
  fs::create_directories(ex.home + "/.config");
  // The desktop comes from XDG_DESKTOP_DIR in user-dirs.dirs, with $HOME replaced by the home
  // folder.
  testing_support::write_file(ex.home + "/.config/user-dirs.dirs",
                              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Radna povr\u0161ina\"\n");
  Value a = ex.out(ex.voucher);
  EXPECT_EQ(a["data"]["path"],
            fs::canonical(ex.home).string() + "/Radna povr\u0161ina/TidewellData/2026/Ben-voucher-2026.pdf")
      << a;
}

TEST(AssistantExport, WriteNewNeverReadsOddFilesNorLeavesPartialOnes) {
  using assistant_actions::write_new;
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO with no writer blocks a reader, and /dev/zero never ends, so both are refused
  // before any content is compared.
  EXPECT_EQ(write_new(fifo, "%PDF-").error(), assistant_actions::kDifferentFile);
  EXPECT_EQ(write_new("/dev/zero", "%PDF-").error(), assistant_actions::kDifferentFile);
  EXPECT_EQ(write_new(dir.path().string(), "%PDF-").error(), "Is a directory");
  const std::string f = dir.file("a.pdf");
  EXPECT_TRUE(write_new(f, "%PDF-1").ok());
  // Writing the same bytes again succeeds, which makes a repeated export harmless.
  EXPECT_TRUE(write_new(f, "%PDF-1").ok());
  EXPECT_EQ(write_new(f, "%PDF-2").error(), assistant_actions::kDifferentFile);
  // A longer content that shares the stored prefix is refused too, so the comparison covers length
  // as well as bytes.
  EXPECT_EQ(write_new(f, "%PDF-22").error(), assistant_actions::kDifferentFile);
  EXPECT_EQ(testing_support::read_file(f), "%PDF-1");

  // A write cut short by the file size limit removes the file it began.
  const std::string big = dir.file("big.pdf");
  // Run in a child so the file size limit stays out of the test process.
  const pid_t pid = fork();
  if (pid == 0) {
    // With SIGXFSZ ignored, passing RLIMIT_FSIZE fails the write with EFBIG instead of ending the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto w = write_new(big, std::string(100000, 'x'));
    // The child exits 0 only if write_new reports exactly the EFBIG message.
    _exit(!w.ok() && w.error() == std::error_code(EFBIG, std::system_category()).message() ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // The file cut short at 4096 of its 100000 bytes is gone.
  EXPECT_FALSE(fs::exists(big));
}

}  // namespace
