// Saves while another connection writes to the same file: each of the three
// multi-statement saves waits for the other's write lock up to the 5-second
// busy timeout and then succeeds, or, when the lock outlasts the timeout,
// answers SQLite's busy message and writes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "pricing.h"
#include "rules.h"
#include "store_fixture.h"
#include "support.h"

using store_fixture::dump;
using store_fixture::exec;
using store_fixture::scalar;
using namespace std::chrono_literals;

namespace {

struct Save {
  const char* name;
  std::function<Result<int64_t>(sql::Connection&)> run;
};
void PrintTo(const Save& s, std::ostream* os) { *os << s.name; }

const Save kSaves[] = {
    {"save_booking",
     [](sql::Connection& c) {
       return db::save_booking(c, testing_support::booking(1, "Ana", "2025-07-01", "2025-07-03", 2));
     }},
    {"save_apartment",
     [](sql::Connection& c) {
       Apartment a;
       a.name = "Mill";
       a.adults = 2;
       a.color = "sage";
       return db::save_apartment(c, a);
     }},
    {"pricing_save",
     [](sql::Connection& c) {
       return pricing::save(c, Period{std::nullopt, "High season", "07-01", "08-31"}, {Rate{1, 0, 9500}});
     }},
};

// Another connection to `path` that holds the write lock, on a thread of its
// own, for `hold`, then commits a change to the advance percentage (or, with
// `commit` false, rolls it back). The constructor returns once the lock is
// held.
class WriteLockHolder {
 public:
  // A hold that lasts until the holder is destroyed, however slowly the
  // machine runs.
  static constexpr std::chrono::milliseconds kUntilDestroyed = std::chrono::milliseconds::max();

  WriteLockHolder(const std::string& path, std::chrono::milliseconds hold, bool commit) {
    std::promise<void> locked;
    auto held = locked.get_future();
    thread_ = std::thread([path, hold, commit, locked = std::move(locked), gone = gone_.get_future()]() mutable {
      auto c = db::open(path);
      const bool ok = c.ok() && c->exec("BEGIN IMMEDIATE; UPDATE pricing_settings SET advance_percent_bps=2500")
                                    .ok();
      if (!ok) ADD_FAILURE() << "the second connection could not take the write lock";
      locked.set_value();
      if (!ok) return;
      if (hold == kUntilDestroyed) gone.wait();
      else std::this_thread::sleep_for(hold);
      EXPECT_TRUE(c->exec(commit ? "COMMIT" : "ROLLBACK").ok());
    });
    held.wait();
  }
  ~WriteLockHolder() {
    gone_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> gone_;
  std::thread thread_;
};

class BusySave : public testing::TestWithParam<Save> {
 protected:
  void SetUp() override {
    auto c = db::open(path_);
    ASSERT_TRUE(c.ok()) << c.error();
    c_ = std::move(*c);
    exec(c_, "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Sea',4,2,'blue')");
  }

  testing_support::TempDir dir_;
  const std::string path_ = dir_.file("tidewell.sqlite");
  sql::Connection c_;
};

TEST_P(BusySave, WaitsForALockThatEndsWithinTheTimeout) {
  const auto start = std::chrono::steady_clock::now();
  Result<int64_t> r = fail(std::string("not run"));
  {
    WriteLockHolder holder(path_, 1s, true);
    r = GetParam().run(c_);
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GE(waited, 900ms);
  EXPECT_TRUE(c_.autocommit());
  // Both writes are in the file: the other connection's, then the save's.
  EXPECT_EQ(scalar(c_, "SELECT advance_percent_bps FROM pricing_settings"), 2500);
  EXPECT_EQ(scalar(c_, "SELECT (SELECT count(*) FROM bookings) + (SELECT count(*) FROM apartments) + "
                       "(SELECT count(*) FROM pricing_periods)"),
            2);
}

TEST_P(BusySave, AnswersBusyAfterTheTimeoutAndWritesNothing) {
  const std::string before = dump(c_);
  const auto start = std::chrono::steady_clock::now();
  Result<int64_t> r = fail(std::string("not run"));
  {
    WriteLockHolder holder(path_, WriteLockHolder::kUntilDestroyed, false);
    r = GetParam().run(c_);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
  }
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "database is locked");
  EXPECT_TRUE(c_.autocommit());
  EXPECT_EQ(dump(c_), before);
  // The connection is usable again once the lock is gone.
  EXPECT_TRUE(GetParam().run(c_).ok());
}

INSTANTIATE_TEST_SUITE_P(Saves, BusySave, testing::ValuesIn(kSaves),
                         [](const testing::TestParamInfo<Save>& info) { return std::string(info.param.name); });

}  // namespace
