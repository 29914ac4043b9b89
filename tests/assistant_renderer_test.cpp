// The document renderer end to end: `tidewell --assistant-document` of the
// build tree (and of an installation made from it with `cmake --install`)
// starts the bundled Node script, which prepares the document through the
// assistant, lays the PDF out with the window's layout and completes it. The
// stored PDF is read back as text with pdftotext (poppler-utils).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assistant_document.h"
#include "base64.h"
#include "copy.h"
#include "db.h"
#include "document_actions.h"
#include "json.h"
#include "records.h"
#include "rules.h"
#include "sqlite.h"
#include "store_fixture.h"
#include "support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json::Value;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

struct Outcome {
  int status = -1;  // exit status, or -1 when ended by a signal
  std::string out, err;
};

// Runs `program` with `args`, this process's environment and `input` on its
// standard input; catches both output streams.
Outcome run(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
  TempDir io;
  write_file(io.file("in"), input);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string in = io.file("in"), out = io.file("out"), err = io.file("err");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open(in.c_str(), O_RDONLY), 0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

Value parse_line(const std::string& line) {
  EXPECT_TRUE(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1) << line;
  auto v = json::parse(line);
  EXPECT_TRUE(v.ok()) << line;
  return v ? *v : Value();
}

std::string failure_line(const std::string& message) {
  return json::dump(Value{{"error", message}, {"ok", false}}) + "\n";
}

// The text of a PDF as pdftotext lays it out.
std::string pdf_text(const std::string& pdf) {
  TempDir dir;
  write_file(dir.file("doc.pdf"), pdf);
  FILE* p = ::popen(("pdftotext -layout '" + dir.file("doc.pdf") + "' - 2>&1").c_str(), "r");
  std::string text;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << "pdftotext (Debian's poppler-utils; scripts/setup.sh --test-tools installs it): "
                            << text;
  return text;
}

void expect_all(const std::string& text, const std::vector<std::string>& parts) {
  for (const auto& part : parts) EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
}

// A notebook file with apartment 1 "Sea view", reservation 1 of Ana Šimić
// (4 nights, 480.00 EUR, 144.00 EUR deposit) and bilingual document settings.
struct Notebook : testing_support::NotebookFile {
  Notebook() {
    auto c = opened();
    store_fixture::exec(c, R"sql(
      INSERT INTO apartments(id,name,adults,children,color,archived) VALUES(1,'Sea view',4,2,'sage',0);
      INSERT INTO document_settings(id,value) VALUES(1,'{"Owner name":"Iva Horvat",
        "Property address":"Obala 1, Split","IBAN":"HR1210010051863000160","additionalLanguage":"hr"}');)sql");
    Booking b = testing_support::booking(1, "Ana Šimić", "2026-06-01", "2026-06-05", 2);
    b.email = "ana@example.com";
    b.country = "Croatia";
    b.children = 1;
    b.total_cents = 48000;
    b.deposit_cents = 14400;
    EXPECT_TRUE(db::save_booking(c, b).ok());
  }
  std::string pdf(int64_t document) const {
    auto c = open();
    auto st = c.prepare("SELECT bytes FROM issued_documents WHERE id=?");
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(st->bind(1, document).ok());
    EXPECT_TRUE(st->row().ok());
    auto bytes = st->opt_blob_at(0);
    return bytes.ok() && bytes->has_value() ? **bytes : std::string();
  }
  // The stored document's view as the assistant reports it.
  Value view(int64_t document) const {
    auto c = open();
    auto v = assistant_actions::document(c, document);
    EXPECT_TRUE(v.ok());
    return v ? *v : Value();
  }
  Value booking(const std::string& program = TIDEWELL_BINARY) const {
    return parse_line(run(program, {"--assistant", "--database", path}, R"({"action":"get_booking","id":1})").out)["data"];
  }
  // A renderer request for reservation 1.
  Value request(const std::string& kind, const std::string& program = TIDEWELL_BINARY) const {
    return {{"database", path},
            {"id", 1},
            {"kind", kind},
            {"expected", booking(program)},
            {"issueDate", "2026-05-03"},
            {"details", {{"guestAddress", "Ulica 5, Zagreb"}, {"advanceDueDate", "2026-05-10"}}}};
  }
};

Outcome render(const Value& request, const std::string& program = TIDEWELL_BINARY) {
  return run(program, {"--assistant-document"}, json::dump(request));
}

// The script run by its runtime directly, as the launcher starts it.
Outcome render_directly(const std::string& input) {
  const std::string bin = fs::path(TIDEWELL_BINARY).parent_path().string();
  return run(bin + "/" + assistant_document::kRuntimeName,
             {"--no-expose-wasm", "--jitless", "--no-warnings", bin + "/" + assistant_document::kScriptPath}, input);
}

// Checks a successful run: exit status 0, nothing on standard error, and one
// answer line that is the stored document's view with its PDF. Answers the
// document's id.
int64_t expect_issued(const Outcome& o, const Notebook& book, const std::string& kind) {
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.err, "");
  const Value answer = parse_line(o.out);
  EXPECT_EQ(answer["ok"], true) << o.out;
  const Value& view = answer["data"];
  if (!view.contains("id") || !view["id"].is_number_integer()) return -1;
  const int64_t id = view["id"].get<int64_t>();
  EXPECT_EQ(view["kind"], kind);
  EXPECT_EQ(view["hasPdf"], true);
  EXPECT_EQ(view, book.view(id));
  EXPECT_EQ(book.pdf(id).substr(0, 5), "%PDF-");
  return id;
}

#ifdef TIDEWELL_PDF_RENDERER
constexpr bool kBuilt = true;
#else
constexpr bool kBuilt = false;
#endif

class DocumentRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kBuilt) GTEST_SKIP() << "configured with TIDEWELL_PDF_RENDERER off";
  }
  Notebook book;
};

