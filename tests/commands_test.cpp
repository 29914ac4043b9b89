// The command table without a window: names, argument decoding, the database
// guard's three answers and the order of checks before and under the lock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "commands.h"
#include "backup_err.h"
#include "db.h"
#include "snapshot.h"
#include "support.h"
#include "ticket_store.h"

using testing_support::gunzip;
using testing_support::TempDir;

namespace {

// Each instance owns a fresh temporary directory and one database file in it. The connection from
// db::open is handed to Database together with the same path, so commands, dump and the load_data
// snapshot's databasePath all refer to that one file.
struct Fixture {
  TempDir dir;
  std::unique_ptr<Database> db;
  Fixture() {
    auto c = db::open(dir.file("tidewell.sqlite"));
    EXPECT_TRUE(c.ok());
    db = std::make_unique<Database>(dir.file("tidewell.sqlite"), std::move(c).value());
  }
  // Sends the raw JSON argument text through commands::handle, the same entry that decodes
  // arguments, runs the database guard and runs the command.
  commands::Answer call(std::string_view name, std::string_view args) {
    return commands::handle(*db, name, args);
  }
  // Renders every row of the six tables as pipe-terminated cells, one line per row, read through
  // the handle's with. The tests compare two dumps to prove that a refused command wrote nothing.
  std::string dump() {
    // The leading dereference takes the Result's value, so every caller assumes the dump itself
    // succeeds.
    return *db->with([](sql::Connection& c) -> Result<std::string> {
      std::string out;
      for (const char* t : {"apartments", "bookings", "pricing_periods", "apartment_rates", "pricing_settings",
                            "apartment_defaults"}) {
        auto st = c.prepare(std::string("SELECT * FROM ") + t);
        if (!st) return fail(st.error().message);
        while (*st->step()) {
          for (int i = 0; i < st->column_count(); ++i) {
            auto v = st->opt_text_at(i);
            auto n = st->opt_int64_at(i);
            // The integer reading is tried first, so a cell that reads as both a number and text
            // is shown as the number. A cell that reads as neither is shown as "null".
            out += n.ok() && n->has_value() ? std::to_string(**n) : (v.ok() && v->has_value() ? **v : "null");
            out += '|';
          }
          out += '\n';
        }
      }
      return out;
    });
  }
};

// One command call: the expected ok flag and the exact answer text. For a success, the text is the
// JSON result, for example "null" for a command that returns no value.
struct Case {
  const char* command;
  const char* args;
  bool ok;
  const char* text;
};

}  // namespace

// Names are matched exactly, so "load" and "LOAD_DATA" are both unknown. An id must be a JSON
// integer: the string "1", the float 1.0 and null are each refused. Keys are case-sensitive, so
// "Id" leaves id missing. 12000 bps is past 100% and is refused by the command's own check.
// Deleting the absent id 99 still answers "null".
TEST(Commands, NamesAndArgumentDecoding) {
  const Case cases[] = {
      {"load", "{}", false, "Command load not found"},
      {"LOAD_DATA", "{}", false, "Command LOAD_DATA not found"},
      {"pricing_delete", R"({"id":"1"})", false,
       "invalid args `id` for command `pricing_delete`: invalid type: string \"1\", expected i64"},
      {"pricing_delete", R"({"id":1.0})", false,
       "invalid args `id` for command `pricing_delete`: invalid type: floating point `1.0`, expected i64"},
      {"pricing_delete", R"({"id":null})", false,
       "invalid args `id` for command `pricing_delete`: invalid type: null, expected i64"},
      {"pricing_delete", R"({"Id":1})", false,
       "invalid args `id` for command `pricing_delete`: command pricing_delete missing required key id"},
      {"save_booking", "{}", false,
       "invalid args `booking` for command `save_booking`: command save_booking missing required key booking"},
      {"advance_save", R"({"percentBps":12000})", false, "Advance percentage must be 0–100%."},
      {"pricing_quote", R"({"apartmentId":1,"arrival":5,"departure":"2026-01-02"})", false,
       "invalid args `arrival` for command `pricing_quote`: invalid type: integer `5`, expected a string"},
      {"pricing_delete", R"({"id":99})", true, "null"},
      {"advance_save", R"({"percentBps":2500})", true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // A fresh fixture for each case keeps one case's writes, such as advance_save's 2500, out of
    // the next case's dump.
    Fixture f;
    const auto before = f.dump();
    auto a = f.call(c.command, c.args);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.text, c.text);
    // Only refusals are checked for an unchanged database; the successful cases are allowed to
    // write.
    if (!c.ok) {
      EXPECT_EQ(f.dump(), before);
    }
  }
}

