// The assistant request face: the real executable run with arguments,
// standard input and database files in every state, and the dispatch, the
// request helpers and the read actions in process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_config.h"
#include "assistant.h"
#include "assistant_actions.h"
#include "assistant_document.h"
#include "commands.h"
#include "copy.h"
#include "db.h"
#include "json.h"
#include "read_actions.h"
#include "request_helpers.h"
#include "request_input.h"
#include "spool.h"
#include "sqlite.h"
#include "support.h"

// Declared so that `start` can copy the parent's environment entry by entry, and so that the
// stalled-reader test can hand it unchanged to posix_spawn.
extern char** environ;

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

// ---- Running the executable ----

struct Outcome {
  // Stays -1 when the child did not end through exit, for example when a signal killed it.
  int status = -1;
  // The whole contents of the child's standard output and standard error files, read only after it
  // ended.
  std::string out, err;
};

// A child that has been started but not yet waited for. It pairs the pid with the two file names
// that `finish` reads afterwards.
struct Process {
  pid_t pid = -1;
  std::string out_file, err_file;
};

// Starts the executable with --assistant and `args` after it, standard input
// read from `stdin_file` and the environment changed by `env` (a value of
// nullopt removes the variable). With `close_stdout` the child starts with
// its standard output closed.
Process start(const TempDir& dir, const std::vector<std::string>& args, const std::string& stdin_file,
              const std::map<std::string, std::optional<std::string>>& env = {}, bool close_stdout = false,
              const std::string& binary = TIDEWELL_BINARY) {
  // Gives each call its own out/err file names inside the directory, so several runs in one test
  // keep their outputs apart. It is static for the whole test process and only grows: the first
  // call writes out1 and err1, the next out2 and err2.
  static int counter = 0;
  Process p;
  p.out_file = dir.file("out" + std::to_string(++counter));
  p.err_file = dir.file("err" + std::to_string(counter));

  // The environment is built in two passes. Each inherited entry whose name is not a key of `env`
  // is copied; then each key with a value is appended. So {"XDG_DATA_HOME", nullopt} drops the
  // inherited variable, and {"HOME", "/t/home"} replaces it.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // The name is the text before the first '='. For an entry with no '=', find gives npos and the
    // whole entry becomes the name.
    const std::string name = entry.substr(0, entry.find('='));
    if (!env.count(name)) env_text.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (value) env_text.push_back(name + "=" + *value);
  // These pointers point into the strings of env_text, which stays in scope until posix_spawn has
  // returned.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // argv[0] is the binary's path and --assistant always comes first, so every run goes down the
  // assistant path with `args` after it.
  std::vector<std::string> argv_text = {binary, "--assistant"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Descriptor 0 is opened read-only on the input file in the child, and the parent's own
  // descriptors stay untouched.
  posix_spawn_file_actions_addopen(&fa, 0, stdin_file.c_str(), O_RDONLY, 0);
  // A closed descriptor 1 makes every write to standard output fail in the child.
  // ClosedStandardOutputKeepsTheStatus relies on this.
  if (close_stdout) posix_spawn_file_actions_addclose(&fa, 1);
  else posix_spawn_file_actions_addopen(&fa, 1, p.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, p.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn, not posix_spawnp, so `binary` is used as a path and PATH is not searched.
  const int rc = posix_spawn(&p.pid, binary.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // EXPECT rather than ASSERT, because gtest's ASSERT cannot return from a function that returns a
  // value. If the spawn failed, the pid stays -1.
  EXPECT_EQ(rc, 0);
  return p;
}

// Reads the files only after waitpid has returned, so the child has finished writing them.
Outcome finish(const Process& p) {
  int st = 0;
  EXPECT_EQ(waitpid(p.pid, &st, 0), p.pid);
  Outcome r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = testing_support::read_file(p.out_file);
  r.err = testing_support::read_file(p.err_file);
  return r;
}

// Writes the input to a file named "stdin" that each call overwrites. This is harmless because
// `finish` waits for the child before run returns.
Outcome run(const TempDir& dir, const std::vector<std::string>& args, const std::string& input,
        const std::map<std::string, std::optional<std::string>>& env = {}, bool close_stdout = false) {
  const std::string in = dir.file("stdin");
  testing_support::write_file(in, input);
  return finish(start(dir, args, in, env, close_stdout));
}

// ---- Database files ----

void exec(sql::Connection& c, std::string_view batch) {
  auto r = c.exec(batch);
  ASSERT_TRUE(r.ok()) << r.error().message;
}

// Opens a new connection for each query, so it sees only what was committed to the file. On
// failure it records a failed expectation and returns -1.
int64_t scalar(const std::string& path, std::string_view query) {
  auto c = sql::Connection::open(path);
  EXPECT_TRUE(c.ok());
  auto v = c->query_int64(query);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().message);
  return v.ok() ? *v : -1;
}

// A database file at schema `version` (1 to 5) made with the opener's own
// migration scripts, without the document tables.
void make_at_version(const std::string& path, int version) {
  auto c = sql::Connection::open(path);
  ASSERT_TRUE(c.ok());
  for (int v = 1; v <= version; ++v) exec(*c, db::migration_script(v));
}

// Three apartments, of which id 3 is archived. One pricing period has rates only for apartments 1
// and 2. Five bookings: id 3 is cancelled, id 4 arrives in 2025 and id 5 in 2027. Booking 1's
// notes hold a literal line feed, booking 2 has a pricing snapshot text, and booking 5's notes are
// built with char() and a quotation mark, slash and backslash, to exercise escaping.
constexpr const char* kSeed = R"sql(
INSERT INTO apartments(id,name,adults,children,color,archived) VALUES
  (1,'Sea view',4,2,'sage',0),(2,'garden',2,0,'blue',0),(3,'Old loft',3,1,'terracotta',1);
INSERT INTO apartment_defaults VALUES(1,2,1);
INSERT INTO pricing_periods VALUES(1,'High season','06-01','08-31');
INSERT INTO apartment_rates VALUES(1,1,12000),(2,1,8000);
INSERT INTO bookings(id,apartment_id,guest,email,arrival,departure,adults,children,total_cents,deposit_cents,
                     cancelled,notes,pricing_snapshot) VALUES
  (1,1,'Ana Horvat','ana@example.com','2026-07-01','2026-07-05',2,1,48000,14400,0,'line one
line two',NULL),
  (2,2,'MARIANA Šimić','','2026-07-05','2026-07-09',2,0,32000,0,0,'','{"x":1}'),
  (3,1,'Cleo Martin','','2026-07-10','2026-07-12',1,0,24000,0,1,'',NULL),
  (4,2,'IVAN ŽUŽIĆ','','2025-12-30','2026-01-02',1,0,10000,0,0,'',NULL),
  (5,1,'Björn','','2027-01-01','2027-01-03',1,0,10000,0,0,'t'||char(9,1,31,127,8232)||'"\/',NULL);
)sql";

// A current database with the seed data, at `path`.
void make_seeded(const std::string& path) {
  // db::open brings the file to the current schema, and backup::ensure must succeed before the
  // seed rows go in.
  auto c = db::open(path);
  ASSERT_TRUE(c.ok()) << c.error();
  ASSERT_TRUE(backup::ensure(*c).ok());
  exec(*c, kSeed);
}

// On a parse failure it records the text as a failed expectation and returns a null Value, so the
// test can continue.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// The exact bytes of a failure answer: the message JSON-escaped, "error" ahead of "ok" in byte
// order, and a single trailing line feed.
std::string failure_line(const std::string& message) {
  return "{\"error\":" + json::dump(json::Value(message)) + ",\"ok\":false}\n";
}

// ---- The process face ----

class AssistantProcess : public ::testing::Test {
 protected:
  // The data folder lies inside the temp dir and XDG_DATA_HOME points at it. The application
  // folder is created but the database file is not, so the first argument case finds nothing. HOME
  // names a folder that does not exist yet.
  void SetUp() override {
    data_home = dir.file("data");
    default_db = data_home + "/com.tidewell.notebook/tidewell.sqlite";
    fs::create_directories(data_home + "/com.tidewell.notebook");
    env = {{"XDG_DATA_HOME", data_home}, {"HOME", dir.file("home")}};
  }
  // Every run of the fixture uses the fixture's environment, so the default database path resolves
  // inside the temp dir.
  Outcome ask(const std::vector<std::string>& args, const std::string& input) { return run(dir, args, input, env); }

  TempDir dir;
  std::string data_home, default_db;
  std::map<std::string, std::optional<std::string>> env;
};

TEST_F(AssistantProcess, ArgumentsAndFilesInTheOrderOfTheirChecks) {
  const std::string given = dir.file("given.sqlite");
  make_seeded(given);
  const std::string folder = dir.file("folder");
  fs::create_directories(folder);
  // Standard input that would fail if it were read: the argument and file
  // checks come first.
  const std::string bad_input = "\xff not a request";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case expects status 1, exactly one failure line on standard output and nothing on
  // standard error. Malformed, misspelt, extra or relative arguments, and paths that are missing
  // or a folder, are each refused.
  const Case cases[] = {
      {{}, assistant::kNotFound},  // the default file does not exist yet
      {{"--database"}, assistant::kUsage},
      {{"--database", "relative.sqlite"}, assistant::kNotAbsolute},
      {{"--database", ""}, assistant::kNotAbsolute},
      {{"--database=" + given}, assistant::kUsage},
      {{"--Database", given}, assistant::kUsage},
      {{"--database", given, "extra"}, assistant::kUsage},
      {{"describe"}, assistant::kUsage},
      {{"--database", dir.file("missing.sqlite")}, assistant::kNotFound},
      {{"--database", folder}, assistant::kNotFound},
      {{"--database", given}, request_input::kNotUtf8},  // now the input is read
  };
  for (const auto& c : cases) {
    // Names the case by its first two arguments, so a failing case can be told apart in the
    // output.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    auto r = ask(c.args, bad_input);
    EXPECT_EQ(r.out, failure_line(c.message));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
  }
  // Nothing was created on the way.
  EXPECT_FALSE(fs::exists(default_db));
  // Refusing a missing --database path must not create that file either.
  EXPECT_FALSE(fs::exists(dir.file("missing.sqlite")));
}

TEST_F(AssistantProcess, DefaultFileIsTheDesktopsOwn) {
  // The seed goes into the path the assistant derives from XDG_DATA_HOME, and the request names no
  // --database.
  make_seeded(default_db);
  auto r = ask({}, R"({"action":"get_booking","id":5})");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(parse(r.out)["data"]["guest"], "Björn");

  // Without XDG_DATA_HOME the folder lies in the home folder.
  const std::string home = dir.file("home");
  fs::create_directories(home + "/.local/share/com.tidewell.notebook");
  fs::copy_file(default_db, home + "/.local/share/com.tidewell.notebook/tidewell.sqlite");
  // Both an unset and an empty XDG_DATA_HOME must fall back to HOME/.local/share.
  for (const auto& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto r2 = run(dir, {}, R"({"action":"get_booking","id":1})", {{"XDG_DATA_HOME", unset}, {"HOME", home}});
    EXPECT_EQ(r2.status, 0) << r2.out;
  }
  // A symbolic link to the file is followed.
  fs::create_symlink(default_db, dir.file("link.sqlite"));
  // Only the link's path is passed, and the request succeeds through the link.
  EXPECT_EQ(ask({"--database", dir.file("link.sqlite")}, R"({"action":"describe"})").status, 0);
}

TEST_F(AssistantProcess, RequestTextOutcomes) {
  make_seeded(default_db);
  struct Case {
    std::string input;
    int status;
    std::string line;  // the whole answer line, or its start when `prefix`
    bool prefix = false;
  };
  // Covers: empty or blank input, two values in a row, a truncated value, values that are not
  // objects, non-string or wrongly cased actions, a missing booking, and surrounding whitespace
  // being accepted. Also the full answer for booking 2 with its keys in byte order, three leading
  // bytes that fail at column 1, and a string holding bytes that are not UTF-8.
  const Case cases[] = {
      {"", 1, failure_line("EOF while parsing a value at line 1 column 0")},
      {"   \n", 1, "{\"error\":\"EOF while parsing a value", true},
      {"{\"action\":\"describe\"} {\"action\":\"describe\"}", 1, "{\"error\":\"trailing characters at line 1", true},
      {"{\"action\":", 1, "{\"error\":\"EOF while parsing a value", true},
      {"[\"describe\"]", 1, failure_line("Missing action")},
      {"\"describe\"", 1, failure_line("Missing action")},
      {"{\"action\":5}", 1, failure_line("Missing action")},
      {"{}", 1, failure_line("Missing action")},
      {"{\"action\":\"Describe\"}", 1, failure_line(assistant_actions::kUnsupported)},
      {"{\"action\":\"describe \"}", 1, failure_line(assistant_actions::kUnsupported)},
      {"{\"action\":\"\"}", 1, failure_line(assistant_actions::kUnsupported)},
      {"{\"action\":\"get_booking\",\"id\":99}", 1, failure_line("Reservation not found")},
      {" {\"action\":\"get_booking\",\"id\":1}\n", 0, "{\"data\":{\"adults\":2,\"apartmentId\":1,", true},
      {"{\"action\":\"get_booking\",\"id\":2}", 0,
       "{\"data\":{\"adults\":2,\"apartmentId\":2,\"arrival\":\"2026-07-05\",\"balancePaid\":false,"
       "\"cancelled\":false,\"children\":0,\"country\":\"\",\"currency\":\"EUR\",\"departure\":\"2026-07-09\","
       "\"depositCents\":0,\"depositPaid\":false,\"email\":\"\",\"guest\":\"MARIANA Šimić\",\"id\":2,"
       "\"notes\":\"\",\"phone\":\"\",\"pricingSnapshot\":\"{\\\"x\\\":1}\",\"source\":\"Direct\","
       "\"totalCents\":32000},\"ok\":true}\n"},
      {"\xef\xbb\xbf{\"action\":\"describe\"}", 1, "{\"error\":\"expected value at line 1 column 1", true},
      {"{\"action\":\"describe\",\"x\":\"\xc3\"}", 1, failure_line(request_input::kNotUtf8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 60));
    // Every case uses the seeded default file, so only the request text differs between cases.
    auto r = ask({}, c.input);
    EXPECT_EQ(r.status, c.status);
    if (c.prefix) EXPECT_EQ(r.out.substr(0, c.line.size()), c.line) << r.out;
    else EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(r.err, "");
    // One line, ending in its only line feed.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  }
  // A line feed inside a value travels as \n.
  auto notes = ask({}, R"({"action":"get_booking","id":1})");
  // Booking 1's notes were stored with a real line feed, and the answer must carry it escaped.
  EXPECT_NE(notes.out.find(R"("notes":"line one\nline two")"), std::string::npos) << notes.out;
}

TEST_F(AssistantProcess, RequestSizeBound) {
  make_seeded(default_db);
  // {"action":"describe","pad":"aaa…"} padded to exactly `size` bytes.
  auto request = [](size_t size, std::string tail = "") {
    const std::string head = "{\"action\":\"describe\",\"pad\":\"";
    std::string s = head + std::string(size - head.size() - 2 - tail.size(), 'a') + tail + "\"}";
    EXPECT_EQ(s.size(), size);
    return s;
  };
  const size_t cap = assistant::kMaxRequest;
  // The bound is 2^24 bytes, and a request of exactly that length must be accepted.
  EXPECT_EQ(cap, 16777216u);
  auto at_cap = ask({}, request(cap));
  EXPECT_EQ(at_cap.status, 0) << at_cap.out.substr(0, 200);
  auto over = ask({}, request(cap + 1));
  // A single byte past the bound is refused with the size message.
  EXPECT_EQ(over.out, failure_line("Request too large"));
  // A two-byte character that the bound cuts in half: the bytes read are not
  // UTF-8, and that is what the reader reports.
  std::string cut = request(cap + 10);
  // The two-byte character starts at offset cap, the first byte past the bound. The test expects
  // the not-UTF-8 message here, not the size message.
  cut.replace(cap, 2, "\xc3\xa9");
  auto split = ask({}, cut);
  EXPECT_EQ(split.out, failure_line(request_input::kNotUtf8));
  // The same character whole, just inside the bound, passes.
  std::string whole = request(cap);
  // Offsets cap-4 and cap-3 lie inside the filler, since the last two bytes are the closing quote
  // and brace. The length stays cap with the character whole.
  whole.replace(cap - 4, 2, "\xc3\xa9");
  EXPECT_EQ(ask({}, whole).status, 0);
}

TEST_F(AssistantProcess, AnyParsedRequestMigratesAndCreatesTheDocumentTables) {
  const std::string v2 = dir.file("v2.sqlite");
  make_at_version(v2, 2);
  // An unparseable request reaches no database step.
  auto bad = ask({"--database", v2}, "{");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(scalar(v2, "PRAGMA user_version"), 2);
  // A parsed request whose action fails still brings the file up to date.
  auto r = ask({"--database", v2}, R"({"action":"no_such_action"})");
  // The action is unknown, yet the migration to 5 and all four document tables are expected
  // afterwards.
  EXPECT_EQ(r.out, failure_line(assistant_actions::kUnsupported));
  EXPECT_EQ(scalar(v2, "PRAGMA user_version"), 5);
  EXPECT_EQ(scalar(v2, "SELECT count(*) FROM sqlite_master WHERE name IN "
                       "('document_settings','issued_documents','voucher_revisions','assistant_operations')"),
            4);
  // describe too.
  const std::string v4 = dir.file("v4.sqlite");
  make_at_version(v4, 4);
  EXPECT_EQ(ask({"--database", v4}, R"({"action":"describe"})").status, 0);
  EXPECT_EQ(scalar(v4, "PRAGMA user_version"), 5);

  // A newer schema is refused unchanged.
  const std::string v6 = dir.file("v6.sqlite");
  // Built at version 5 and then stamped 6, so the file claims a newer schema than the assistant
  // knows.
  make_at_version(v6, 5);
  {
    auto c = sql::Connection::open(v6);
    exec(*c, "PRAGMA user_version=6");
  }
  EXPECT_EQ(ask({"--database", v6}, R"({"action":"describe"})").out, failure_line(db::kNewerVersion));
  // The refusal creates no document tables in the newer file.
  EXPECT_EQ(scalar(v6, "SELECT count(*) FROM sqlite_master WHERE name='issued_documents'"), 0);
}

TEST_F(AssistantProcess, ClosedStandardOutputKeepsTheStatus) {
  make_seeded(default_db);
  // With standard output closed, the answer cannot be written. The exit status must still be 0 for
  // success and 1 for a failed action.
  EXPECT_EQ(run(dir, {}, R"({"action":"describe"})", env, true).status, 0);
  EXPECT_EQ(run(dir, {}, R"({"action":"nope"})", env, true).status, 1);
}

TEST_F(AssistantProcess, LowerCasingIgnoresTheLocale) {
  make_seeded(default_db);
  for (const char* locale : {"C", "tr_TR.UTF-8", "az_AZ.UTF-8"}) {
    SCOPED_TRACE(locale);
    auto e = env;
    e["LC_ALL"] = locale;
    e["LANG"] = locale;
    auto r = run(dir, {}, R"({"action":"list_bookings","guest":"ivan žu"})", e);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(parse(r.out)["data"].size(), 1u) << r.out;
  }
}

// The renderer's presence, as describe reports it, is looked up beside the
// running executable: a copy of it in a folder of its own.
TEST_F(AssistantProcess, DescribeWithTheRendererPresentAndAbsent) {
  make_seeded(default_db);
  const std::string bin = dir.file("prefix/bin");
  fs::create_directories(bin);
  // A copy in a folder of its own, so that only the files the test places beside it count.
  fs::copy_file(TIDEWELL_BINARY, bin + "/tidewell");
  const std::string in = dir.file("describe");
  testing_support::write_file(in, R"({"action":"describe"})");
  auto describe = [&] {
    auto r = finish(start(dir, {}, in, env, false, bin + "/tidewell"));
    EXPECT_EQ(r.status, 0) << r.out;
    return parse(r.out)["data"];
  };
  const json::Value absent = describe();
  EXPECT_EQ(absent["bundledPdfRuntime"], false);

  // The runtime as the build installs it: a link to a Node.js.
  const std::string node = dir.file("node");
  testing_support::write_file(node, "");
  fs::permissions(node, fs::perms::owner_all);
  // The link carries the name the assistant is expected to look for next to the executable.
  fs::create_symlink(node, bin + "/tidewell-pdf-node");
  EXPECT_EQ(describe()["bundledPdfRuntime"], false);  // the script is still missing
  // kScriptPath is relative to the executable's folder, and its parent folders are created first.
  const std::string script = bin + "/" + assistant_document::kScriptPath;
  fs::create_directories(fs::path(script).parent_path());
  testing_support::write_file(script, "");
  json::Value present = describe();
  EXPECT_EQ(present["bundledPdfRuntime"], true);
  // Found while it exists, executable or not (starting it is another
  // matter); missing once its Node.js is gone and the link dangles.
  fs::permissions(node, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(describe()["bundledPdfRuntime"], true);
  // With the target removed the link dangles and the runtime counts as absent.
  fs::remove(node);
  EXPECT_EQ(describe()["bundledPdfRuntime"], false);

  // Nothing else changes, and the keys come in byte order.
  present["bundledPdfRuntime"] = false;
  EXPECT_EQ(present, absent);
  // The complete describe data: the 22 action names in their listed order, the required and
  // optional booking fields, the wording of the dates, money and defaults rules, and the version
  // numbers.
  const json::Value expected = parse(R"({
    "actions":["describe","list_apartments","list_pricing","quote","create_booking","get_booking",
      "operation_status","list_bookings","update_reservation","cancel_reservation","reactivate_reservation",
      "set_payment_status","save_apartment","save_pricing_period","delete_pricing_period",
      "set_advance_percentage","prepare_document","complete_document","export_document","export_backup",
      "inspect_backup","restore_backup"],
    "appVersion":"0.2.3","bundledPdfRuntime":false,
    "createRequired":["requestId","apartmentId","guest","email","arrival","departure"],
    "dates":"YYYY-MM-DD; departure excludes checkout night","documentCommand":"--assistant-document",
    "guestDefaults":"Omitted counts use apartment defaults","money":"integer EUR cents; requested deposit is unpaid",
    "optional":["adults","children"],"protocolVersion":2,"schemaVersion":5})");
  EXPECT_EQ(absent, expected);
}

// ---- Waiting for another process's lock ----

// The test process holds an exclusive lock on the file while the assistant
// runs; SQLite's locks are the file's, so the child meets them.
struct Held {
  sql::Connection c;
  explicit Held(const std::string& path) : c(std::move(sql::Connection::open(path)).value()) {
    // BEGIN EXCLUSIVE takes the file's lock at once, before the child is started, so the child
    // meets it from its first step.
    exec(c, "BEGIN EXCLUSIVE");
  }
  void release() { exec(c, "COMMIT"); }
};

TEST_F(AssistantProcess, WaitsForALockReleasedWithinTheBusyTimeout) {
  const std::string v4 = dir.file("v4.sqlite");
  make_at_version(v4, 4);
  const std::string in = dir.file("lock-request");
  testing_support::write_file(in, R"({"action":"list_apartments"})");
  // The lock is taken before t0 and before the spawn, so the child's wait is measured from its
  // start.
  Held held(v4);
  const auto t0 = std::chrono::steady_clock::now();
  Process p = start(dir, {"--database", v4}, in, env);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Released after two seconds, which the comment at 460 puts within the five-second busy timeout,
  // so the child's wait ends in success.
  held.release();
  Outcome r = finish(p);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The v4 file holds no apartments, so success is an empty list. It is migrated to 5 once the
  // lock is gone.
  EXPECT_EQ(r.out, "{\"data\":[],\"ok\":true}\n");
  EXPECT_GE(waited, 1.9);
  EXPECT_EQ(scalar(v4, "PRAGMA user_version"), 5);
}

TEST_F(AssistantProcess, ALockHeldPastTheBusyTimeoutChangesNothing) {
  const std::string v4 = dir.file("v4.sqlite");
  make_at_version(v4, 4);
  {
    auto c = sql::Connection::open(v4);
    // The file holds a row, so a list that got through would not be the empty list.
    exec(*c, "INSERT INTO apartments(name,adults,children,color) VALUES('Sea view',2,0,'sage')");
  }
  const std::string in = dir.file("lock-request");
  testing_support::write_file(in, R"({"action":"list_apartments"})");
  Held held(v4);
  Process p = start(dir, {"--database", v4}, in, env);
  // The wait returns only after the child has given up, while the lock is still held. Release
  // comes afterwards.
  Outcome r = finish(p);  // the busy timeout is five seconds
  held.release();
  EXPECT_EQ(r.out, failure_line("database is locked"));
  EXPECT_EQ(r.status, 1);
  // Neither the migration nor the document tables got through.
  EXPECT_EQ(scalar(v4, "PRAGMA user_version"), 4);
  EXPECT_EQ(scalar(v4, "SELECT count(*) FROM sqlite_master WHERE name='issued_documents'"), 0);
}

// ---- In process: dispatch, helpers, read actions ----

class AssistantRead : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("t.sqlite");
    make_seeded(path);
    // A second opening in process. `c` stays open for the whole test and is the connection every
    // in-process request uses.
    auto opened = db::open(path);
    ASSERT_TRUE(opened.ok());
    c = std::move(opened).value();
  }
  // Runs execute on the parsed request, then checks that the connection holds no prepared
  // statement and no open transaction. sqlite3_next_stmt with null gives the first statement still
  // open, or null when there is none.
  Result<json::Value> ask(const std::string& request) {
    auto out = assistant::execute(c, parse(request));
    // Every statement of the action is finalized when it answers.
    EXPECT_EQ(sqlite3_next_stmt(c.raw(), nullptr), nullptr);
    EXPECT_TRUE(c.autocommit());
    return out;
  }
  // Returns the error text. An unexpected success comes back as "(answered …)" with the dumped
  // value, so a mismatch shows what was answered.
  std::string error_of(const std::string& request) {
    auto r = ask(request);
    return r.ok() ? "(answered " + json::dump(*r) + ")" : r.error();
  }
  // Runs the list both ways and compares them. execute gives a Value, and list_bookings_text
  // writes text. Starting the text with "x" shows the writer appends rather than replaces.
  std::vector<int64_t> ids(const std::string& request) {
    auto r = ask(request);
    EXPECT_TRUE(r.ok()) << r.error();
    // The text written straight from the records is the value's text.
    std::string text = "x";
    EXPECT_TRUE(assistant::list_bookings_text(c, parse(request), text).ok());
    if (r.ok()) {
      EXPECT_EQ(text, "x" + json::dump(*r));
    }
    std::vector<int64_t> out;
    // The ids come out in the answer's order, so the cases below check the order as well as the
    // selection.
    if (r.ok())
      for (const auto& b : *r) out.push_back(b["id"].get<int64_t>());
    return out;
  }

  TempDir dir;
  std::string path;
  sql::Connection c;
};

TEST(AssistantHelpers, TextIdPath) {
  const json::Value v = parse(
      R"({"s":" padded ","e":"","n":5,"id7":7,"big":9223372036854775807,"over":9223372036854775808,
          "neg":-1,"min":-9223372036854775808,"f":7.0,"x":7e0,"str":"7","t":true,"z":null,"a":[1],
          "abs":"/a/../b","rel":"a/b","empty":""})");
  // text returns any string value unchanged, padding and empty string included. A non-string, an
  // absent key or a non-object request gives "Missing <key>".
  EXPECT_EQ(*assistant_actions::text(v, "s"), " padded ");
  EXPECT_EQ(*assistant_actions::text(v, "e"), "");
  EXPECT_EQ(assistant_actions::text(v, "n").error(), "Missing n");
  EXPECT_EQ(assistant_actions::text(v, "absent").error(), "Missing absent");
  EXPECT_EQ(assistant_actions::text(parse("[\"s\"]"), "s").error(), "Missing s");

  // Only integer literals inside the int64 range pass, down to INT64_MIN. The 7.0 and 7e0 forms, a
  // value one above INT64_MAX, a string, a boolean, null and an array are all refused.
  const std::pair<const char*, std::optional<int64_t>> ints[] = {
      {"id7", 7},     {"big", INT64_MAX}, {"over", std::nullopt}, {"neg", -1},          {"min", INT64_MIN},
      {"f", std::nullopt}, {"x", std::nullopt}, {"str", std::nullopt}, {"t", std::nullopt}, {"z", std::nullopt},
      {"a", std::nullopt}, {"absent", std::nullopt},
  };
  for (const auto& [key, want] : ints) {
    SCOPED_TRACE(key);
    EXPECT_EQ(assistant_actions::integer(v, key), want);
    // A request holding only "id", copied from the same key, so `id` is checked against the same
    // table. For an absent key it is an empty object.
    json::Value request = {{"id", v.contains(key) ? v[key] : json::Value()}};
    if (!v.contains(key)) request = json::Value::object();
    // On every refusal id reports "Missing id", whatever the wrong type was.
    auto id = assistant_actions::id(request);
    if (want) EXPECT_EQ(*id, *want);
    else EXPECT_EQ(id.error(), "Missing id");
  }

  // Only an absolute start is required. The path is returned as given, with ".." left in place.
  // Relative and empty paths share one message, and a non-string gives "Missing <key>".
  EXPECT_EQ(*assistant_actions::path(v, "abs"), "/a/../b");
  EXPECT_EQ(assistant_actions::path(v, "rel").error(), "Use an absolute path");
  EXPECT_EQ(assistant_actions::path(v, "empty").error(), "Use an absolute path");
  EXPECT_EQ(assistant_actions::path(v, "n").error(), "Missing n");
  EXPECT_EQ(assistant_actions::path(v, "path").error(), "Missing path");
}

