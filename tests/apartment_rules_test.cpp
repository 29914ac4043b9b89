// Saving apartments: the order of the checks, default guest counts, names
// that collide (ASCII case folded, archived apartments included), capacity
// against stored reservations, and that a refused or failed save leaves the
// data as it was.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "rules.h"
#include "store_fixture.h"
#include "support.h"

using store_fixture::dump;
using store_fixture::exec;
using store_fixture::fresh;
using store_fixture::scalar;

namespace {

// Sets only the name, capacity and colour; every other field keeps Apartment's own default, which
// the "valid" case shows is accepted as it stands.
Apartment apartment(const char* name, int64_t adults = 4, int64_t children = 2) {
  Apartment a;
  a.name = name;
  a.adults = adults;
  a.children = children;
  a.color = "sage";
  return a;
}

// Folds a save into one string, so each expectation compares "saved", a rule's message or a
// database error text such as "defaults refused" in one place.
std::string answer(const Result<int64_t>& r) { return r.ok() ? "saved" : r.error(); }

// Apartment 1 "Sea View" (4 adults, 2 children) with an active stay of 3
// adults and 1 child long past and a cancelled stay of 4 adults and 2
// children; apartment 2 "Old Mill" archived; apartment 3 "Čakovec".
void seed(sql::Connection& c) {
  // Each apartment gets a defaults row of 2 adults and no child. The cancelled booking equals Sea
  // View's full capacity, so only the active 3 adults and 1 child bound how far that capacity may
  // drop.
  exec(c,
       "INSERT INTO apartments(id,name,adults,children,color,archived) VALUES(1,'Sea View',4,2,'blue',0),"
       "(2,'Old Mill',2,0,'sage',1),(3,'\xC4\x8C" "akovec',2,1,'terracotta',0);"
       "INSERT INTO apartment_defaults VALUES(1,2,0),(2,2,0),(3,2,0);"
       "INSERT INTO bookings(apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents,"
       "cancelled) VALUES(1,'Past','1999-07-01','1999-07-05',3,1,0,0,0),"
       "(1,'Gone','2030-07-01','2030-07-05',4,2,0,0,1)");
}

// One row of a table: `what` labels the failure trace, `change` edits a fresh "Harbour", and
// `message` is the expected answer.
struct Case {
  const char* what;
  std::function<void(Apartment&)> change;
  std::string message;
};

// Each case gets its own freshly seeded database, so no case sees another's writes. A refused save
// must leave the dump byte for byte as it was, and autocommit must be on again after every save,
// refused or not, so no transaction is left open.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = fresh();
    seed(c);
    Apartment a = apartment("Harbour");
    k.change(a);
    const std::string before = dump(c);
    EXPECT_EQ(answer(db::save_apartment(c, a)), k.message);
    if (k.message != "saved") {
      EXPECT_EQ(dump(c), before);
    }
    EXPECT_TRUE(c.autocommit());
  }
}

}  // namespace

