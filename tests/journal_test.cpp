// The request journal of the assistant's changes and operation_status, with a
// change of the test's own: it adds a row to a table of its own and answers a
// value built from the request, so every run of a change leaves a trace.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "db.h"
#include "journal.h"
#include "request_helpers.h"
#include "store_fixture.h"
#include "support.h"

using store_fixture::dump;
using store_fixture::exec;
using store_fixture::scalar;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The refusal the change returns when the request has "stale"; tests expect it after the "error: "
// prefix.
constexpr const char* kStale = "Data changed or expected record missing. Read it again before retrying.";

// The test's change. Request keys steer it: "stale" refuses after writing,
// "orphan" also writes a row whose deferred foreign key fails at COMMIT,
// "slow" sleeps inside the transaction.
Result<json::Value> change(sql::Connection& c, const json::Value& request) {
  // Inserts a row before anything else, so every run that is kept shows in changes and every
  // rolled-back run leaves none.
  if (auto r = c.exec("INSERT INTO changes(action) VALUES('" + request.value("action", "") + "')"); !r)
    return fail(r.error().message);
  // The orphan's booking_id has a deferred key, so this insert succeeds and the failure surfaces
  // only at COMMIT.
  if (request.contains("orphan")) {
    if (auto r = c.exec("INSERT INTO orphans VALUES(987654)"); !r) return fail(r.error().message);
  }
  // Keeps the transaction open for 200 ms, so that concurrent processes overlap inside it.
  if (request.contains("slow")) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Failing after the insert checks that the journal rolls back the change's own write.
  if (request.contains("stale")) return fail(kStale);
  // runs counts the rows at the time of running, so a replay that ran the change again would
  // answer a larger number. The text and the list hold escapes, a three-byte character, a float,
  // null and false, to check that the stored answer comes back intact.
  json::Value answer = json::Value::object();
  answer["runs"] = *c.query_int64("SELECT count(*) FROM changes");
  answer["name"] = request.value("name", "");
  answer["text"] = "line\nquote\" slash/ \xe2\x82\xac";
  answer["list"] = json::Value::array({1, 2.5, nullptr, false});
  return answer;
}

// IF NOT EXISTS lets the fixture and later connections call this on the same file.
void prepare_tables(sql::Connection& c) {
  exec(c,
       "CREATE TABLE IF NOT EXISTS changes(n INTEGER PRIMARY KEY, action TEXT);"
       "CREATE TABLE IF NOT EXISTS orphans(booking_id INTEGER REFERENCES bookings(id) "
       "DEFERRABLE INITIALLY DEFERRED);");
}

// A failed open is recorded as a failure of the running test.
sql::Connection open_file(const std::string& path) {
  auto c = db::open(path);
  if (!c) ADD_FAILURE() << c.error();
  return std::move(c).value();
}

// Text that doesn't parse fails the running test and yields a default Value.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// Runs one request through the journal and answers the compact answer text
// or "error: <message>".
std::string ask(sql::Connection& c, const std::string& request) {
  // change is the callback the journal runs for an id it has not completed; the replay cases show
  // it is not called on a replay.
  auto r = assistant_actions::run_journaled(c, parse(request), change);
  return r ? json::dump(*r) : "error: " + r.error();
}

std::string status(sql::Connection& c, const std::string& request) {
  auto r = assistant_actions::operation_status(c, parse(request));
  return r ? json::dump(*r) : "error: " + r.error();
}

class Journal : public ::testing::Test {
 protected:
  // Each test gets a fresh database file in its own temporary folder, with the test's tables
  // added.
  void SetUp() override {
    c = open_file(dir.file("tidewell.sqlite"));
    prepare_tables(c);
  }
  TempDir dir;
  sql::Connection c;
};