// An unknown key in the arguments is ignored. An empty database's snapshot has empty lists and the
// file's path, and pricing_load shows the fresh file's advance percentage of 3000 bps with no
// periods or rates.
TEST(Commands, LoadDataIgnoresExtraKeysAndAnswersTheSnapshot) {
  Fixture f;
  auto a = f.call("load_data", R"({"unexpected":[1,2,3]})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"apartments":[],"bookings":[],"databasePath":")" + f.dir.file("tidewell.sqlite") + "\"}");
  auto p = f.call("pricing_load", "{}");
  ASSERT_TRUE(p.ok) << p.text;
  EXPECT_EQ(p.text, R"({"advance_percent_bps":3000,"periods":[],"rates":[]})");
}

// On the window's large texts' road the face packs an answer from a size
// on; load_data writes a snapshot sure to reach it packed at once. Either
// way the page gets the same text (in ASCII), and the plain road the text.
TEST(Commands, LoadDataPackedIsTheTextInAscii) {
  Fixture f;
  // Non-ASCII names, including the surrogate pair in the guest names, make the snapshot's ASCII
  // form differ from its plain text.
  ASSERT_TRUE(f.call("save_apartment", R"({"apartment":{"id":null,"name":"\u017dal","adults":2,"children":0,)"
                                       R"("color":"blue","archived":false}})").ok);
  for (int k = 0; k < 40; ++k) {
    // Forty cancelled bookings on apartment 1 make the snapshot large. Arrival days cycle 1 to 28,
    // with a zero pad while k%28 is below 9: k=8 gives "09", k=9 gives "10", and k=28 wraps to
    // "01".
    auto r = f.call("save_booking",
                    R"({"booking":{"id":null,"apartmentId":1,"guest":"Gost \u00e9 \ud83d\ude00 )" + std::to_string(k) +
                        R"(","email":"","phone":"","country":"HR","source":"Direct","arrival":"2030-01-)" +
                        (k % 28 < 9 ? "0" : "") + std::to_string(k % 28 + 1) + R"(","departure":"2030-02-01","adults":1,)"
                        R"("children":0,"totalCents":100,"depositCents":0,"depositPaid":false,"balancePaid":false,)"
                        R"("currency":"EUR","notes":"","cancelled":true,"pricingSnapshot":null}})");
    ASSERT_TRUE(r.ok) << r.text;
  }
  const auto plain = f.call("load_data", "{}");
  // The plain answer from handle is not packed, and its text is the reference for every threshold
  // below.
  ASSERT_TRUE(plain.ok && !plain.packed) << plain.text;
  const json::Value args = json::Value::object();
  // The thresholds run from 1 up to one past the plain length. Packing is expected exactly when
  // the threshold is at most the text's length: the full length still packs, and length+1 does
  // not.
  for (size_t from : {size_t{1}, plain.text.size() / 2, plain.text.size() - 1, plain.text.size(), plain.text.size() + 1}) {
    SCOPED_TRACE(from);
    commands::Host host;
    host.pack_from = from;
    commands::Answer a = commands::dispatch(host, *f.db, "load_data", args);
    ASSERT_TRUE(a.ok) << a.text;
    commands::pack_answer(a, from);
    EXPECT_EQ(a.packed, from <= plain.text.size());
    // A packed text must gunzip to ascii_json of the plain text, and an unpacked text must equal
    // the plain text itself.
    EXPECT_EQ(a.packed ? gunzip(a.text) : a.text, a.packed ? ascii_json(plain.text) : plain.text);
  }
  // A row that cannot be read, found after the text has gone packed, fails
  // the whole answer as the snapshot fails.
  ASSERT_TRUE(f.db->with([](sql::Connection& c) {
    // ignore_check_constraints lets the invalid byte x'ff' be stored as the notes of the newest
    // booking, the row the tests treat as unreadable.
    return backup::lift(c.exec("PRAGMA ignore_check_constraints=1; UPDATE bookings SET notes=CAST(x'ff' AS TEXT) "
                               "WHERE id=(SELECT max(id) FROM bookings)"));
  }));
  // The expected text is the error db::snapshot itself gives. With threshold 1 the answer packs at
  // once, and with SIZE_MAX it never packs, yet both must fail with exactly this message.
  const std::string message = f.db->with([&](sql::Connection& c) { return db::snapshot(c, ""); }).error();
  for (size_t from : {size_t{1}, SIZE_MAX}) {
    commands::Host host;
    host.pack_from = from;
    const commands::Answer a = commands::dispatch(host, *f.db, "load_data", args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, message);
  }
  // A refusal is never packed.
  commands::Answer refusal{false, "No."};
  // Even a threshold of 0 leaves a not-ok answer unpacked and unchanged.
  commands::pack_answer(refusal, 0);
  EXPECT_FALSE(refusal.packed);
  EXPECT_EQ(refusal.text, "No.");
}