TEST(AssistantHelpers, ValidDateAndHash) {
  // Leap days are accepted only in leap years, and years 0001 to 9999 pass. Short year, month or
  // day fields get the shape message. Other bad dates get the messages listed beside each case.
  const std::pair<const char*, const char*> dates[] = {
      {"2024-02-29", nullptr},
      {"0001-01-01", nullptr},
      {"9999-12-31", nullptr},
      {"2025-1-5", "Use YYYY-MM-DD"},
      {"25-01-05", "Use YYYY-MM-DD"},
      {"2025-02-29", "input is out of range"},
      {"2025-13-01", "input is out of range"},
      {"2025/01/05", "input contains invalid characters"},
      {"2025-01-05 ", "trailing input"},
      {"2025-01", "premature end of input"},
      {"", "premature end of input"},
  };
  for (const auto& [text, message] : dates) {
    SCOPED_TRACE(text);
    auto r = assistant_actions::valid_date(text);
    if (message) EXPECT_EQ(r.ok() ? "(accepted)" : r.error(), std::string(message));
    else EXPECT_TRUE(r.ok()) << r.error();
  }
  // hash gives a lowercase hex digest of 64 digits, and the empty text has a digest too.
  EXPECT_EQ(assistant_actions::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(assistant_actions::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(AssistantHelpers, AnswerLineWriterEscapes) {
  // Only the quotation mark, the backslash and the control characters are
  // escaped; "/", DEL, U+2028 and other non-ASCII characters pass unchanged.
  const std::string text = std::string("\"\\/\b\t\n\f\r\x01\x1f\x7f") + "\u2028é";
  EXPECT_EQ(assistant::envelope(fail(text)),
            "{\"error\":\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\u2028é\",\"ok\":false}\n");
  // Keys are sorted at every depth. Integers keep their form, while 1e2 becomes 100.0, so a number
  // written as a float stays a float.
  EXPECT_EQ(assistant::envelope(json::Value(parse(R"({"b":{"z":1,"a":[1.5,1e2,-3]},"a":null})"))),
            "{\"data\":{\"a\":null,\"b\":{\"a\":[1.5,100.0,-3],\"z\":1}},\"ok\":true}\n");
}

TEST(AssistantHelpers, DefaultDatabaseFolderMatchesTheDesktop) {
  // The desktop names its data folder after the application identifier and
  // its database file alike.
  EXPECT_STREQ(assistant::kIdentifier, app_config::kIdentifier);
  EXPECT_STREQ(assistant::kDatabaseFile, app_config::kDatabaseFile);
  EXPECT_STREQ(assistant::kAppVersion, app_config::kVersion);
  const std::vector<std::string> none;
  // With no arguments the default passed in is returned. With --database the value comes back as
  // given, "./" included.
  EXPECT_EQ(*assistant::database_path(none, "/d/tidewell.sqlite"), "/d/tidewell.sqlite");
  EXPECT_EQ(*assistant::database_path({"--database", "/x/./y.sqlite"}, "/d"), "/x/./y.sqlite");
}

TEST_F(AssistantRead, ListsApartmentsAndPricing) {
  // Unknown keys such as "ignored" are passed over. The order is unarchived apartments by name
  // ignoring case, then archived ones.
  auto a = ask(R"({"action":"list_apartments","ignored":1})");
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_EQ(a->size(), 3u);
  EXPECT_EQ((*a)[0]["name"], "garden");  // by name regardless of case
  EXPECT_EQ((*a)[1]["name"], "Sea view");
  EXPECT_EQ((*a)[2]["name"], "Old loft");  // archived last
  // defaultAdults and defaultChildren come from apartment_defaults. The archived flag is a
  // boolean, though the table stores 0 or 1.
  EXPECT_EQ(json::dump((*a)[1]),
            R"({"adults":4,"archived":false,"children":2,"color":"sage","defaultAdults":2,"defaultChildren":1,"id":1,"name":"Sea view"})");

  auto p = ask(R"({"action":"list_pricing"})");
  ASSERT_TRUE(p.ok()) << p.error();
  // The advance rate of 3000 is not in the seed. Periods and rates are listed in the order shown.
  EXPECT_EQ(json::dump(*p),
            R"({"advance_percent_bps":3000,"periods":[{"endDay":"08-31","id":1,"name":"High season","startDay":"06-01"}],)"
            R"("rates":[{"apartmentId":1,"cents":12000,"periodId":1},{"apartmentId":2,"cents":8000,"periodId":1}]})");
}

TEST_F(AssistantRead, Quote) {
  // Apartment 3 is archived and has no rate for the period. The quote is still tried and fails on
  // the first night.
  auto q = ask(R"({"action":"quote","apartmentId":3,"arrival":"2026-07-01","departure":"2026-07-03"})");
  EXPECT_FALSE(q.ok());  // no rate for the archived apartment, which can still be asked
  EXPECT_EQ(q.error(), "No apartment rate for High season (2026-07-01).");
  auto ok = ask(R"({"action":"quote","apartmentId":1,"arrival":"2026-07-01","departure":"2026-07-03"})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  // Two nights at 12000 cents give 24000. The deposit is 24000 × 3000 / 10000 = 7200 cents.
  EXPECT_EQ(json::dump(*ok),
            R"({"advancePercentBps":3000,"apartmentId":1,"arrival":"2026-07-01","departure":"2026-07-03",)"
            R"("depositCents":7200,"nights":[{"cents":12000,"date":"2026-07-01","period":"High season"},)"
            R"({"cents":12000,"date":"2026-07-02","period":"High season"}],"totalCents":24000})");
  // The checks run in this order: apartmentId, then arrival, then departure, then date validity,
  // then the night count. Arrival equal to departure is zero nights and is refused.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"action":"quote","apartmentId":"1","arrival":"2026-07-01","departure":"2026-07-03"})", "Missing apartmentId"},
      {R"({"action":"quote","apartmentId":1.0,"arrival":"2026-07-01","departure":"2026-07-03"})", "Missing apartmentId"},
      {R"({"action":"quote","apartmentId":1})", "Missing arrival"},
      {R"({"action":"quote","apartmentId":1,"arrival":"2026-07-01"})", "Missing departure"},
      {R"({"action":"quote","apartmentId":1,"arrival":"2026-07-01","departure":5})", "Missing departure"},
      {R"({"action":"quote","apartmentId":1,"arrival":"2025-02-30","departure":"2025-03-03"})", "input is out of range"},
      {R"({"action":"quote","apartmentId":1,"arrival":"2026-07-03","departure":"2026-07-03"})",
       "Choose a stay of 1–3660 nights."},
  };
  for (const auto& [request, message] : refusals) EXPECT_EQ(error_of(request), message) << request;
}

TEST_F(AssistantRead, GetBooking) {
  auto b = ask(R"({"action":"get_booking","id":3})");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ((*b)["cancelled"], true);  // cancelled ones are found too
  EXPECT_TRUE((*b)["pricingSnapshot"].is_null());
  auto s = ask(R"({"action":"get_booking","id":2})");
  EXPECT_EQ((*s)["pricingSnapshot"], "{\"x\":1}");  // the stored text, not an object
  // The id must be a JSON integer. A float, a string or no id at all gives the same message.
  EXPECT_EQ(error_of(R"({"action":"get_booking","id":7.0})"), "Missing booking id");
  EXPECT_EQ(error_of(R"({"action":"get_booking","id":"3"})"), "Missing booking id");
  EXPECT_EQ(error_of(R"({"action":"get_booking"})"), "Missing booking id");
  // A negative id and INT64_MAX are well-formed, so they are looked up and simply not found.
  EXPECT_EQ(error_of(R"({"action":"get_booking","id":-3})"), "Reservation not found");
  EXPECT_EQ(error_of(R"({"action":"get_booking","id":9223372036854775807})"), "Reservation not found");
}

TEST_F(AssistantRead, ListBookingsFilters) {
  using V = std::vector<int64_t>;
  // Without filters the list is ordered by arrival: 4 (2025-12-30), 1, 2, 5 (2027-01-01), leaving
  // out cancelled 3. A filter of the wrong type is ignored rather than refused. The guest filter
  // is a case-blind substring match, not trimmed. arrivalFrom includes its value and arrivalBefore
  // excludes it, compared as text, so "2026" ≤ "2026-07-01" < "2027".
  const std::pair<const char*, V> cases[] = {
      {R"({"action":"list_bookings"})", {4, 1, 2, 5}},  // by arrival, cancelled left out
      {R"({"action":"list_bookings","includeCancelled":true})", {4, 1, 2, 3, 5}},
      {R"({"action":"list_bookings","includeCancelled":"true"})", {4, 1, 2, 5}},
      {R"({"action":"list_bookings","includeCancelled":false})", {4, 1, 2, 5}},
      {R"({"action":"list_bookings","apartmentId":1})", {1, 5}},
      {R"({"action":"list_bookings","apartmentId":1,"includeCancelled":true})", {1, 3, 5}},
      {R"({"action":"list_bookings","apartmentId":"1"})", {4, 1, 2, 5}},
      {R"({"action":"list_bookings","apartmentId":1.0})", {4, 1, 2, 5}},
      {R"({"action":"list_bookings","apartmentId":99})", {}},
      {R"({"action":"list_bookings","guest":"ana"})", {1, 2}},  // Ana and MARIANA
      {R"({"action":"list_bookings","guest":"ANA H"})", {1}},
      {R"({"action":"list_bookings","guest":"šimić"})", {2}},
      {R"({"action":"list_bookings","guest":"ŠIMIĆ"})", {2}},
      {R"({"action":"list_bookings","guest":"žužić"})", {4}},
      {R"({"action":"list_bookings","guest":"BJÖRN"})", {5}},
      {R"({"action":"list_bookings","guest":""})", {4, 1, 2, 5}},
      {R"({"action":"list_bookings","guest":" ana"})", {}},  // not trimmed
      {R"({"action":"list_bookings","guest":5})", {4, 1, 2, 5}},
      {R"({"action":"list_bookings","arrivalFrom":"2026-07-05"})", {2, 5}},
      {R"({"action":"list_bookings","arrivalBefore":"2026-07-05"})", {4, 1}},
      {R"({"action":"list_bookings","arrivalFrom":"2026-07-05","arrivalBefore":"2026-07-05"})", {}},
      {R"({"action":"list_bookings","arrivalFrom":"2026","arrivalBefore":"2027"})", {1, 2}},
      {R"({"action":"list_bookings","arrivalFrom":"2026","includeCancelled":true,"arrivalBefore":"2027"})",
       {1, 2, 3}},
      {R"({"action":"list_bookings","arrivalBefore":""})", {}},
      {R"({"action":"list_bookings","arrivalFrom":"x"})", {}},
      {R"({"action":"list_bookings","arrivalFrom":2026})", {4, 1, 2, 5}},
      {R"({"action":"list_bookings","guest":"a","apartmentId":2,"arrivalFrom":"2026-01-01"})", {2}},
  };
  for (const auto& [request, want] : cases) EXPECT_EQ(ids(request), want) << request;
}

TEST_F(AssistantRead, DispatchOfUnknownNamesAndReadFailures) {
  // Names are whole and exact.
  for (const char* name : {"delete_booking", "list_bookings ", "LIST_BOOKINGS", "get_booking\\u0000", "quote\\n"})
    EXPECT_EQ(error_of(std::string(R"({"action":")") + name + "\"}"), assistant_actions::kUnsupported) << name;
  EXPECT_EQ(error_of(R"({"action":["describe"]})"), "Missing action");
  // A store failure is answered with SQLite's message.
  exec(c, "DROP TABLE pricing_settings");
  EXPECT_EQ(error_of(R"({"action":"list_pricing"})"), "no such table: pricing_settings");
  exec(c, "DROP TABLE apartment_defaults");
  EXPECT_EQ(error_of(R"({"action":"list_apartments"})"), "no such table: apartment_defaults");
  // Listing bookings also reads apartment_defaults, so it fails the same way as the apartment
  // list.
  EXPECT_EQ(error_of(R"({"action":"list_bookings"})"), "no such table: apartment_defaults");
  std::string text;
  auto listed = assistant::list_bookings_text(c, parse(R"({"action":"list_bookings"})"), text);
  EXPECT_EQ(listed.ok() ? "(listed)" : listed.error(), "no such table: apartment_defaults");
}

// `count` more reservations of apartment 2, from 2030 on, each with notes
// of some 2,000 bytes ending in a line feed, a quotation mark and a backslash,
// and stored in an order other than their arrivals' (every tenth arrives
// ten years later).
void add_long_rows(sql::Connection& c, int count) {
  // k runs from 0 to count-1. The arrival is 2030-01-01 plus k days, plus 3660 more when k % 10 is
  // 0, and the departure is one day later. For k=3 that is +3 days with 2003 'n's; for k=10 it is
  // +3670 days. The notes are 2000 + k%7 'n's, then a line feed, a quotation mark and a backslash.
  exec(c, R"sql(
    WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < )sql" + std::to_string(count - 1) + R"sql()
    INSERT INTO bookings(apartment_id,guest,email,arrival,departure,adults,children,total_cents,deposit_cents,notes)
    SELECT 2, 'Gost ' || k || ' Ž', 'g' || k || '@example.com',
           date('2030-01-01', '+' || (k + 3660 * (k % 10 = 0)) || ' days'),
           date('2030-01-01', '+' || (k + 3660 * (k % 10 = 0) + 1) || ' days'), 2, 0, 10000, 0,
           printf('%.*c', 2000 + k % 7, 'n') || char(10) || '"' || char(92) FROM n;)sql");
}

TEST_F(AssistantRead, LongListIsTheWritersTextAndFailsWhole) {
  // A list of many pieces, larger than the spool keeps in memory.
  add_long_rows(c, 3000);
  const auto args = std::vector<std::string>{"--database", path};
  // The whole list, a guest filter that matches some of the long rows, and an apartment with no
  // reservations, which gives an empty list.
  for (const char* request : {R"({"action":"list_bookings"})", R"({"action":"list_bookings","guest":"gost 1"})",
                              R"({"action":"list_bookings","apartmentId":7})"}) {
    // The bytes of the value's own writer, in the envelope.
    auto value = ask(request);
    ASSERT_TRUE(value.ok()) << value.error();
    const auto r = run(dir, args, request);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"data\":" + json::dump(*value) + ",\"ok\":true}\n") << request;
  }
  // The answer is more than 1 MiB past the spool's in-memory part, so the spool goes beyond
  // memory.
  EXPECT_GT(run(dir, args, R"({"action":"list_bookings"})").out.size(), Spool::kInMemory + (1u << 20));

  // A malformed row at the very end of the list, and one that the filter
  // leaves out: either way the answer is the one failure line.
  exec(c, "PRAGMA ignore_check_constraints=1; UPDATE bookings SET notes=CAST(x'ff' AS TEXT) "
          "WHERE arrival=(SELECT max(arrival) FROM bookings)");
  auto fails_alike = [&](const std::string& message) {
    EXPECT_EQ(error_of(R"({"action":"list_bookings"})"), message);
    for (const char* request : {R"({"action":"list_bookings"})", R"({"action":"list_bookings","apartmentId":1})"}) {
      const auto r = run(dir, args, request);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, failure_line(message)) << request;
      // The text starts as "kept" and must be unchanged on failure: a failing list appends
      // nothing.
      std::string text = "kept";
      auto listed = assistant::list_bookings_text(c, parse(request), text);
      EXPECT_EQ(listed.ok() ? "(listed)" : listed.error(), message);
      EXPECT_EQ(text, "kept");
    }
  };
  fails_alike("Invalid UTF-8 sequence at byte 0 in column index: 16, name: notes");
  // Of two malformed rows, the one first in arrival order names the failure,
  // though another is stored before it.
  exec(c, "UPDATE bookings SET guest=CAST(x'ff' AS TEXT) WHERE id=4; "
          "UPDATE bookings SET email=CAST(x'ff' AS TEXT) WHERE id=1");
  fails_alike("Invalid UTF-8 sequence at byte 0 in column index: 2, name: guest");
  // After every failed list the connection is back in autocommit, with no transaction left open.
  EXPECT_TRUE(c.autocommit());
}

