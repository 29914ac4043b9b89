// Saving reservations: the order of the checks and which fault wins, the
// archive rule, text and amount limits, overlap between stays, what is
// stored, and that a refused or failed save leaves the data as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "dates.h"
#include "rules.h"
#include "store_fixture.h"
#include "support.h"

using store_fixture::dump;
using store_fixture::exec;
using store_fixture::fresh;
using store_fixture::scalar;
using testing::HasSubstr;

namespace {

// Apartment 1 "Sea" sleeps 4 adults and 2 children; apartment 2 "Mill"
// sleeps 2 adults and no child and is archived. Reservations:
//   1 Bo    apartment 1, 2025-07-10..2025-07-15, active
//   2 Cy    apartment 1, 2025-07-20..2025-07-25, active
//   3 Di    apartment 2, 2025-08-01..2025-08-05, active
//   4 Ed    apartment 2, 2025-08-10..2025-08-12, cancelled
//   5 Fay   apartment 1, 2025-07-01..2025-07-31, cancelled
void seed(sql::Connection& c) {
  // Apartment 2 is archived only after its reservations are inserted, so the fixture holds stored
  // stays, one active and one cancelled, of an already archived apartment.
  exec(c,
       "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Sea',4,2,'blue'),(2,'Mill',2,0,'sage');"
       "INSERT INTO bookings(id,apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents,"
       "cancelled) VALUES"
       "(1,1,'Bo','2025-07-10','2025-07-15',2,0,0,0,0),(2,1,'Cy','2025-07-20','2025-07-25',2,0,0,0,0),"
       "(3,2,'Di','2025-08-01','2025-08-05',1,0,0,0,0),(4,2,'Ed','2025-08-10','2025-08-12',1,0,0,0,1),"
       "(5,1,'Fay','2025-07-01','2025-07-31',1,0,0,0,1);"
       "UPDATE apartments SET archived=1 WHERE id=2");
}

// A new reservation that every check accepts: apartment 1, 2025-07-01 to
// 2025-07-03, two adults, 190.00 with 57.00 deposit.
Booking valid() {
  Booking b = testing_support::booking(1, "Ana", "2025-07-01", "2025-07-03", 2);
  // The total is two nights of 9500 each, as in kQuote; the deposit is 30% of it: 19000 * 3000 /
  // 10000 = 5700, matching the quote's advancePercentBps and depositCents.
  b.total_cents = 19000;
  b.deposit_cents = 5700;
  return b;
}

// The canonical stored quote of valid().
const char* kQuote =
    R"({"advancePercentBps":3000,"depositCents":5700,"apartmentId":1,"arrival":"2025-07-01",)"
    R"("departure":"2025-07-03","totalCents":19000,"nights":[{"date":"2025-07-01","period":"High season",)"
    R"("cents":9500},{"date":"2025-07-02","period":"High season","cents":9500}]})";

// Folds a save's outcome into one string, so each case compares "saved" or the exact refusal
// message with a single expectation.
std::string answer(const Result<int64_t>& r) { return r.ok() ? "saved" : r.error(); }

// One save attempt: `change` edits a copy of valid() to break at most one rule, and `message` is
// the answer expected from db::save_booking.
struct Case {
  const char* what;
  std::function<void(Booking&)> change;
  std::string message;  // "saved" for an accepted save
};

// Each case gets its own fresh, seeded database, so no case sees another's writes. A refused save
// must leave the dump unchanged. Autocommit being on afterwards shows the save left no transaction
// open, whether it succeeded or not.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = fresh();
    seed(c);
    Booking b = valid();
    k.change(b);
    const std::string before = dump(c);
    EXPECT_EQ(answer(db::save_booking(c, b)), k.message);
    if (k.message != "saved") {
      EXPECT_EQ(dump(c), before);
    }
    EXPECT_TRUE(c.autocommit());
  }
}

// Apartment 1's limits from seed(). Most capacity cases stay on apartment 1, because apartment 2
// is archived and fails the archive rule first.
const std::string kCapacity = "This apartment allows up to 4 adults and 2 children.";

}  // namespace

