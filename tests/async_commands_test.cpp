// The commands that leave the notebook through the owner's dialogs and the
// default handler (export_pdf, email_pdf), the scripted dialogs used under
// automation, and asynchronous commands answering on workers in the order
// their tasks end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "commands.h"
#include "db.h"
#include "scripted_dialogs.h"
#include "support.h"
#include "worker_pool.h"

using testing_support::read_file;
using testing_support::TempDir;

namespace {

// Dialogs that answer from fields and remember what they were asked.
struct FakeDialogs : dialogs::Dialogs {
  // Every SaveRequest the code under test passed, in call order; it is appended under the mutex
  // because two workers can save at the same time in the ordering test.
  std::vector<dialogs::SaveRequest> saves;
  // Returned by save_file when no failure is set. Left as nullopt it reads as a cancelled panel,
  // which export_pdf answers with "false".
  std::optional<std::string> save_answer;
  // When non-empty, every save_file fails with this text. It is checked after the hold, so a held
  // save still fails once released.
  std::string save_failure;
  // Paths passed to open_with_default, in order; the email tests read the written draft back from
  // here.
  std::vector<std::string> opened;
  // When non-empty, open_with_default fails with this text, but only after the path has been
  // recorded in opened.
  std::string open_failure;
  // When set, a save of this suggested name waits until `release` is fulfilled.
  std::string hold_name;
  // A shared_future, so the fake can wait on its own copy while the test keeps the promise. It is
  // read only when hold_name matches.
  std::shared_future<void> release;

  std::mutex mutex;  // workers ask at the same time

  // Records the request before any hold or answer, so a held save is already visible in saves
  // while it waits.
  Result<std::optional<std::string>> save_file(const dialogs::SaveRequest& r) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      saves.push_back(r);
    }
    // The wait happens outside the lock, so another worker can record and answer its own save
    // while this one is blocked. Waiting with the mutex held would make the second save wait
    // behind the first.
    if (!hold_name.empty() && r.suggested_name == hold_name) release.wait();
    if (!save_failure.empty()) return fail(save_failure);
    return save_answer;
  }
  // The folder and confirm panels answer with a failure, so a command that asked for one would
  // return "unexpected" instead of its usual answer.
  Result<std::optional<std::string>> choose_folder(const std::string&) override { return fail("unexpected"); }
  Result<bool> confirm(const dialogs::ConfirmRequest&) override { return fail("unexpected"); }
  Status open_with_default(const std::string& path) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      opened.push_back(path);
    }
    if (!open_failure.empty()) return fail(open_failure);
    return {};
  }
};

// Each test gets a fresh temp folder, a notebook database inside it, the fake dialogs, and a Host
// that points at those dialogs.
struct Fixture {
  TempDir dir;
  std::unique_ptr<Database> db;
  FakeDialogs dialogs;
  commands::Host host{&dialogs, "com.tidewell.notebook"};
  Fixture() {
    auto c = db::open(dir.file("tidewell.sqlite"));
    EXPECT_TRUE(c.ok());
    db = std::make_unique<Database>(dir.file("tidewell.sqlite"), std::move(c).value());
    // Points the cache at the temp folder, so the drafts written by email_pdf land where cache()
    // and drafts() look. The final 1 overwrites any value already in the environment, and the
    // change holds for the whole process.
    setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
  }
  // Parses the JSON argument text and dispatches through the host, so the command runs with the
  // fake dialogs available.
  commands::Answer call(std::string_view name, std::string_view args) {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.ok());
    return commands::dispatch(host, *db, name, *parsed);
  }
  // The per-app folder under XDG_CACHE_HOME, where the email test expects each draft's parent to
  // be.
  std::string cache() const { return dir.file("cache/com.tidewell.notebook"); }
  std::vector<std::string> drafts() const {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overload makes a missing cache folder give an empty list instead of throwing.
    for (const auto& e : std::filesystem::directory_iterator(cache(), ec)) out.push_back(e.path().string());
    return out;
  }
};

// Writes raw bytes in the JSON form that `bytes` accepts, so binary content such as NUL and 0xff
// can go into argument text. The other tests spell the same thing as a number array, e.g.
// [37,80,68,70].
std::string bytes_json(std::string_view bytes) {
  std::string out;
  json::write_bytes(out, bytes);
  return out;
}

}  // namespace

