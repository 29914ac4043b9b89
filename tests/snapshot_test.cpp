// The snapshot of the store: orders, the apartment presets, stored quotes
// byte for byte, and failures of reading a row.
#include <gtest/gtest.h>

#include "db.h"
#include "snapshot.h"
#include "support.h"

namespace {

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::open(dir_.file("tidewell.sqlite"));
    ASSERT_TRUE(c.ok()) << c.error();
    conn_ = std::move(*c);
  }
  void exec(const std::string& sql) {
    auto s = conn_.exec(sql);
    ASSERT_TRUE(s.ok()) << s.error().message;
  }
  // Adds a reservation of apartment 1 with the columns that matter here.
  void booking(int id, const std::string& arrival, const std::string& departure, int cancelled = 0) {
    exec("INSERT INTO bookings(id,apartment_id,guest,arrival,departure,adults,children,total_cents,"
         "deposit_cents,cancelled) VALUES(" +
         std::to_string(id) + ",1,'G" + std::to_string(id) + "','" + arrival + "','" + departure +
         "',1,0,100,0," + std::to_string(cancelled) + ")");
  }

  testing_support::TempDir dir_;
  sql::Connection conn_;
};

TEST_F(SnapshotTest, EmptyStore) {
  auto s = db::snapshot(conn_, "/home/owner/tidewell.sqlite");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->serialize(), R"({"apartments":[],"bookings":[],"databasePath":"/home/owner/tidewell.sqlite"})");
}

TEST_F(SnapshotTest, OrdersAndPresets) {
  exec("INSERT INTO apartments(id,name,adults,children,color,archived) VALUES"
       "(1,'beta',1,0,'sage',0),(2,'Alpha',4,1,'blue',0),(3,'aardvark',3,0,'lavender',1)");
  exec("DELETE FROM apartment_defaults; INSERT INTO apartment_defaults VALUES(2,3,1)");
  booking(5, "2025-07-10", "2025-07-12");
  booking(3, "2025-07-10", "2025-07-11", 1);
  booking(9, "2025-06-30", "2025-07-01");
  booking(1, "2025-08-01", "2025-08-03");

  auto s = db::snapshot(conn_, "");
  ASSERT_TRUE(s.ok()) << s.error();
  const std::tuple<const char*, int64_t, int64_t, bool> apartments[] = {
      {"Alpha", 3, 1, false},     // its own presets
      {"beta", 1, 0, false},      // min(adults, 2) and 0
      {"aardvark", 2, 0, true},   // archived ones come last
  };
  ASSERT_EQ(s->apartments.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const auto& [name, adults, children, archived] = apartments[k];
    EXPECT_EQ(s->apartments[k].name, name);
    EXPECT_EQ(s->apartments[k].default_adults, adults);
    EXPECT_EQ(s->apartments[k].default_children, children);
    EXPECT_EQ(s->apartments[k].archived, archived);
  }
  std::vector<int64_t> ids;
  for (const auto& b : s->bookings) ids.push_back(*b.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{9, 3, 5, 1}));
  EXPECT_TRUE(s->bookings[1].cancelled);
}

TEST_F(SnapshotTest, BookingColumnsComeBackAsStored) {
  exec("INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Loft',4,2,'sage')");
  const std::string quote = "{ \"nights\" : [ ] ,\n\"totalCents\":5}";
  auto st = conn_.prepare(
      "INSERT INTO bookings(id,apartment_id,guest,email,phone,country,source,arrival,departure,adults,"
      "children,total_cents,deposit_cents,deposit_paid,balance_paid,notes,pricing_snapshot) "
      "VALUES(7,1,' Ana \"A\" ','a@b','+1','HR','Web','2025-01-01','2025-01-05',2,1,500,100,1,0,'n',?1)");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->bind(1, std::string_view(quote)).ok());
  ASSERT_TRUE(st->run().ok());
  booking(8, "2025-02-01", "2025-02-02");

  auto s = db::snapshot(conn_, "p");
  ASSERT_TRUE(s.ok()) << s.error();
  Booking want{7, 1, " Ana \"A\" ", "a@b", "+1", "HR", "Web", "2025-01-01", "2025-01-05", 2, 1, 500, 100,
               true, false, "EUR", "n", false, quote};
  EXPECT_EQ(s->bookings[0], want);
  EXPECT_EQ(s->bookings[1].pricing_snapshot, std::nullopt);
  EXPECT_NE(s->serialize().find(R"("pricingSnapshot":"{ \"nights\" : [ ] ,\n\"totalCents\":5}"})"),
            std::string::npos);
}

TEST_F(SnapshotTest, AValueThatDoesNotConvertFailsTheWholeSnapshot) {
  exec("INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Loft',4,2,'sage')");
  booking(1, "2025-01-01", "2025-01-02");
  // A text that is not UTF-8 cannot be answered.
  exec("PRAGMA ignore_check_constraints=1; UPDATE bookings SET notes=CAST(x'ff' AS TEXT)");
  auto s = db::snapshot(conn_, "p");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("UTF-8"), std::string::npos) << s.error();

  exec("DROP TABLE bookings");
  s = db::snapshot(conn_, "p");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "no such table: bookings");
}

}  // namespace