// The accepted range is 1900-01-01 to 2199-12-31. Years outside it, or parts of the wrong width,
// give kDateForm. Text that is no real date gives kNotADate: the 29th of February is accepted in
// 2024 but not in 2023, and a trailing space is refused too.
TEST(BookingRules, DateCheck) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-07-01", nullptr},   {"1900-01-01", nullptr},   {"2199-12-31", nullptr},
      {"2024-02-29", nullptr},   {"2023-02-29", db::kNotADate}, {"", db::kNotADate},
      {"2025-13-01", db::kNotADate}, {"2025-07-01 ", db::kNotADate}, {"tomorrow", db::kNotADate},
      {"2024-1-05", db::kDateForm},  {"2024-01-5", db::kDateForm},   {"1899-12-31", db::kDateForm},
      {"2200-01-01", db::kDateForm}, {"0001-01-01", db::kDateForm},  {"925-07-01", db::kDateForm},
  };
  for (const auto& [text, message] : cases) {
    auto d = db::date(text);
    // A null message means the date must be accepted. Otherwise an unexpected success shows up as
    // "accepted" in the mismatch, not as a silent pass.
    if (message) EXPECT_EQ(d.ok() ? "accepted" : d.error(), message) << text;
    else EXPECT_TRUE(d.ok()) << text;
  }
}

// Each case breaks one rule of valid() and expects that rule's own message. The cases follow the
// order in which save_booking checks them.
TEST(BookingRules, EachCheckInOrder) {
  run_cases({
      {"valid", [](Booking&) {}, "saved"},
      {"stored quote: deposit differs",
       [](Booking& b) {
         b.pricing_snapshot = kQuote;
         // The quote's deposit is 5700, so 5000 breaks the advance policy while the total still
         // matches.
         b.deposit_cents = 5000;
       },
       "Advance amount differs from the saved policy. Recalculate or explicitly enter a manual advance."},
      {"stored quote: other stay",
       [](Booking& b) {
         b.pricing_snapshot = kQuote;
         // One cent above the quote's 19000 no longer matches the quoted nights, which gives the
         // rates message rather than the advance one.
         b.total_cents = 19001;
       },
       "Saved rates do not match this stay. Recalculate or use a manual total."},
      {"stored quote: matches", [](Booking& b) { b.pricing_snapshot = kQuote; }, "saved"},
      {"arrival not a date", [](Booking& b) { b.arrival = "2023-02-29"; }, db::kNotADate},
      {"departure not canonical", [](Booking& b) { b.departure = "2025-7-03"; }, db::kDateForm},
      {"equal dates", [](Booking& b) { b.departure = b.arrival; }, db::kDepartureOrder},
      {"guest blank", [](Booking& b) { b.guest = " \t\xC2\xA0"; }, db::kGuestName},
      // The schema's length() stops at a NUL: these are empty names to it.
      {"guest beginning with NUL", [](Booking& b) { b.guest = std::string("\0Ana", 4); }, db::kGuestName},
      {"guest of white space and NUL", [](Booking& b) { b.guest = std::string("\xC2\xA0\0 Ana", 7); },
       db::kGuestName},
      {"guest with a NUL inside", [](Booking& b) { b.guest = std::string("A\0na", 4); }, "saved"},
      {"notes too long", [](Booking& b) { b.notes = std::string(20001, 'n'); }, db::kTextTooLong},
      {"e-mail too long", [](Booking& b) { b.email = std::string(501, 'e'); }, db::kTextTooLong},
      {"phone too long", [](Booking& b) { b.phone = std::string(501, '1'); }, db::kTextTooLong},
      {"country too long", [](Booking& b) { b.country = std::string(501, 'c'); }, db::kTextTooLong},
      {"source too long", [](Booking& b) { b.source = std::string(501, 's'); }, db::kTextTooLong},
      {"negative total", [](Booking& b) { b.total_cents = -1; }, db::kAmounts},
      {"negative deposit", [](Booking& b) { b.deposit_cents = -1; }, db::kAmounts},
      {"deposit above total", [](Booking& b) { b.deposit_cents = 19001; }, db::kAmounts},
      {"total above limit",
       [](Booking& b) {
         // One cent above the 10'000'000'000 accepted in LengthsAtTheLimits. The deposit is zeroed
         // so that only the total is at fault.
         b.total_cents = 10'000'000'001;
         b.deposit_cents = 0;
       },
       db::kAmounts},
      {"currency lower case", [](Booking& b) { b.currency = "eur"; }, db::kCurrency},
      {"currency with space", [](Booking& b) { b.currency = "EUR "; }, db::kCurrency},
      {"no such apartment", [](Booking& b) { b.apartment_id = 99; }, db::kNoApartment},
      {"no such reservation", [](Booking& b) { b.id = 99; }, db::kNoReservation},
      {"archived apartment",
       [](Booking& b) {
         b.apartment_id = 2;
         // Apartment 2 sleeps two adults, so with one adult only the archive rule can refuse.
         b.adults = 1;
       },
       db::kArchived},
      {"no adult", [](Booking& b) { b.adults = 0; }, kCapacity},
      {"too many adults", [](Booking& b) { b.adults = 5; }, kCapacity},
      {"negative children", [](Booking& b) { b.children = -1; }, kCapacity},
      {"too many children", [](Booking& b) { b.children = 3; }, kCapacity},
      {"overlap", [](Booking& b) { b.departure = "2025-07-11"; },
       "These dates overlap the reservation for Bo."},
  });
}