TEST_F(DocumentRenderer, IssuesAVoucherAndAnInvoice) {
  const int64_t voucher = expect_issued(render(book.request("voucher")), book, "voucher");
  const std::string text = pdf_text(book.pdf(voucher));
  expect_all(text, {"Booking confirmation / Potvrda rezervacije", std::to_string(voucher) + "/2026", "03.05.2026",
                    "Ana Šimić", "Ulica 5, Zagreb", "01.06.2026", "05.06.2026", "Sea view", "4 × 120.00 EUR = 480.00 EUR",
                    "144.00 EUR", "336.00 EUR", "10.05.2026", "HR1210010051863000160"});

  const int64_t invoice = expect_issued(render(book.request("invoice")), book, "invoice");
  EXPECT_NE(invoice, voucher);
  const std::string bytes = book.pdf(invoice);
  expect_all(pdf_text(bytes), {"INVOICE / RAČUN", std::to_string(invoice) + "/2026", "03.05.2026", "Ana Šimić",
                               "Ulica 5, Zagreb", "01.06.2026 – 05.06.2026", "480.00 EUR", "Iva Horvat"});

  // An issued invoice is final: the same request again answers it as it is
  // and lays nothing out.
  const Value before = book.view(invoice);
  EXPECT_EQ(expect_issued(render(book.request("invoice")), book, "invoice"), invoice);
  EXPECT_EQ(book.view(invoice), before);
  EXPECT_EQ(book.pdf(invoice), bytes);
}

// A PNG of `width` × `height` pixels of noise, which compresses to about its
// raw size.
std::string noise_png(uint32_t width, uint32_t height) {
  std::string raw;
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    for (uint32_t x = 0; x < width * 3; ++x) raw += static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                     raw.size()),
            Z_OK);
  packed.resize(size);
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    return be32(static_cast<uint32_t>(data.size())) + body +
           be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5)) + chunk("IDAT", packed) +
         chunk("IEND", "");
}

// A re-render lays the voucher out from the current data under its first
// issue date and keeps the earlier version. The settings' signature, a large
// image, makes the PDF and the completing request (which carries the fresh
// snapshot and the PDF) larger than a pipe's buffer and the launcher's own
// request limit.
TEST_F(DocumentRenderer, ReRendersAVoucherUnderItsFirstIssueDate) {
  const int64_t voucher = expect_issued(render(book.request("voucher")), book, "voucher");
  const std::string first = book.pdf(voucher);

  const std::string signature = "data:image/png;base64," + base64::encode(noise_png(640, 640));
  Value settings = json::parse(R"({"Owner name":"Iva Horvat","Property address":"Obala 1, Split"})").value();
  settings["signature"] = signature;
  {
    auto c = book.open();
    auto st = c.prepare("UPDATE document_settings SET value=? WHERE id=1");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->bind(1, json::dump(settings)).ok());
    ASSERT_TRUE(st->run().ok());
  }
  book.exec("UPDATE bookings SET guest='Ana Horvat' WHERE id=1");

  Value again = book.request("voucher");
  again["regenerate"] = true;
  again["issueDate"] = "2026-05-20";
  EXPECT_EQ(expect_issued(render(again), book, "voucher"), voucher);
  const std::string second = book.pdf(voucher);
  EXPECT_GT(second.size(), 1048576u);
  const std::string text = pdf_text(second);
  expect_all(text, {"Ana Horvat", std::to_string(voucher) + "/2026", "03.05.2026"});
  EXPECT_EQ(text.find("20.05.2026"), std::string::npos) << text;
  EXPECT_EQ(text.find("Potvrda"), std::string::npos) << "the new settings are English only";
  EXPECT_EQ(book.scalar("SELECT count(*) FROM voucher_revisions"), 1);
  auto c = book.open();
  auto st = c.prepare("SELECT bytes FROM voucher_revisions");
  ASSERT_TRUE(st.ok() && st->row().ok());
  EXPECT_EQ(*st->blob_at(0), first);
}