TEST_F(Journal, FingerprintIsTheHashOfTheCompactSortedRequest) {
  const auto request = parse(" {\n \"requestId\" : \"abcdefgh\", \"b\":\"\\u00e9\\/\\u001f\\t\",\"a\":[1,1e2,{\"z\":1,\"y\":2}],"
                             "\"b\":\"\\u00e9\\/\\u001f\\t\"}");
  const std::string canonical = "{\"a\":[1,100.0,{\"y\":2,\"z\":1}],\"b\":\"\xc3\xa9/\\u001f\\t\",\"requestId\":\"abcdefgh\"}";
  EXPECT_EQ(json::dump(request), canonical);
  EXPECT_EQ(assistant_actions::fingerprint(request), assistant_actions::hash(canonical));
  EXPECT_EQ(assistant_actions::fingerprint(request).size(), 64u);
  // 3 and 3.0 are different requests.
  EXPECT_NE(assistant_actions::fingerprint(parse("{\"n\":3}")), assistant_actions::fingerprint(parse("{\"n\":3.0}")));
}

TEST_F(Journal, ReplaysTheSameRequestAndRefusesAnotherUnderItsId) {
  const std::string first_request =
      R"({"action":"save_apartment","requestId":"req-0001","expected":{"a":1,"b":2},"name":"Ana"})";
  // The first run writes the only changes row and marks the id completed.
  const std::string first = ask(c, first_request);
  ASSERT_EQ(first.rfind("{", 0), 0u) << first;
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM changes"), 1);
  EXPECT_EQ(status(c, R"({"requestId":"req-0001"})"), R"({"completed":true})");

  // Someone changes the data meanwhile; a replay still answers the first run.
  exec(c, "INSERT INTO changes(action) VALUES('desktop')");
  // The snapshot includes the extra row, so a replay must neither run change nor write anything,
  // and must still answer runs as 1 from the first run.
  const std::string before = dump(c);

  struct Case {
    const char* what;
    std::string request;
    std::string answer;
  };
  const std::string used = std::string("error: ") + assistant_actions::kRequestIdUsed;
  // Replays match on the canonical fingerprint. Reordering, spacing and escapes leave it
  // unchanged. A changed value, an extra key, another action, or 1.0 in place of 1 all change it,
  // and the id is then refused.
  const Case cases[] = {
      {"same text", first_request, first},
      {"reordered, re-spaced, escaped",
       " { \"name\" : \"\\u0041na\", \"expected\":{\"b\":2,\"a\":1},\n\t\"requestId\":\"req-0001\",\"action\":\"save_apartment\"} ",
       first},
      {"changed expected", R"({"action":"save_apartment","requestId":"req-0001","expected":{"a":1,"b":3},"name":"Ana"})", used},
      {"extra key", R"({"action":"save_apartment","requestId":"req-0001","expected":{"a":1,"b":2},"name":"Ana","x":null})", used},
      {"other action", R"({"action":"cancel_reservation","requestId":"req-0001","expected":{"a":1,"b":2},"name":"Ana"})", used},
      {"number as float", R"({"action":"save_apartment","requestId":"req-0001","expected":{"a":1.0,"b":2},"name":"Ana"})", used},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(ask(c, k.request), k.answer);
    EXPECT_EQ(dump(c), before);  // nothing ran, nothing was written
    // autocommit shows that neither a replay nor a refusal left a transaction open.
    EXPECT_TRUE(c.autocommit());
  }
}

TEST_F(Journal, FailedChangeLeavesNoRowAndTheCorrectedOneRuns) {
  const std::string before = dump(c);
  // The change inserts its row and then fails; the journal answers the change's own message with
  // the prefix.
  EXPECT_EQ(ask(c, R"({"action":"update_reservation","requestId":"retry-me","stale":true})"),
            std::string("error: ") + kStale);
  EXPECT_EQ(dump(c), before);  // the change's own row was rolled back
  // A failed run records nothing, so the id is still free to use.
  EXPECT_EQ(status(c, R"({"requestId":"retry-me"})"), R"({"completed":false})");

  // The same id with the cause removed now runs; its answer starts with "list" because keys are
  // written sorted.
  const std::string corrected = ask(c, R"({"action":"update_reservation","requestId":"retry-me"})");
  EXPECT_EQ(corrected.rfind("{\"list\":", 0), 0u) << corrected;
  EXPECT_EQ(status(c, R"({"requestId":"retry-me"})"), R"({"completed":true})");
  // A third send replays the corrected answer and does not run the change.
  EXPECT_EQ(ask(c, R"({"action":"update_reservation","requestId":"retry-me"})"), corrected);
}