// Each case holds two faults, and the expected message is that of the check met first. This pins
// the order between neighbouring checks.
TEST(BookingRules, FirstFaultWins) {
  run_cases({
      {"stored quote before dates",
       [](Booking& b) {
         b.pricing_snapshot = kQuote;
         // A deposit of 1 against the quote's 5700, with an arrival that is no date: the stored
         // quote is compared before the dates are read.
         b.deposit_cents = 1;
         b.arrival = "nonsense";
       },
       "Advance amount differs from the saved policy. Recalculate or explicitly enter a manual advance."},
      {"arrival before departure check",
       [](Booking& b) {
         // Both dates are bad, but the arrival is checked first, and its wrong width gives
         // kDateForm.
         b.arrival = "2025-7-1";
         b.departure = "nonsense";
       },
       db::kDateForm},
      {"departure before order", [](Booking& b) { b.departure = "2025-02-30"; }, db::kNotADate},
      {"order before guest",
       [](Booking& b) {
         // The departure falls before valid()'s arrival of 2025-07-01, and the guest is empty; the
         // order check wins.
         b.departure = "2025-06-01";
         b.guest = "";
       },
       db::kDepartureOrder},
      {"guest before lengths",
       [](Booking& b) {
         b.guest = "";
         b.notes = std::string(20001, 'n');
       },
       db::kGuestName},
      {"lengths before amounts",
       [](Booking& b) {
         b.email = std::string(501, 'e');
         b.total_cents = -5;
       },
       db::kTextTooLong},
      {"amounts before currency",
       [](Booking& b) {
         // A deposit of 20000 above the total of 19000, together with a foreign currency; the
         // amounts are checked first.
         b.deposit_cents = 20000;
         b.currency = "USD";
       },
       db::kAmounts},
      {"currency before apartment",
       [](Booking& b) {
         b.currency = "";
         b.apartment_id = 99;
       },
       db::kCurrency},
      {"apartment before reservation",
       [](Booking& b) {
         b.apartment_id = 99;
         b.id = 99;
       },
       db::kNoApartment},
      {"reservation before archive rule",
       [](Booking& b) {
         b.apartment_id = 2;
         b.id = 99;
       },
       db::kNoReservation},
      {"archive rule before capacity",
       [](Booking& b) {
         b.apartment_id = 2;
         // Three adults exceed apartment 2's limit of two, yet the archive rule answers first.
         b.adults = 3;
       },
       db::kArchived},
      {"capacity before overlap",
       [](Booking& b) {
         b.adults = 9;
         // Nine adults, and dates that run into Bo's 07-10 arrival; capacity answers before the
         // overlap search.
         b.departure = "2025-07-12";
       },
       kCapacity},
      {"capacity applies to cancelled stays too",
       [](Booking& b) {
         // Cancelled stays skip the overlap search (see Overlap) but are still held to the
         // apartment's capacity.
         b.cancelled = true;
         b.children = 3;
       },
       kCapacity},
  });
}