TEST_F(AssistantRead, ListOrderIsByArrivalBytesThenIdForAnyArrivalText) {
  // Arrivals that are not dates, stored in another order: a prefix comes
  // before the longer text, bytes beyond ASCII after it, equal arrivals by id.
  // (Empty departures, so that no two stays overlap.)
  exec(c, "PRAGMA ignore_check_constraints=1; INSERT INTO bookings(id,apartment_id,guest,email,arrival,departure,"
          "adults,children,total_cents,deposit_cents) VALUES"
          "(20,3,'a','','ž','',1,0,0,0),(21,3,'b','','2026-07-01 ','',1,0,0,0),(22,3,'c','','2026','',1,0,0,0),"
          "(23,3,'d','','','',1,0,0,0),(11,3,'e','','2026-07-01 ','',1,0,0,0),(24,3,'f','','~','',1,0,0,0),"
          "(12,3,'g','',CAST(x'32303236002d' AS TEXT),'',1,0,0,0)");
  // The empty arrival comes first. 22 comes before 1 because a prefix sorts first, 11 before 21 by
  // id, and 24 before 20 because 20's bytes lie beyond ASCII.
  EXPECT_EQ(ids(R"({"action":"list_bookings"})"), (std::vector<int64_t>{23, 4, 22, 12, 1, 11, 21, 2, 5, 24, 20}));
  // Inside a caller's transaction the list reads within it and leaves it open.
  exec(c, "BEGIN; DELETE FROM bookings WHERE id=1");
  std::string text;
  ASSERT_TRUE(assistant::list_bookings_text(c, parse(R"({"action":"list_bookings"})"), text).ok());
  EXPECT_EQ(text.find("\"id\":1,"), std::string::npos);
  EXPECT_FALSE(c.autocommit());
  exec(c, "ROLLBACK");
}