TEST(AsyncCommands, TableMarksEachCommandsMode) {
  // Only export_pdf is async; email_pdf opens the handler synchronously.
  EXPECT_EQ(commands::mode_of("export_pdf"), commands::Mode::async);
  EXPECT_EQ(commands::mode_of("email_pdf"), commands::Mode::sync);
  EXPECT_EQ(commands::mode_of("load_data"), commands::Mode::sync);
  EXPECT_EQ(commands::mode_of("document_complete"), commands::Mode::sync);
  // Lookup is case-sensitive: "Export_pdf" is no command at all, so the result is nullopt rather
  // than a mode.
  EXPECT_EQ(commands::mode_of("Export_pdf"), std::nullopt);
}

TEST(AsyncCommands, ExportPdf) {
  Fixture f;
  // The length 11 is given explicitly so the embedded NUL and 0xff stay in the string. Built from
  // a C string, it would stop at the NUL.
  const std::string pdf("%PDF-1.7\n\0\xff", 11);
  const std::string args = R"({"bytes":)" + bytes_json(pdf) + R"(,"filename":"voucher-7.pdf"})";

  // Not a PDF: refused before any panel.
  auto bad = f.call("export_pdf", R"({"bytes":[37,80,68],"filename":"a.pdf"})");
  // Three bytes, [37,80,68], fail the PDF check before save_file is ever called, so saves stays
  // empty.
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "Invalid PDF");
  EXPECT_TRUE(f.dialogs.saves.empty());

  // Cancelled: false, nothing written.
  auto cancelled = f.call("export_pdf", args);
  // save_answer is still nullopt, so the fake reports a cancelled panel.
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.text, "false");
  ASSERT_EQ(f.dialogs.saves.size(), 1u);
  EXPECT_EQ(f.dialogs.saves[0].title, "");
  EXPECT_EQ(f.dialogs.saves[0].suggested_name, "voucher-7.pdf");
  ASSERT_TRUE(f.dialogs.saves[0].filter.has_value());
  EXPECT_EQ(f.dialogs.saves[0].filter->name, "PDF");
  EXPECT_EQ(f.dialogs.saves[0].filter->extension, "pdf");

  // Saved over an existing file: true, the bytes exactly.
  const std::string target = f.dir.file("chosen.pdf");
  // The target is pre-filled with longer text, so the equality below proves the old file was
  // replaced whole, with no leftover tail.
  ASSERT_TRUE(std::system(("printf 'older and longer content' > " + target).c_str()) == 0);
  f.dialogs.save_answer = target;
  auto saved = f.call("export_pdf", args);
  EXPECT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, "true");
  EXPECT_EQ(read_file(target), pdf);

  // A path that cannot be written: the file system's message.
  f.dialogs.save_answer = f.dir.file("missing/chosen.pdf");
  auto unwritable = f.call("export_pdf", args);
  // The parent folder does not exist; the answer is the OS error text in the form "... (os error
  // 2)".
  EXPECT_FALSE(unwritable.ok);
  EXPECT_EQ(unwritable.text, "No such file or directory (os error 2)");

  // The panel's own failure passes through; a face without dialogs says so.
  f.dialogs.save_failure = "No scripted answer is left for the save dialog.";
  // save_failure is checked before save_answer, so the fake's text becomes the answer unchanged,
  // even though save_answer still points at the missing folder.
  EXPECT_EQ(f.call("export_pdf", args).text, "No scripted answer is left for the save dialog.");
  auto parsed = json::parse(args);
  // The dispatch overload without a host has no dialogs and answers kNoDialogs instead of opening
  // a panel.
  EXPECT_EQ(commands::dispatch(*f.db, "export_pdf", *parsed).text, commands::kNoDialogs);
  // An argument that cannot be decoded is the table's message.
  EXPECT_EQ(f.call("export_pdf", R"({"bytes":[256],"filename":"a.pdf"})").text,
            "invalid args `bytes` for command `export_pdf`: invalid value: integer `256`, expected u8");
}