// A stored quote without `nights` cannot be read; the reader's own message is returned and nothing
// is written.
TEST(BookingRules, UnreadableStoredQuoteAnswersReaderMessage) {
  auto c = fresh();
  seed(c);
  Booking b = valid();
  b.pricing_snapshot = R"({"apartmentId":1,"arrival":"2025-07-01","departure":"2025-07-03","totalCents":19000})";
  b.arrival = "nonsense";  // reported after the stored quote
  const std::string before = dump(c);
  auto r = db::save_booking(c, b);
  ASSERT_FALSE(r.ok());
  // Only the prefix is compared, which leaves the column number unchecked.
  EXPECT_THAT(r.error(), testing::StartsWith("missing field `nights` at line 1 column "));
  EXPECT_EQ(dump(c), before);
}

TEST(BookingRules, ArchiveRule) {
  struct Row {
    const char* what;
    std::function<void(Booking&)> change;
    bool archived;
    bool allowed;
  };
  // Each case starts from a copy of a stored reservation (or a new one) and
  // is run with apartment 2 archived and again with it restored.
  auto new_in_2 = [](Booking& b) {
    b = valid();
    b.apartment_id = 2;
    b.adults = 1;
    b.arrival = "2025-09-01";
    b.departure = "2025-09-03";
  };
  // A changed copy of a stored reservation: same id, one adult, and the given apartment, dates and
  // cancelled flag.
  auto stored = [](int64_t id, int64_t apartment, const char* guest, const char* arrival, const char* departure,
                   bool cancelled) {
    Booking b = valid();
    b.id = id;
    b.apartment_id = apartment;
    b.guest = guest;
    b.adults = 1;
    b.arrival = arrival;
    b.departure = departure;
    b.cancelled = cancelled;
    return b;
  };
  const std::vector<std::pair<const char*, std::function<void(Booking&)>>> operations = {
      {"new", new_in_2},
      {"new, cancelled",
       [&](Booking& b) {
         new_in_2(b);
         b.cancelled = true;
       }},
      {"edit active", [&](Booking& b) { b = stored(3, 2, "Di Renamed", "2025-08-01", "2025-08-06", false); }},
      {"cancel active", [&](Booking& b) { b = stored(3, 2, "Di", "2025-08-01", "2025-08-05", true); }},
      {"edit cancelled, stays cancelled",
       [&](Booking& b) { b = stored(4, 2, "Ed", "2025-08-10", "2025-08-13", true); }},
      {"reactivate", [&](Booking& b) { b = stored(4, 2, "Ed", "2025-08-10", "2025-08-12", false); }},
      {"move in from another apartment",
       [&](Booking& b) { b = stored(2, 2, "Cy", "2025-07-20", "2025-07-25", false); }},
      {"move in, cancelled", [&](Booking& b) { b = stored(5, 2, "Fay", "2025-07-01", "2025-07-31", true); }},
  };
  // Refused are the saves that would put a stay into the archived apartment, whether new,
  // reactivated or moved in, even when it stays cancelled. Editing or cancelling a stay already
  // there is allowed.
  const std::vector<const char*> refused_when_archived = {"new", "new, cancelled", "reactivate",
                                                          "move in from another apartment", "move in, cancelled"};
  for (bool archived : {true, false}) {
    for (const auto& [what, change] : operations) {
      SCOPED_TRACE(std::string(what) + (archived ? " (archived)" : " (not archived)"));
      auto c = fresh();
      seed(c);
      if (!archived) exec(c, "UPDATE apartments SET archived=0 WHERE id=2");
      Booking b;
      change(b);
      // Refusal is expected only while apartment 2 is archived and the operation is in the list
      // above; every other pairing must save.
      const bool refused = archived && std::find(refused_when_archived.begin(), refused_when_archived.end(),
                                                 std::string_view(what)) != refused_when_archived.end();
      const std::string before = dump(c);
      auto r = db::save_booking(c, b);
      if (refused) {
        EXPECT_EQ(answer(r), db::kArchived);
        EXPECT_EQ(dump(c), before);
      } else {
        ASSERT_EQ(answer(r), "saved");
        // An accepted save is read back by its returned id, to confirm the stay landed in
        // apartment 2 with the cancelled flag asked for.
        EXPECT_EQ(scalar(c, "SELECT apartment_id FROM bookings WHERE id=" + std::to_string(*r)), 2);
        EXPECT_EQ(scalar(c, "SELECT cancelled FROM bookings WHERE id=" + std::to_string(*r)), b.cancelled);
      }
    }
  }
}