// load_data writes its answer after it has let go of the lock: meanwhile a
// save through the same handle, on another thread, and the assistant's
// creation, in a process of its own, both go through. The answer is the
// snapshot as it was read.
TEST(Commands, LoadDataWritesItsAnswerWithTheLockReleased) {
  Fixture f;
  // Apartment 1 with a summer rate gives both later bookings an apartment to book.
  ASSERT_TRUE(f.db->with([](sql::Connection& c) {
    return backup::lift(c.exec("INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Sea view',4,2,'sage');"
                               "INSERT INTO pricing_periods VALUES(1,'Summer','06-01','08-31');"
                               "INSERT INTO apartment_rates VALUES(1,1,10000)"));
  }));
  const auto read = f.call("load_data", "{}");
  ASSERT_TRUE(read.ok) << read.text;

  commands::Host host;
  std::future<commands::Answer> saved;
  testing_support::Answer created;
  // after_read runs inside dispatch, after the snapshot is read and before the answer is written.
  // created and saved are captured by reference, so both are filled by the time dispatch returns.
  host.after_read = [&] {
    created = testing_support::ask_assistant(
        f.dir, f.dir.file("tidewell.sqlite"),
        R"({"action":"create_booking","booking":{"requestId":"create-0001","apartmentId":1,"guest":"Eva",)"
        R"("email":"eva@example.com","arrival":"2026-06-20","departure":"2026-06-22"}})");
    // The save runs on its own thread through the same Database. If dispatch still held the lock,
    // the save would block, and the 20-second wait_for turns that into a failure.
    saved = std::async(std::launch::async, [&] {
      return f.call("save_booking",
                    R"({"booking":{"id":null,"apartmentId":1,"guest":"Ana","email":"","phone":"","country":"HR",)"
                    R"("source":"Direct","arrival":"2026-07-01","departure":"2026-07-04","adults":1,"children":0,)"
                    R"("totalCents":100,"depositCents":0,"depositPaid":false,"balancePaid":false,"currency":"EUR",)"
                    R"("notes":"","cancelled":false,"pricingSnapshot":null}})");
    });
    EXPECT_EQ(saved.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the save waited for the lock";
  };
  const auto answer = commands::dispatch(host, *f.db, "load_data", json::Value::object());
  EXPECT_TRUE(created.ok()) << created.line;
  ASSERT_TRUE(saved.valid());
  const auto save = saved.get();
  EXPECT_TRUE(save.ok) << save.text;
  // The answer equals the earlier read, so neither write made while it was being written reached
  // it. The following load_data must show both guests.
  EXPECT_EQ(answer.text, read.text);

  const auto after = f.call("load_data", "{}");
  EXPECT_NE(after.text.find("\"guest\":\"Eva\""), std::string::npos) << after.text;
  EXPECT_NE(after.text.find("\"guest\":\"Ana\""), std::string::npos) << after.text;
}

// A handle built with an open error answers that error for the data commands. Argument decoding
// and the percentage range are checked before the guard, so their messages still win. A handle
// with neither a connection nor an error answers the generic unavailable text.
TEST(Commands, GuardAnswersOfAnUnavailableDatabase) {
  const std::string open_error = open_error_text("This database needs a newer version of Tidewell. No changes were made.");
  Database without(std::string("/x/tidewell.sqlite"), std::optional<std::string>(open_error));
  for (const char* name : {"load_data", "pricing_load"}) {
    auto a = commands::handle(without, name, "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, open_error);
  }
  // Checks made before the lock still answer first.
  EXPECT_EQ(commands::handle(without, "advance_save", R"({"percentBps":-1})").text,
            "Advance percentage must be 0–100%.");
  EXPECT_EQ(commands::handle(without, "save_booking", "{}").text,
            "invalid args `booking` for command `save_booking`: command save_booking missing required key booking");

  Database bare(std::string("/x/tidewell.sqlite"), std::optional<std::string>());
  EXPECT_EQ(commands::handle(bare, "load_data", "{}").text, "Database is unavailable.");
}

TEST(Commands, AnOperationThatStopsMidwayPoisonsTheHandle) {
  Fixture f;
  // An exception thrown inside with comes back as the restart message. The handle then stays
  // unusable: later commands get the same message instead of running.
  auto r = f.db->with([](sql::Connection&) -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Database is unavailable. Restart Tidewell.");
  for (const char* name : {"load_data", "pricing_load"}) {
    auto a = f.call(name, "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Database is unavailable. Restart Tidewell.");
  }
}

TEST(Commands, PageRequestsThatAreNotCommands) {
  Fixture f;
  // handle_message reads the page's {command,args} envelope. Text that is not JSON and a million
  // opening brackets are both refused, and a load_data without args still runs.
  EXPECT_EQ(commands::handle_message(*f.db, R"({"command":"load","args":{}})").text, "Command load not found");
  EXPECT_FALSE(commands::handle_message(*f.db, "not json").ok);
  EXPECT_FALSE(commands::handle_message(*f.db, std::string(1000000, '[')).ok);
  auto a = commands::handle_message(*f.db, R"({"command":"load_data"})");
  EXPECT_TRUE(a.ok) << a.text;

  // A value of any size is echoed by its first 200 characters.
  const std::string big(50'000'000, '7'), shown = std::string(200, '7') + "\xE2\x80\xA6";
  EXPECT_EQ(commands::handle_message(*f.db, R"({"command":")" + big + R"("})").text,
            "Command " + shown + " not found");
  EXPECT_EQ(commands::handle_message(*f.db, R"({"command":"pricing_delete","args":{"id":")" + big + R"("}})").text,
            "invalid args `id` for command `pricing_delete`: invalid type: string \"" + shown + "\", expected i64");
  auto booking =
      commands::handle_message(*f.db, R"({"command":"save_booking","args":{"booking":{"adults":")" + big + R"("}}})");
  EXPECT_FALSE(booking.ok);
  EXPECT_LT(booking.text.size(), 400u) << booking.text.substr(0, 400);
  EXPECT_NE(booking.text.find("string \"" + shown + "\""), std::string::npos) << booking.text.substr(0, 400);
}