TEST_F(Journal, RequestIdBytesAndKinds) {
  const std::string euro = "\xe2\x82\xac";  // one character, three bytes
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string length = std::string("error: ") + assistant_actions::kRequestIdLength;
  struct Case {
    std::string id;  // JSON text of the requestId value, or empty for none
    bool runs;
    std::string refusal;
  };
  // The id is measured in bytes, not characters: 8 to 100 bytes run, while 7 and 101 are refused.
  // With the three-byte character, 2 copies plus "a" make 7 bytes and 33 copies plus "ab" make
  // 101. A number, or no id at all, reads as missing.
  const Case cases[] = {
      {"\"" + std::string(7, 'a') + "\"", false, length},
      {"\"" + std::string(8, 'a') + "\"", true, ""},
      {"\"" + std::string(100, 'b') + "\"", true, ""},
      {"\"" + std::string(101, 'c') + "\"", false, length},
      {"\"" + repeat(euro, 2) + "a\"", false, length},                // 3 characters, 7 bytes
      {"\"" + repeat(euro, 2) + "ab\"", true, ""},                    // 4 characters, 8 bytes
      {"\"" + repeat(euro, 33) + "a\"", true, ""},                    // 34 characters, 100 bytes
      {"\"" + repeat(euro, 33) + "ab\"", false, length},              // 35 characters, 101 bytes
      {"\"" + repeat(euro, 40) + "\"", false, length},              // 40 characters, 120 bytes
      {"12345678", false, "error: Missing requestId"},
      {"", false, "error: Missing requestId"},
      {"\"        \"", true, ""},  // taken as sent, never trimmed
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    const std::string before = dump(c);
    // An empty id stands for a request with no requestId key.
    const std::string request =
        k.id.empty() ? R"({"action":"save_apartment"})" : R"({"action":"save_apartment","requestId":)" + k.id + "}";
    const std::string answer = ask(c, request);
    // A run writes and marks the id completed; a refusal writes nothing.
    if (k.runs) {
      EXPECT_EQ(answer.rfind("{", 0), 0u) << answer;
      EXPECT_NE(dump(c), before);
      EXPECT_EQ(status(c, "{\"requestId\":" + k.id + "}"), R"({"completed":true})");
    } else {
      EXPECT_EQ(answer, k.refusal);
      EXPECT_EQ(dump(c), before);
    }
  }
}

TEST_F(Journal, OperationStatus) {
  ASSERT_EQ(ask(c, R"({"action":"save_apartment","requestId":"done-0001"})").rfind("{", 0), 0u);
  // An id used only by reservation creation's own journal is not a change here.
  exec(c,
       "INSERT INTO apartments(name,adults,children,color) VALUES('A',2,0,'blue');"
       "INSERT INTO bookings(apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents) "
       "VALUES(1,'G','2025-01-01','2025-01-02',1,0,100,30);"
       "INSERT INTO assistant_requests VALUES('created-1','{}',1);");
  struct Case {
    const char* request;
    const char* answer;
  };
  // operation_status reads only the change journal, so created-1, stored in assistant_requests,
  // reads as not completed. Ids are not length-checked, they are compared byte for byte, and they
  // must be strings.
  const Case cases[] = {
      {R"({"requestId":"done-0001"})", R"({"completed":true})"},
      {R"({"requestId":"never-used"})", R"({"completed":false})"},
      {R"({"requestId":"abc"})", R"({"completed":false})"},  // no length rule here
      {R"({"requestId":"created-1"})", R"({"completed":false})"},
      {R"({"requestId":"DONE-0001"})", R"({"completed":false})"},  // compared byte for byte
      {R"({"requestId":7})", "error: Missing requestId"},
      {R"({})", "error: Missing requestId"},
  };
  const std::string before = dump(c);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.request);
    EXPECT_EQ(status(c, k.request), k.answer);
  }
  // Asking for a status never writes.
  EXPECT_EQ(dump(c), before);
}