// The guest limit counts characters: 200 two-byte letters pass and 201 do not. Notes and e-mail
// count bytes: 19999 + 2 = 20001 bytes is refused, 250 é are 500 bytes and pass, and 251 are 502.
TEST(BookingRules, LengthsAtTheLimits) {
  std::string wide_200, wide_250;
  for (int i = 0; i < 200; ++i) wide_200 += "\xC5\xBE";  // ž
  for (int i = 0; i < 250; ++i) wide_250 += "\xC3\xA9";  // é
  run_cases({
      {"guest of 200", [](Booking& b) { b.guest = std::string(200, 'g'); }, "saved"},
      {"guest of 200 after a leading space", [](Booking& b) { b.guest = " " + std::string(200, 'g'); },
       db::kGuestName},
      {"guest of 200 two-byte letters", [&](Booking& b) { b.guest = wide_200; }, "saved"},
      {"guest of 201 two-byte letters", [&](Booking& b) { b.guest = wide_200 + "\xC5\xBE"; }, db::kGuestName},
      {"notes of 20000 bytes", [](Booking& b) { b.notes = std::string(20000, 'n'); }, "saved"},
      {"notes of 20001 bytes", [](Booking& b) { b.notes = std::string(19999, 'n') + "\xC3\xA9"; },
       db::kTextTooLong},
      {"e-mail of 500 bytes", [&](Booking& b) { b.email = wide_250; }, "saved"},
      {"e-mail of 502 bytes", [&](Booking& b) { b.email = wide_250 + "\xC3\xA9"; }, db::kTextTooLong},
      {"source of 500 bytes", [](Booking& b) { b.source = std::string(500, 's'); }, "saved"},
      {"total at the limit, deposit the whole",
       [](Booking& b) {
         // The upper limit is inclusive, and a deposit equal to the whole total is accepted.
         b.total_cents = 10'000'000'000;
         b.deposit_cents = 10'000'000'000;
       },
       "saved"},
      {"arrival 1900-01-01",
       [](Booking& b) {
         // The lowest and highest dates DateCheck accepts also pass the order and save checks.
         b.arrival = "1900-01-01";
         b.departure = "1900-01-02";
       },
       "saved"},
      {"departure 2199-12-31",
       [](Booking& b) {
         b.arrival = "2199-12-30";
         b.departure = "2199-12-31";
       },
       "saved"},
  });
}

