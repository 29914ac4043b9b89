// The snapshot of the store: orders, the apartment presets, stored quotes
// byte for byte, and failures of reading a row; the same rows held compactly
// (SnapshotRows) and as the assistant's list, both read as stored and put in
// the snapshot's order in memory.
#include <gtest/gtest.h>

#include "booking_rows.h"
#include "db.h"
#include "json.h"
#include "read_actions.h"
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

// The reservations of SnapshotRows as Booking records, in its order.
std::vector<Booking> bookings_of(const db::SnapshotRows& rows) {
  std::vector<Booking> out(rows.booking_count());
  Booking b;  // reused, as load_data reuses it
  for (size_t k = 0; k < rows.booking_count(); ++k) {
    rows.booking(k, b);
    out[k] = b;
  }
  return out;
}

// The ids of the assistant's list of every reservation, in its order.
std::vector<int64_t> listed_ids(sql::Connection& c) {
  std::string text;
  auto r = assistant::list_bookings_text(c, json::Value{{"includeCancelled", true}}, text);
  EXPECT_TRUE(r.ok()) << r.error();
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok());
  std::vector<int64_t> ids;
  if (v)
    for (const auto& b : *v) ids.push_back(b["id"].get<int64_t>());
  return ids;
}

// Arrivals that SQLite's BINARY collation orders by their bytes, stored in an
// order unrelated to it: the rows come back as the snapshot reads them, in
// load_data's rows and in the assistant's list alike. In a file whose texts
// are UTF-16, where the same texts compare otherwise, too.
TEST(SnapshotRows, TheSnapshotsRowsInItsOrder) {
  const char* arrivals[] = {
      "'2025-07-01'", "'2025-07-01'", "'2025-07-01 '", "'2025-07-1'", "''", "'2025'",
      "'2025-07-01' || char(0)", "'2025-07-01' || char(0) || 'a'", "'2025-07-01-and-more-1'",
      "'2025-07-01-and-more-0'", "'2025-07-01-and-more'", "'Z'", "'z'", "'\u00e9'", "'\u00ff'",
      "'\u0100'", "'\U0001F600'", "'\uFFFD'", "'2024-12-31'"};
  std::vector<int64_t> order_in[2];
  for (int utf16 = 0; utf16 < 2; ++utf16) {
    SCOPED_TRACE(utf16 ? "UTF-16le" : "UTF-8");
    testing_support::TempDir dir;
    {
      auto raw = sql::Connection::open(dir.file("tidewell.sqlite"));
      ASSERT_TRUE(raw.ok());
      if (utf16) {
        ASSERT_TRUE(raw->exec("PRAGMA encoding='UTF-16le'").ok());
      }
      for (int v = 1; v <= 5; ++v) ASSERT_TRUE(db::migrate(*raw, v).ok());
    }
    auto c = db::open(dir.file("tidewell.sqlite"));
    ASSERT_TRUE(c.ok()) << c.error();
    auto exec = [&](const std::string& sql) {
      auto r = c->exec(sql);
      ASSERT_TRUE(r.ok()) << r.error().message << "\n" << sql;
    };
    exec("INSERT INTO apartments(id,name,adults,children,color,archived) VALUES"
         "(1,'beta',1,0,'sage',0),(2,'Alpha',4,1,'blue',0),(3,'aardvark',3,0,'lavender',1)");
    exec("PRAGMA ignore_check_constraints=1");
    int64_t id = 1000;
    for (size_t k = 0; k < std::size(arrivals); ++k) {
      id = (id * 37 + 11) % 1009;  // ids in no relation to the arrivals
      const std::string arrival = arrivals[k];
      exec("INSERT INTO bookings(id,apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,"
           "total_cents,deposit_cents,deposit_paid,balance_paid,currency,notes,cancelled,pricing_snapshot) VALUES(" +
           std::to_string(id) + "," + std::to_string(1 + k % 3) + ",'Gost " + std::to_string(k) +
           " \u017d','g" + std::to_string(k) + "@x.hr','','HR','Direct'," + arrival + ",'9999-12-31'," +
           std::to_string(1 + k % 4) + ",0," + std::to_string(-7 * int64_t(k) - 3000000000000) + ",0," +
           std::to_string(k % 3) + "," + std::to_string(k % 2) + ",'EUR','" + std::string(k * 3, 'n') + "',1," +
           (k % 2 ? "NULL" : "'{\"k\":" + std::to_string(k) + "}'") + ")");
    }
    auto want = db::snapshot(*c, "");
    ASSERT_TRUE(want.ok()) << want.error();
    auto rows = db::snapshot_rows(*c);
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(rows->apartments, want->apartments);
    ASSERT_EQ(bookings_of(*rows), want->bookings);
    for (const auto& b : want->bookings) order_in[utf16].push_back(*b.id);
    EXPECT_EQ(listed_ids(*c), order_in[utf16]);
  }
  // The two files order the same texts differently.
  EXPECT_NE(order_in[0], order_in[1]);
}

// The row that fails is the first that fails in the snapshot's order, not
// in the order of storage: the same message as the snapshot's.
TEST_F(SnapshotTest, TheFirstFailureInTheSnapshotsOrderIsAnswered) {
  exec("INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Loft',4,2,'sage')");
  booking(1, "2025-09-01", "2025-09-02");
  booking(2, "2025-01-01", "2025-01-02");
  exec("PRAGMA ignore_check_constraints=1; UPDATE bookings SET notes=CAST(x'ff' AS TEXT) WHERE id=1;"
       "UPDATE bookings SET adults='many' WHERE id=2");
  const auto want = db::snapshot(conn_, "");
  ASSERT_FALSE(want.ok());
  EXPECT_NE(want.error().find("adults"), std::string::npos) << want.error();
  const auto rows = db::snapshot_rows(conn_);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(), want.error());
}

}  // namespace