TEST_F(Journal, FailuresAfterTheChangeRollItBack) {
  // An unreadable stored response.
  const std::string bad = R"({"action":"save_apartment","requestId":"broken-1"})";
  // Stores a journal row whose fingerprint matches bad but whose answer is the 5-character text
  // {"a":, so parsing the replay fails at column 5.
  exec(c, "INSERT INTO assistant_operations VALUES('broken-1','" + assistant_actions::fingerprint(parse(bad)) +
              "','{\"a\":')");
  std::string before = dump(c);
  // The parser's message is answered as is, and the database stays as it was.
  EXPECT_EQ(ask(c, bad), "error: EOF while parsing a value at line 1 column 5");
  EXPECT_EQ(dump(c), before);

  // The journal row cannot be written: the change goes with it.
  exec(c, "CREATE TRIGGER full BEFORE INSERT ON assistant_operations BEGIN SELECT RAISE(ABORT,'journal full'); END");
  before = dump(c);
  // The trigger aborts every journal insert, so the change's own row is rolled back together with
  // the failed journal write.
  EXPECT_EQ(ask(c, R"({"action":"save_apartment","requestId":"no-room-1"})"), "error: journal full");
  EXPECT_EQ(dump(c), before);
  exec(c, "DROP TRIGGER full");

  // COMMIT fails (a deferred foreign key): rolled back, its message answered.
  before = dump(c);
  // The orphan row passes its insert and fails at COMMIT. The journal rolls everything back,
  // answers the database's message, and leaves the id free.
  EXPECT_EQ(ask(c, R"({"action":"save_apartment","requestId":"orphan-1","orphan":1})"),
            "error: FOREIGN KEY constraint failed");
  EXPECT_EQ(dump(c), before);
  EXPECT_TRUE(c.autocommit());
  EXPECT_EQ(status(c, R"({"requestId":"orphan-1"})"), R"({"completed":false})");
}

// Holds the database's write lock from a connection of its own for `hold`,
// or, with `until`, until that is set however long it takes.
std::thread hold_write_lock(const std::string& path, std::chrono::milliseconds hold, std::promise<void>& taken,
                            std::future<void> until = {}) {
  // BEGIN IMMEDIATE takes the write lock at once, and taken is set only after that, so the caller
  // asks while the lock is surely held. A valid until waits for the caller's signal; otherwise the
  // lock is kept for hold.
  return std::thread([path, hold, &taken, until = std::move(until)] {
    auto other = open_file(path);
    EXPECT_TRUE(other.exec("BEGIN IMMEDIATE").ok());
    taken.set_value();
    if (until.valid()) until.wait();
    else std::this_thread::sleep_for(hold);
    EXPECT_TRUE(other.exec("COMMIT").ok());
  });
}

TEST_F(Journal, WaitsForAWriteLockWithinTheBusyTimeout) {
  std::promise<void> taken;
  auto holder = hold_write_lock(dir.file("tidewell.sqlite"), std::chrono::seconds(2), taken);
  taken.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = ask(c, R"({"action":"save_apartment","requestId":"waited-1"})");
  const auto waited = std::chrono::steady_clock::now() - start;
  holder.join();
  EXPECT_EQ(answer.rfind("{", 0), 0u) << answer;
  // The answer came only after the lock was released about two seconds later, within the
  // five-second busy timeout. The 1500 ms bound leaves room for the time between taking the lock
  // and starting the clock.
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM changes"), 1);
}

TEST_F(Journal, LockHeldPastTheBusyTimeoutChangesNothing) {
  const std::string before = dump(c);
  std::promise<void> taken, answered;
  // With no hold time, the lock stays until answered is set, which happens after the ask has timed
  // out.
  auto holder = hold_write_lock(dir.file("tidewell.sqlite"), {}, taken, answered.get_future());
  taken.get_future().wait();
  const std::string request = R"({"action":"save_apartment","requestId":"locked-1"})";
  EXPECT_EQ(ask(c, request), "error: database is locked");  // after the five seconds' busy timeout
  // The lock is released only after the answer, so the ask can't succeed because the lock ended
  // early.
  answered.set_value();
  holder.join();
  EXPECT_EQ(dump(c), before);
  EXPECT_TRUE(c.autocommit());
  // The same id can be sent again once the lock is gone.
  EXPECT_EQ(ask(c, request).rfind("{", 0), 0u);
}