// Stays run from arrival up to departure, so a departure day is free for the next arrival. The
// cancelled Fay (07-01 to 07-31) never blocks, which is why valid() itself saves.
TEST(BookingRules, Overlap) {
  // Builds a change that only moves the dates of valid(), keeping apartment 1 and the other
  // fields.
  auto stay = [](const char* arrival, const char* departure) {
    return [=](Booking& b) {
      b.arrival = arrival;
      b.departure = departure;
    };
  };
  run_cases({
      {"back to back after Bo", stay("2025-07-15", "2025-07-20"), "saved"},
      {"back to back before Bo", stay("2025-07-08", "2025-07-10"), "saved"},
      {"shares Bo's last night", stay("2025-07-14", "2025-07-16"), "These dates overlap the reservation for Bo."},
      {"covers both: the earlier is named", stay("2025-07-01", "2025-07-31"),
       "These dates overlap the reservation for Bo."},
      {"inside Cy", stay("2025-07-21", "2025-07-22"), "These dates overlap the reservation for Cy."},
      {"cancelled over Bo",
       [&](Booking& b) {
         stay("2025-07-10", "2025-07-15")(b);
         // Bo's exact dates are allowed once the new stay is cancelled, because cancelled stays
         // are not searched for overlap.
         b.cancelled = true;
       },
       "saved"},
      {"Bo again, unchanged",
       [](Booking& b) {
         // Saving Bo under its own id does not meet itself: the edited reservation is left out of
         // the search.
         b.id = 1;
         b.guest = "Bo";
         b.arrival = "2025-07-10";
         b.departure = "2025-07-15";
       },
       "saved"},
      {"Bo stretched into Cy",
       [](Booking& b) {
         b.id = 1;
         b.arrival = "2025-07-10";
         // A departure of 07-21 runs one night into Cy, who arrives 07-20.
         b.departure = "2025-07-21";
       },
       "These dates overlap the reservation for Cy."},
      {"Fay reactivated over Bo and Cy",
       [](Booking& b) {
         // Fay, cancelled in seed, becomes active because valid() is not cancelled. Her month then
         // meets Bo first, as Bo arrives earliest.
         b.id = 5;
         b.arrival = "2025-07-01";
         b.departure = "2025-07-31";
       },
       "These dates overlap the reservation for Bo."},
      {"other apartment, same dates",
       [](Booking& b) {
         // Di, already in the archived apartment 2, is moved to Bo's dates. Stays of another
         // apartment never count, and editing in place passes the archive rule.
         b.apartment_id = 2;
         b.id = 3;
         b.adults = 1;
         b.arrival = "2025-07-10";
         b.departure = "2025-07-15";
       },
       "saved"},
  });
}

TEST(BookingRules, OverlapAgreesWithPlainSearch) {
  // Random histories of back-to-back and spaced stays, cancelled ones among
  // them, against the plain search over every stay of the apartment.
  std::mt19937 rng(7);
  // The date `n` days after 2025-01-01, in canonical form.
  auto day = [](int n) {
    return dates::format_ymd(*dates::from_days(dates::to_days({2025, 1, 1}) + n));
  };
  for (int round = 0; round < 20; ++round) {
    auto c = fresh();
    exec(c, "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Sea',4,2,'blue')");
    int at = 0;
    for (int i = 0; i < 30; ++i) {
      // A gap of 0 to 2 days, so 0 makes stays back to back.
      at += static_cast<int>(rng() % 3);
      const int nights = 1 + static_cast<int>(rng() % 4);
      const bool cancelled = rng() % 4 == 0;
      exec(c, "INSERT INTO bookings(apartment_id,guest,arrival,departure,adults,children,total_cents,"
              "deposit_cents,cancelled) VALUES(1,'G" + std::to_string(i) + "','" + day(at) + "','" +
                  day(at + nights) + "',1,0,0,0," + (cancelled ? "1" : "0") + ")");
      // Only active stays advance `at`, so active stays never overlap each other while cancelled
      // ones may overlap anything. The history itself is therefore consistent.
      if (!cancelled) at += nights;
    }
    for (int trial = 0; trial < 40; ++trial) {
      Booking b = valid();
      const int from = static_cast<int>(rng() % 100);
      b.arrival = day(from);
      b.departure = day(from + 1 + static_cast<int>(rng() % 8));
      // Every fourth trial edits one of the ids 1 to 30 instead of adding a stay, which exercises
      // the rule that a stay does not meet itself.
      if (trial % 4 == 0) b.id = 1 + static_cast<int64_t>(rng() % 30);
      // The plain search: an active stay of the same apartment, other than the edited one,
      // arriving before the new departure and leaving after the new arrival, with the earliest
      // arrival named.
      auto st = c.prepare("SELECT guest FROM bookings WHERE apartment_id=1 AND cancelled=0 AND id IS NOT ?1 "
                          "AND arrival < ?2 AND departure > ?3 ORDER BY arrival LIMIT 1");
      ASSERT_TRUE(st.ok());
      // A new reservation has no id and binds 0 for the exclusion.
      ASSERT_TRUE(st->bind(1, b.id ? *b.id : int64_t{0}).ok());
      ASSERT_TRUE(st->bind(2, std::string_view(b.departure)).ok());
      ASSERT_TRUE(st->bind(3, std::string_view(b.arrival)).ok());
      const std::string want = *st->step() ? "These dates overlap the reservation for " + *st->text_at(0) + "."
                                           : std::string("saved");
      // Each save is made inside this transaction and rolled back, so every trial meets the same
      // history. NestsInCallersTransaction shows that save_booking leaves such a transaction to
      // its caller.
      exec(c, "BEGIN");
      EXPECT_EQ(answer(db::save_booking(c, b)), want) << b.arrival << ".." << b.departure;
      exec(c, "ROLLBACK");
    }
  }
}