// Most cases break two rules at once, and the message that comes back shows which check runs
// first: name before capacity range, range before colour, colour before name in use, name in use
// before capacity below stays, and that before a missing apartment.
TEST(ApartmentRules, EachCheckInOrder) {
  std::string hundred_wide, hundred_one_wide;
  // Each letter is two bytes, so 100 letters are 200 bytes and are accepted while 101 are refused:
  // the limit counts letters, not bytes.
  for (int i = 0; i < 100; ++i) hundred_wide += "\xC5\xA1";  // š
  hundred_one_wide = hundred_wide + "\xC5\xA1";
  run_cases({
      {"valid", [](Apartment&) {}, "saved"},
      {"no adults and no defaults: the default check comes first",
       [](Apartment& a) { a.adults = 0; }, db::kDefaultGuests},
      {"101 adults without defaults", [](Apartment& a) { a.adults = 101; }, db::kCapacityRange},
      {"default children above capacity",
       [](Apartment& a) {
         // With no children in the capacity, a default of one child is over it and is refused.
         a.children = 0;
         a.default_children = 1;
       },
       db::kDefaultGuests},
      {"default adults above capacity", [](Apartment& a) { a.default_adults = 5; }, db::kDefaultGuests},
      {"default adults 0", [](Apartment& a) { a.default_adults = 0; }, db::kDefaultGuests},
      {"defaults equal to capacity",
       [](Apartment& a) {
         // Defaults equal to the capacity (4 and 2) are accepted, so that bound is inclusive.
         a.default_adults = 4;
         a.default_children = 2;
       },
       "saved"},
      {"blank name", [](Apartment& a) { a.name = " \t\xE2\x80\x83"; }, db::kApartmentName},
      {"name beginning with NUL", [](Apartment& a) { a.name = std::string(" \0Loft", 6); }, db::kApartmentName},
      {"name ending with NUL", [](Apartment& a) { a.name = std::string("Loft\0", 5); }, "saved"},
      {"100 two-byte letters", [&](Apartment& a) { a.name = hundred_wide; }, "saved"},
      {"101 two-byte letters", [&](Apartment& a) { a.name = hundred_one_wide; }, db::kApartmentName},
      {"100 letters with spaces around", [](Apartment& a) { a.name = "  " + std::string(100, 'h') + "\t"; },
       "saved"},
      {"name before capacity",
       [](Apartment& a) {
         // An empty name and 101 children both fail; the name's message is the one returned.
         a.name = "";
         a.children = 101;
       },
       db::kApartmentName},
      {"negative children", [](Apartment& a) { a.children = -1; a.default_children = -1; }, db::kDefaultGuests},
      {"101 children", [](Apartment& a) { a.children = 101; }, db::kCapacityRange},
      {"capacity before colour",
       [](Apartment& a) {
         // 101 adults and the colour "red" both fail; the capacity message is the one returned.
         a.adults = 101;
         a.default_adults = 2;
         a.color = "red";
       },
       db::kCapacityRange},
      {"capital colour", [](Apartment& a) { a.color = "Sage"; }, db::kColor},
      {"colour before name in use",
       [](Apartment& a) {
         // "green" is refused as a colour, and "Sea View" would also collide with apartment 1; the
         // colour's message wins.
         a.color = "green";
         a.name = "Sea View";
       },
       db::kColor},
      {"name in use before capacity below stays",
       [](Apartment& a) {
         // Renaming apartment 1 to the archived "Old Mill" collides, and 1 adult is also below the
         // stay of 3; the name message wins.
         a.id = 1;
         a.name = "Old Mill";
         a.adults = 1;
         a.default_adults = 1;
       },
       db::kNameInUse},
      {"capacity below stays before missing apartment",
       [](Apartment& a) {
         // Apartment 1 exists, so only the stay check fails: 2 adults is below the stay's 3.
         a.id = 1;
         a.name = "Sea View";
         a.adults = 2;
       },
       db::kCapacityBelowStays},
      {"no such apartment", [](Apartment& a) { a.id = 42; }, db::kApartmentGone},
  });
}

// Names are trimmed and folded in ASCII case only: a lower-case first letter of "Čakovec" is a new
// name, while "ČAKOVEC" collides. Archived apartments count, and an apartment's own row never
// collides with itself.
TEST(ApartmentRules, NameCollisions) {
  run_cases({
      {"same name in another ASCII case", [](Apartment& a) { a.name = "sea VIEW"; }, db::kNameInUse},
      {"same name after trimming", [](Apartment& a) { a.name = "\xC2\xA0Sea View "; }, db::kNameInUse},
      {"an archived apartment's name", [](Apartment& a) { a.name = "old mill"; }, db::kNameInUse},
      {"non-ASCII case differs", [](Apartment& a) { a.name = "\xC4\x8D" "akovec"; }, "saved"},
      {"non-ASCII letters the same", [](Apartment& a) { a.name = "\xC4\x8C" "AKOVEC"; }, db::kNameInUse},
      {"own name in another case",
       [](Apartment& a) {
         a.id = 1;
         a.name = "SEA VIEW";
       },
       "saved"},
      {"another apartment's name",
       [](Apartment& a) {
         a.id = 3;
         a.name = "sea view";
       },
       db::kNameInUse},
  });

  // A restored file may hold an apartment with id -1; its name still counts.
  auto c = fresh();
  // A new "MINUS" collides with this row, yet the row itself saving "Minus" under id -1 is
  // accepted, so only the row with the saved id is exempt.
  exec(c, "INSERT INTO apartments(id,name,adults,children,color) VALUES(-1,'Minus',2,0,'sage')");
  EXPECT_EQ(answer(db::save_apartment(c, apartment("MINUS"))), db::kNameInUse);
  Apartment self = apartment("Minus");
  self.id = -1;
  EXPECT_EQ(answer(db::save_apartment(c, self)), "saved");
}