TEST(AsyncCommands, EmailPdfWritesTheDraftAndOpensIt) {
  Fixture f;
  // Four bytes, 37,80,68,70, pass the check that rejects the three-byte input in the next test.
  const std::string args = R"({"bytes":[37,80,68,70],"filename":"voucher-12.pdf","email":"guest@example.com"})";
  auto a = f.call("email_pdf", args);
  ASSERT_TRUE(a.ok) << a.text;
  // Success carries JSON null, not a boolean as export_pdf does.
  EXPECT_EQ(a.text, "null");
  ASSERT_EQ(f.dialogs.opened.size(), 1u);
  const std::string path = f.dialogs.opened[0];
  EXPECT_EQ(std::filesystem::path(path).parent_path().string(), f.cache());
  const std::string name = std::filesystem::path(path).filename().string();
  EXPECT_TRUE(name.starts_with("draft-") && name.ends_with(".eml")) << name;
  // The name is "draft-" + digits + ".eml", and substr(6, size-10) drops the 6-char prefix and
  // 4-char suffix. For example, "draft-123.eml" (13 chars) gives substr(6,3) = "123". The number
  // must be above 1.7e18.
  EXPECT_GT(std::stoll(name.substr(6, name.size() - 10)), 1'700'000'000'000'000'000LL);
  // The draft is compared byte for byte with a stored expected file.
  EXPECT_EQ(read_file(path), read_file(std::string(TIDEWELL_TEST_DATA) + "/draft-4-byte-pdf.eml"));

  // The handler fails: its message, and the draft stays.
  f.dialogs.open_failure = "Failed to find default application for content type ‘message/rfc822’";
  // The draft is written before the handler is asked, so a failing handler still leaves a file
  // behind.
  auto failed = f.call("email_pdf", args);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text,
            "Could not open an email application: Failed to find default application for content type "
            "‘message/rfc822’");
  ASSERT_EQ(f.dialogs.opened.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(f.dialogs.opened[1]));
  // One draft per call, and the second did not replace the first, so their names differ.
  EXPECT_EQ(f.drafts().size(), 2u);
}