// Eight forked processes send one slow request at once. The journal must run the change once and
// give every process the same answer.
TEST(JournalProcesses, EightProcessesSendingOneRequestRunItOnce) {
  TempDir dir;
  const std::string path = dir.file("tidewell.sqlite");
  {
    // The connection closes at the end of the block, before any fork.
    auto c = open_file(path);
    prepare_tables(c);
  }
  const std::string request = R"({"action":"save_apartment","requestId":"together-1","slow":true,"name":"Ana"})";
  // Every child opens its own connection and waits for the start pipe to
  // close, so that all eight ask at once.
  int start[2];
  // No byte is ever written to the pipe: a child's read returns only when every write end is
  // closed, and that frees all eight children together.
  ASSERT_EQ(::pipe(start), 0);
  constexpr int kProcesses = 8;
  pid_t pids[kProcesses];
  for (int i = 0; i < kProcesses; ++i) {
    pids[i] = ::fork();
    ASSERT_GE(pids[i], 0);
    // Each child closes its own copy of the write end, or its read would never see end of file.
    if (pids[i] == 0) {
      ::close(start[1]);
      auto opened = db::open(path);
      // Exit status 2 marks a failed open; the parent expects 0.
      if (!opened) ::_exit(2);
      sql::Connection c = std::move(opened).value();
      char b;
      (void)::read(start[0], &b, 1);
      auto answer = assistant_actions::run_journaled(c, *json::parse(request), change);
      // Each child writes its answer or its error to a file of its own, for the parent to compare.
      write_file(dir.file("answer-" + std::to_string(i)), answer ? json::dump(*answer) : "error: " + answer.error());
      ::_exit(0);
    }
  }
  ::close(start[0]);
  // Gives the children time to open their connections before the start pipe closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let every child open its connection
  ::close(start[1]);
  for (pid_t pid : pids) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  auto c = open_file(path);
  // One changes row and one journal row show the change ran once; identical answers show the other
  // seven got the stored one.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM changes"), 1);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM assistant_operations"), 1);
  const std::string first = read_file(dir.file("answer-0"));
  EXPECT_EQ(first.rfind("{\"list\":", 0), 0u) << first;
  for (int i = 1; i < kProcesses; ++i) EXPECT_EQ(read_file(dir.file("answer-" + std::to_string(i))), first) << i;
}

}  // namespace

namespace {

// operation_status through the real program: one answer line, exit status.
TEST(JournalProcesses, OperationStatusAnswersThroughTheProgram) {
  TempDir dir;
  const std::string path = dir.file("tidewell.sqlite");
  {
    auto c = open_file(path);
    prepare_tables(c);
    // Commits one change under committed-1 and closes the connection before the program opens the
    // file.
    ASSERT_EQ(ask(c, R"({"action":"save_apartment","requestId":"committed-1"})").rfind("{", 0), 0u);
  }
  struct Case {
    const char* request;
    const char* line;
    int status;
  };
  // The program wraps an answer as data with ok true and exit status 0, and an error as error with
  // ok false and exit status 1. A requestId given as an array reads as missing.
  const Case cases[] = {
      {R"({"action":"operation_status","requestId":"committed-1"})", "{\"data\":{\"completed\":true},\"ok\":true}\n", 0},
      {R"({"action":"operation_status","requestId":"unknown"})", "{\"data\":{\"completed\":false},\"ok\":true}\n", 0},
      {R"({"action":"operation_status","requestId":["committed-1"]})", "{\"error\":\"Missing requestId\",\"ok\":false}\n", 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.request);
    write_file(dir.file("request"), k.request);
    const std::string cmd = std::string(TIDEWELL_BINARY) + " --assistant --database '" + path + "' <'" +
                            dir.file("request") + "' >'" + dir.file("answer") + "' 2>&1";
    // Runs the real executable with the request file on stdin, and both stdout and stderr going to
    // the answer file.
    const int st = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), k.status);
    EXPECT_EQ(read_file(dir.file("answer")), k.line);
  }
}

}  // namespace