TEST_F(AssistantRead, AStalledReaderOfTheListKeepsNoWriterWaiting) {
  add_long_rows(c, 3000);
  const auto value = ask(R"({"action":"list_bookings"})");
  ASSERT_TRUE(value.ok()) << value.error();
  // The exact bytes the child must write, taken from the in-process value before any write
  // happens.
  const std::string expected = "{\"data\":" + json::dump(*value) + ",\"ok\":true}\n";
  const int64_t before = scalar(path, "SELECT count(*) FROM bookings");

  // The list goes into a pipe that no one reads until the writes are done.
  const std::string in = dir.file("list");
  testing_support::write_file(in, R"({"action":"list_bookings"})");
  int pipe_fds[2];
  // O_CLOEXEC keeps the child from inheriting the read end. dup2 gives the child's descriptor 1
  // without the close-on-exec flag.
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  std::vector<std::string> argv_text = {TIDEWELL_BINARY, "--assistant", "--database", path};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, TIDEWELL_BINARY, &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipe_fds[1]);

  // Once the list is under way (the pipe holds half its capacity; it never
  // holds it all, being kept in pages) the lister waits on its reader.
  const int capacity = ::fcntl(pipe_fds[0], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  ASSERT_LT(static_cast<size_t>(capacity), expected.size());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Polls the queued byte count every 5 ms until half the capacity has arrived, and fails after
  // two minutes.
  for (int queued = 0; queued < capacity / 2; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    ASSERT_EQ(::ioctl(pipe_fds[0], FIONREAD, &queued), 0);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the list never filled the pipe";
  }

  // An assistant's reservation and a window's save beside it both go
  // through at once, far within the busy timeout.
  auto started = std::chrono::steady_clock::now();
  // A second assistant process writes while the lister is blocked. Taking less than 4 seconds,
  // against a five-second busy timeout, shows the lister holds nothing that makes a writer wait.
  const auto created = run(dir, {"--database", path},
                           R"({"action":"create_booking","booking":{"requestId":"beside-list","apartmentId":1,)"
                           R"("guest":"Eva","email":"eva@example.com","arrival":"2028-07-01","departure":"2028-07-03"}})");
  EXPECT_EQ(created.status, 0) << created.out;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  {
    auto opened = db::open(path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    // The desktop's path: its own opening of the file wrapped in a Database, saving through the
    // save_booking command with a new booking (id null).
    Database window(path, std::move(opened).value());
    started = std::chrono::steady_clock::now();
    const auto saved = commands::handle(
        window, "save_booking",
        R"({"booking":{"id":null,"apartmentId":2,"guest":"Ivo","email":"","phone":"","country":"HR",)"
        R"("source":"Direct","arrival":"2029-07-01","departure":"2029-07-03","adults":1,"children":0,)"
        R"("totalCents":100,"depositCents":0,"depositPaid":false,"balancePaid":false,"currency":"EUR",)"
        R"("notes":"","cancelled":false,"pricingSnapshot":null}})");
    EXPECT_TRUE(saved.ok) << saved.text;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  }
  // Both writes reached the file while the first child was still blocked.
  EXPECT_EQ(scalar(path, "SELECT count(*) FROM bookings"), before + 2);

  // The list, read now, is whole: the reservations as they were.
  std::string got;
  char buffer[1 << 16];
  // Reads until end of file and retries reads interrupted by a signal. Any other error fails the
  // test.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The size is compared first, and equality through EXPECT_TRUE, so a mismatch does not print
  // megabytes. An equal answer means the list excludes the two reservations added meanwhile.
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST(AssistantLower, UnicodeLowerCaseMapping) {
  // Only letters change; spaces and case-less characters pass through.
  EXPECT_EQ(assistant::lower("ANA Horvat"), "ana horvat");
  EXPECT_EQ(assistant::lower("ŠIMIĆ"), "šimić");
  // Every capital sigma maps to σ here, since none of them ends the word.
  EXPECT_EQ(assistant::lower("ΣΟΦΙΑ"), "σοφια");
  EXPECT_EQ(assistant::lower("ÅSA İ I"), "åsa i\u0307 i");  // root mapping: I is i, not dotless
  // Empty text stays empty.
  EXPECT_EQ(assistant::lower(""), "");
}

}  // namespace