TEST(BookingRules, RowWithIdMinusOneStillBlocks) {
  // A restored file may hold a reservation with id -1; a new reservation
  // must still be checked against it.
  auto c = fresh();
  seed(c);
  exec(c, "INSERT INTO bookings(id,apartment_id,guest,arrival,departure,adults,children,total_cents,"
          "deposit_cents) VALUES(-1,1,'Minus','2025-09-01','2025-09-05',1,0,0,0)");
  Booking b = valid();
  b.arrival = "2025-09-03";
  b.departure = "2025-09-04";
  // The stay of 09-03 to 09-04 lies inside Minus's 09-01 to 09-05, so id -1 is searched like any
  // other.
  EXPECT_EQ(answer(db::save_booking(c, b)), "These dates overlap the reservation for Minus.");
  // And it can itself be saved without meeting itself.
  b.id = -1;
  b.guest = "Minus";
  EXPECT_EQ(answer(db::save_booking(c, b)), "saved");
}

TEST(BookingRules, WhatIsStored) {
  auto c = fresh();
  seed(c);
  Booking b = valid();
  // Guest, e-mail, phone, country and source lose leading and trailing white space, including
  // no-break and ideographic spaces, tabs and newlines. Notes are stored as given.
  b.guest = "\xC2\xA0 Ana Horvat\t";
  b.email = " ana@example.com ";
  b.phone = "\xE3\x80\x80+385 1 234 ";
  b.country = " HR";
  b.source = "Phone\n";
  b.notes = "  keep my spaces  ";
  b.deposit_paid = true;
  b.pricing_snapshot = kQuote;
  auto id = db::save_booking(c, b);
  ASSERT_TRUE(id.ok()) << id.error();
  // The seed holds ids 1 to 5, so a new reservation gets a higher one.
  EXPECT_GT(*id, 5);
  auto st = c.prepare("SELECT guest||'|'||email||'|'||phone||'|'||country||'|'||source||'|'||notes||'|'||"
                      "deposit_paid||balance_paid||cancelled||currency||'|'||pricing_snapshot FROM bookings "
                      "WHERE id=" + std::to_string(*id));
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(*st->step());
  // "100EUR" is deposit_paid 1, balance_paid 0, cancelled 0 and currency EUR, none of which
  // valid() changes.
  EXPECT_EQ(*st->text_at(0), std::string("Ana Horvat|ana@example.com|+385 1 234|HR|Phone|  keep my spaces  |"
                                         "100EUR|") + kQuote);

  // Saved again without a stored quote: the quote is cleared, the id kept.
  b.id = *id;
  b.pricing_snapshot.reset();
  b.total_cents = 20000;
  EXPECT_EQ(answer(db::save_booking(c, b)), "saved");
  EXPECT_EQ(scalar(c, "SELECT pricing_snapshot IS NULL AND total_cents=20000 FROM bookings WHERE id=" +
                          std::to_string(*id)),
            1);
  // Six rows in all: the second save updated reservation `*id` instead of adding one.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM bookings"), 6);
}