TEST_F(DocumentRenderer, RefusalsAndFailures) {
  // A refusal of the assistant is passed on as its own line.
  Value unknown = book.request("voucher");
  unknown["id"] = 99;
  Outcome o = render(unknown);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure_line("Reservation not found"));
  EXPECT_EQ(o.err, "");

  Value stale = book.request("invoice");
  stale["expected"]["guest"] = "Someone else";
  o = render(stale);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure_line("Data changed or expected record missing. Read it again before retrying."));

  // A layout failure after the document was prepared: the prepared document
  // stays without a PDF, as after a failure in the window.
  book.exec(R"(UPDATE document_settings SET value='{"Owner name":"Iva","Property address":"Obala 1",
    "English payment terms":"Pay {{deposit}} now"}' WHERE id=1)");
  o = render(book.request("voucher"));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure_line("Unknown payment-term variable: {{deposit}}"));
  EXPECT_EQ(book.scalar("SELECT count(*) FROM issued_documents WHERE bytes IS NULL"), 1);

  // The launcher refuses what is not an object; run directly, so does the
  // script, and it needs the program to run.
  o = render(Value::array({1}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure_line("Expected a JSON object"));
  struct Case {
    const char* input;
    const char* says;
  };
  for (const Case& c : {Case{"[1]", "Expected a JSON object"}, Case{"\"voucher\"", "Expected a JSON object"},
                        Case{"{}", "Missing executable"},
                        Case{R"({"executable":"/bin/true","database":7})", "Missing database"},
                        Case{R"({"executable":"/nonexistent/tidewell"})",
                             "Could not start Tidewell: spawn /nonexistent/tidewell ENOENT"},
                        Case{R"({"executable":"/bin/true"})", "Tidewell gave no answer (prepare_document ended with status 0)"}}) {
    SCOPED_TRACE(c.input);
    o = render_directly(c.input);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, failure_line(c.says));
  }
}

// describe finds the renderer beside the program of the build tree and of an
// installation made from it, and the installed program issues a document.
TEST_F(DocumentRenderer, BuildTreeAndInstallationHoldTheRenderer) {
  auto described = [&](const std::string& program) {
    const Outcome o = run(program, {"--assistant", "--database", book.path}, R"({"action":"describe"})");
    return parse_line(o.out)["data"]["bundledPdfRuntime"];
  };
  EXPECT_EQ(described(TIDEWELL_BINARY), true);

  TempDir prefix;
  const Outcome installed = run(TIDEWELL_CMAKE, {"--install", TIDEWELL_BUILD_DIR, "--prefix", prefix.path().string()}, "");
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  const fs::path p = prefix.path();
  for (const char* file : {"bin/tidewell", "bin/libtidewell-window.so", "bin/tidewell-pdf-node",
                           "share/tidewell/pdf/document.mjs", "share/tidewell/pdf/renderer.cjs",
                           "share/tidewell/pdf/renderer.cache", "share/tidewell/pdf/NotoSans.ttf.zlib",
                           "share/tidewell/pdf/OFL.txt"})
    EXPECT_TRUE(fs::is_regular_file(p / file)) << file;
  EXPECT_EQ(::access((p / "bin/tidewell-pdf-node").c_str(), X_OK), 0);
  const std::string program = (p / "bin/tidewell").string();
  EXPECT_EQ(described(program), true);
  const int64_t id = expect_issued(render(book.request("invoice", program), program), book, "invoice");
  expect_all(pdf_text(book.pdf(id)), {"INVOICE / RAČUN", "Ana Šimić", "480.00 EUR"});

  // The code cache only saves time: one that V8 refuses, or none, leaves the
  // renderer working.
  const fs::path cache = p / "share/tidewell/pdf/renderer.cache";
  write_file(cache.string(), "not a code cache");
  const int64_t voucher = expect_issued(render(book.request("voucher", program), program), book, "voucher");
  expect_all(pdf_text(book.pdf(voucher)), {"Booking confirmation / Potvrda rezervacije", "Ana Šimić"});
  fs::remove(cache);
  Value again = book.request("voucher", program);
  again["regenerate"] = true;
  EXPECT_EQ(expect_issued(render(again, program), book, "voucher"), voucher);
}

}  // namespace