// Adults and children are each compared on their own with the largest active stay, and the
// cancelled stay is ignored. For example 100 adults with 0 children is still refused, because 0 is
// below the stay's 1 child.
TEST(ApartmentRules, CapacityAgainstReservations) {
  // Apartment 1 holds an active stay of 3 adults and 1 child (long past) and
  // a cancelled one of 4 adults and 2 children.
  const std::tuple<int64_t, int64_t, const char*> cases[] = {
      {3, 1, "saved"},                      // equal to the largest active stay
      {2, 1, db::kCapacityBelowStays},      // adults below the past stay
      {3, 0, db::kCapacityBelowStays},      // children below it
      {100, 0, db::kCapacityBelowStays},    // compared separately
      {4, 2, "saved"},
  };
  for (const auto& [adults, children, message] : cases) {
    SCOPED_TRACE(std::to_string(adults) + " adults, " + std::to_string(children) + " children");
    auto c = fresh();
    seed(c);
    Apartment a = apartment("Sea View", adults, children);
    a.id = 1;
    // Fixing the default at 1 adult keeps it within every capacity in the table, so only the stay
    // check decides.
    a.default_adults = 1;
    const std::string before = dump(c);
    EXPECT_EQ(answer(db::save_apartment(c, a)), message);
    if (std::string(message) != "saved") {
      EXPECT_EQ(dump(c), before);
    }
  }
  // Once the past stay is cancelled only the active ones count: none.
  auto c = fresh();
  seed(c);
  // With both bookings cancelled there is no active stay left, so 1 adult and no child is enough.
  exec(c, "UPDATE bookings SET cancelled=1");
  Apartment a = apartment("Sea View", 1, 0);
  a.id = 1;
  EXPECT_EQ(answer(db::save_apartment(c, a)), "saved");
}

// Traced through the table: 1 adult with no defaults stores 1 and 0; 6 adults with no defaults
// stores 2 and 0; given defaults of 5 and 1 are stored as they are. Names are stored trimmed, and
// the colour and archived flag are stored as given.
TEST(ApartmentRules, WhatIsStored) {
  auto c = fresh();
  seed(c);
  // Defaults resolve to at most 2 adults and no child.
  const std::tuple<int64_t, std::optional<int64_t>, std::optional<int64_t>, int64_t, int64_t> cases[] = {
      {1, {}, {}, 1, 0}, {6, {}, {}, 2, 0}, {6, 5, 1, 5, 1}};
  int n = 0;
  for (const auto& [adults, da, dc, want_adults, want_children] : cases) {
    // Numbering the names keeps each of the three saves from colliding with the one before it.
    Apartment a = apartment(("  Unit " + std::to_string(++n) + "\t").c_str(), adults, 2);
    a.default_adults = da;
    a.default_children = dc;
    a.color = "lavender";
    a.archived = true;
    auto id = db::save_apartment(c, a);
    ASSERT_TRUE(id.ok()) << id.error();
    const std::string where = " WHERE id=" + std::to_string(*id);
    EXPECT_EQ(scalar(c, "SELECT name='Unit " + std::to_string(n) + "' AND color='lavender' AND archived=1 "
                        "FROM apartments" + where),
              1);
    EXPECT_EQ(scalar(c, "SELECT adults FROM apartment_defaults WHERE apartment_id=" + std::to_string(*id)),
              want_adults);
    EXPECT_EQ(scalar(c, "SELECT children FROM apartment_defaults WHERE apartment_id=" + std::to_string(*id)),
              want_children);
  }

  // Saving unchanged answers the id and writes the defaults again; clearing
  // archived works like any other field, reservations are left alone.
  Apartment a = apartment("Old Mill", 2, 0);
  a.id = 2;
  a.default_adults = 1;
  // The defaults row is deleted first, so the check that follows shows the save writes it again.
  exec(c, "DELETE FROM apartment_defaults WHERE apartment_id=2");
  EXPECT_EQ(answer(db::save_apartment(c, a)), "saved");
  EXPECT_EQ(scalar(c, "SELECT adults FROM apartment_defaults WHERE apartment_id=2"), 1);
  EXPECT_EQ(scalar(c, "SELECT archived FROM apartments WHERE id=2"), 0);
  // Archiving Sea View leaves its one active booking in place.
  a = apartment("Sea View");
  a.id = 1;
  a.archived = true;
  EXPECT_EQ(answer(db::save_apartment(c, a)), "saved");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM bookings WHERE cancelled=0"), 1);
}