TEST(AsyncCommands, EmailPdfRefusesBadAttachmentsAndWritesNothing) {
  Fixture f;
  // Rejected cases: a three-byte non-PDF, an address containing a newline followed by another
  // header line, and a filename with "../".
  for (const char* args : {
           R"({"bytes":[37,80,68],"filename":"a.pdf","email":"x@example.com"})",
           R"({"bytes":[37,80,68,70],"filename":"a.pdf","email":"x@example.com\nBcc: y@example.com"})",
           R"({"bytes":[37,80,68,70],"filename":"../a.pdf","email":"x@example.com"})",
       }) {
    auto a = f.call("email_pdf", args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Invalid email attachment") << args;
  }
  EXPECT_TRUE(f.dialogs.opened.empty());
  // Rejection happens before anything is written; not even the cache folder is created.
  EXPECT_FALSE(std::filesystem::exists(f.cache()));
  // Empty address: "To: " and success.
  auto empty = f.call("email_pdf", R"({"bytes":[37,80,68,70],"filename":"a.pdf","email":""})");
  ASSERT_TRUE(empty.ok) << empty.text;
  // An empty address still writes the To header, and header lines end in CRLF.
  EXPECT_TRUE(read_file(f.dialogs.opened.at(0)).starts_with("To: \r\nSubject: Tidewell document\r\n"));
}

TEST(AsyncCommands, EachAnswersWhenItsTaskEnds) {
  Fixture f;
  // Only first.pdf is held in its panel; second.pdf answers at once.
  std::promise<void> release;
  f.dialogs.hold_name = "first.pdf";
  f.dialogs.release = release.get_future().share();
  // Both saves cancel, so each answer text is "false".
  f.dialogs.save_answer = std::nullopt;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> answered;
  {
    // Two workers let both tasks run at once. With one worker, the second would queue behind the
    // held first and the wait below would time out.
    WorkerPool pool(2);
    for (const char* name : {"first.pdf", "second.pdf"}) {
      // The parsed arguments live in a shared_ptr copied into the task, so they outlive this loop
      // iteration. name points at a string literal.
      auto args = std::make_shared<json::Value>(
          *json::parse(std::string(R"({"bytes":[37,80,68,70],"filename":")") + name + "\"}"));
      pool.submit([&, args, name] {
        auto a = commands::dispatch(f.host, *f.db, "export_pdf", *args);
        std::lock_guard<std::mutex> lock(mutex);
        answered.push_back(std::string(name) + " " + a.text);
        changed.notify_all();
      });
    }
    std::unique_lock<std::mutex> lock(mutex);
    // The second answers while the first still waits on its panel.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(120), [&] { return answered.size() == 1; }));
    // The first task is still blocked in wait(), so the only answer can come from the second.
    EXPECT_EQ(answered[0], "second.pdf false");
    // Unlocking before release lets the first task take the mutex to push its answer.
    lock.unlock();
    release.set_value();
  }  // the pool lets the first finish
  // The pool's destructor at the closing brace waited for the first task, so answered can be read
  // without the lock.
  EXPECT_EQ(answered, (std::vector<std::string>{"second.pdf false", "first.pdf false"}));
}

TEST(ScriptedDialogs, AnswersInOrderAndLogsWhatWasAsked) {
  TempDir dir;
  std::vector<std::string> opened;
  auto d = dialogs::ScriptedDialogs::from_script(
      R"([{"kind":"save","answer":"/tmp/a.pdf"},{"kind":"save","answer":null},
          {"kind":"folder","answer":"/tmp"},{"kind":"confirm","answer":false},{"kind":"confirm","answer":true}])",
      dir.file("dialogs.log"), [&](const std::string& p) -> Status {
        // Stands in for the default handler; open_with_default calls it and logs no line (the log
        // below has none).
        opened.push_back(p);
        return {};
      });
  ASSERT_TRUE(d.ok()) << d.error();
  auto& s = **d;
  // The SaveRequest fields are title, suggested name, then filter.
  EXPECT_EQ(*s.save_file({"", "voucher-1.pdf", dialogs::Filter{"PDF", "pdf"}}), std::optional<std::string>("/tmp/a.pdf"));
  EXPECT_EQ(*s.save_file({"Export", "b.zip", std::nullopt}), std::nullopt);
  // Asked for a save where a folder is expected: a clear failure, and the
  // folder answer is still there for the folder panel.
  auto wrong = s.save_file({"", "c.pdf", std::nullopt});
  // The mismatch does not use up the folder entry, so choose_folder below still gets "/tmp".
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "A save dialog was shown where the script expects a folder dialog.");
  EXPECT_EQ(*s.choose_folder("Backup folder"), std::optional<std::string>("/tmp"));
  EXPECT_FALSE(*s.confirm({"Restore", "Replace the notebook?"}));
  EXPECT_TRUE(*s.confirm({"Restore", "Replace the notebook?"}));
  // Five entries, five answers; the sixth panel finds the script empty.
  auto empty = s.confirm({"Restore", "Again?"});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "No scripted answer is left for the confirm dialog.");
  EXPECT_TRUE(s.open_with_default("/tmp/x.eml").ok());
  EXPECT_EQ(opened, std::vector<std::string>{"/tmp/x.eml"});

  // One JSON line per panel asked, failures included, with keys in sorted order and filter null
  // when there is none.
  EXPECT_EQ(read_file(dir.file("dialogs.log")),
            "{\"filter\":{\"extension\":\"pdf\",\"name\":\"PDF\"},\"kind\":\"save\",\"suggestedName\":\"voucher-1.pdf\","
            "\"title\":\"\"}\n"
            "{\"filter\":null,\"kind\":\"save\",\"suggestedName\":\"b.zip\",\"title\":\"Export\"}\n"
            "{\"filter\":null,\"kind\":\"save\",\"suggestedName\":\"c.pdf\",\"title\":\"\"}\n"
            "{\"kind\":\"folder\",\"title\":\"Backup folder\"}\n"
            "{\"kind\":\"confirm\",\"message\":\"Replace the notebook?\",\"title\":\"Restore\"}\n"
            "{\"kind\":\"confirm\",\"message\":\"Replace the notebook?\",\"title\":\"Restore\"}\n"
            "{\"kind\":\"confirm\",\"message\":\"Again?\",\"title\":\"Restore\"}\n");
}

TEST(ScriptedDialogs, RefusesScriptsItCannotFollow) {
  auto none = [](const std::string&) -> Status { return {}; };
  // Each is refused: not JSON, an object instead of an array, a save without an answer, an unknown
  // kind, a string answer for confirm, and a boolean answer for save.
  for (const char* script : {"", "{}", R"([{"kind":"save"}])", R"([{"kind":"open","answer":null}])",
                             R"([{"kind":"confirm","answer":"yes"}])", R"([{"kind":"save","answer":true}])"}) {
    EXPECT_FALSE(dialogs::ScriptedDialogs::from_script(script, "", none).ok()) << script;
  }
  // An empty array is a valid script, even with an empty log path.
  EXPECT_TRUE(dialogs::ScriptedDialogs::from_script("[]", "", none).ok());
}