// Inside a caller's transaction, a refused save leaves both the transaction and the caller's
// earlier change in place. A successful save stays uncommitted until the caller ends the
// transaction.
TEST(BookingRules, NestsInCallersTransaction) {
  auto c = fresh();
  seed(c);
  exec(c, "BEGIN IMMEDIATE; UPDATE apartments SET color='lavender' WHERE id=1");
  Booking b = valid();
  b.departure = "2025-07-12";
  EXPECT_EQ(answer(db::save_booking(c, b)), "These dates overlap the reservation for Bo.");
  EXPECT_FALSE(c.autocommit());
  EXPECT_EQ(scalar(c, "SELECT color='lavender' FROM apartments WHERE id=1"), 1);
  auto id = db::save_booking(c, valid());
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_FALSE(c.autocommit());
  exec(c, "ROLLBACK");
  // Five rows: the rollback also removed the reservation saved inside the transaction.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM bookings"), 5);
}

TEST(BookingRules, FailedCommitLeavesNothing) {
  // The write succeeds but the commit cannot get the file: another
  // connection is reading it. Nothing of the attempt may stay.
  testing_support::TempDir dir;
  const std::string path = dir.file("t.sqlite");
  auto c = db::open(path);
  ASSERT_TRUE(c.ok()) << c.error();
  seed(*c);
  // A zero busy timeout makes the commit fail at once instead of waiting for the reader.
  ASSERT_TRUE(c->busy_timeout(0).ok());
  auto reader = db::open(path);
  ASSERT_TRUE(reader.ok());
  exec(*reader, "BEGIN; SELECT count(*) FROM bookings");
  auto st = reader->prepare("SELECT count(*) FROM bookings");
  ASSERT_TRUE(st.ok() && *st->step());  // holds the shared lock while the statement is open

  const std::string before = dump(*c);
  auto r = db::save_booking(*c, valid());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "database is locked");
  // After the failed commit no transaction is left open, and the dump below shows the write was
  // undone.
  EXPECT_TRUE(c->autocommit());
  *st = sql::Statement{};
  exec(*reader, "COMMIT");
  EXPECT_EQ(dump(*c), before);
  EXPECT_EQ(answer(db::save_booking(*c, valid())), "saved");
}

// EXPLAIN QUERY PLAN puts its detail text in column 3. Each rule query must search an index, never
// scan a table or build a temporary B-tree.
TEST(BookingRules, ChecksUseTheIndexes) {
  auto c = fresh();
  auto plan = [&](const char* query) {
    auto st = c.prepare(std::string("EXPLAIN QUERY PLAN ") + query);
    EXPECT_TRUE(st.ok()) << st.error().message;
    std::string details;
    while (*st->step()) details += *st->text_at(3) + "\n";
    return details;
  };
  // The overlap check runs as two searches, one for stays arriving before a given date and one for
  // arrivals between two dates. Both walk bookings_apartment_dates within one apartment.
  EXPECT_THAT(plan(db::rules_sql::kOverlapBefore),
              HasSubstr("SEARCH bookings USING INDEX bookings_apartment_dates (apartment_id=? AND arrival<?)"));
  EXPECT_THAT(plan(db::rules_sql::kOverlapWithin),
              HasSubstr("SEARCH bookings USING INDEX bookings_apartment_dates (apartment_id=? AND arrival>? AND "
                        "arrival<?)"));
  EXPECT_THAT(plan(db::rules_sql::kAboveCapacity),
              HasSubstr("SEARCH bookings USING INDEX bookings_apartment_dates (apartment_id=?)"));
  EXPECT_THAT(plan(db::rules_sql::kNameInUse), HasSubstr("USING COVERING INDEX sqlite_autoindex_apartments_1 (name=?)"));
  for (const char* q : {db::rules_sql::kOverlapBefore, db::rules_sql::kOverlapWithin,
                        db::rules_sql::kAboveCapacity, db::rules_sql::kNameInUse})
    EXPECT_THAT(plan(q), testing::AllOf(testing::Not(HasSubstr("SCAN bookings")),
                                        testing::Not(HasSubstr("SCAN apartments")),
                                        testing::Not(HasSubstr("TEMP B-TREE"))))
        << q;
}