// The default-guests rule, against the table of cases the page's helper is
// checked with too.
TEST(ApartmentRules, DefaultGuestsFollowTheSharedCases) {
  // Each row gives an apartment and the guests expected. A missing or null default becomes
  // nullopt. The empty check stops a missing table from passing with no cases run.
  const auto cases = nlohmann::json::parse(
      testing_support::read_file(std::string(TIDEWELL_TEST_DATA) + "/default-guests.json"));
  ASSERT_FALSE(cases.empty());
  for (const auto& row : cases) {
    const auto& in = row.at("apartment");
    const auto given = [&](const char* key) -> std::optional<int64_t> {
      if (!in.contains(key) || in.at(key).is_null()) return std::nullopt;
      return in.at(key).get<int64_t>();
    };
    Apartment a = apartment("Unit", in.at("adults").get<int64_t>(), in.at("children").get<int64_t>());
    a.default_adults = given("defaultAdults");
    a.default_children = given("defaultChildren");
    const db::GuestCounts guests = db::default_guests(a);
    const std::string name = row.at("case").get<std::string>();
    EXPECT_EQ(guests.adults, row.at("guests").at("adults").get<int64_t>()) << name;
    EXPECT_EQ(guests.children, row.at("guests").at("children").get<int64_t>()) << name;
  }
}

TEST(ApartmentRules, FailureAfterTheWriteLeavesNothing) {
  // The defaults write fails after the apartment row was written.
  auto c = fresh();
  seed(c);
  // Any insert or update of a defaults row aborts, so both a new and an existing apartment fail
  // after their apartments row is written. The error text becomes the answer, and the unchanged
  // dump shows that apartments write was undone.
  exec(c, "CREATE TRIGGER refuse_defaults BEFORE INSERT ON apartment_defaults "
          "BEGIN SELECT RAISE(ABORT, 'defaults refused'); END;"
          "CREATE TRIGGER refuse_default_updates BEFORE UPDATE ON apartment_defaults "
          "BEGIN SELECT RAISE(ABORT, 'defaults refused'); END;");
  const std::string before = dump(c);
  EXPECT_EQ(answer(db::save_apartment(c, apartment("Harbour"))), "defaults refused");
  Apartment a = apartment("Renamed", 4, 2);
  a.id = 1;
  EXPECT_EQ(answer(db::save_apartment(c, a)), "defaults refused");
  EXPECT_EQ(dump(c), before);
  EXPECT_TRUE(c.autocommit());

  // Inside a caller's transaction the caller's own work stays.
  exec(c, "BEGIN IMMEDIATE; UPDATE apartments SET color='blue' WHERE id=3");
  EXPECT_EQ(answer(db::save_apartment(c, apartment("Harbour"))), "defaults refused");
  EXPECT_FALSE(c.autocommit());
  EXPECT_EQ(scalar(c, "SELECT color='blue' FROM apartments WHERE id=3"), 1);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM apartments"), 3);
  // Ends the caller's transaction the test opened.
  exec(c, "ROLLBACK");
}
