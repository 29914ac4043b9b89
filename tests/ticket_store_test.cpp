// One-time tickets for large texts: single use, expiry, release, the secret
// comparison, and the packed ASCII form of answers.
#include "ticket_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "json.h"
#include "records.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using Clock = TicketStore::Clock;
using testing_support::gunzip;

TEST(TicketStore, TicketsAreRandomHexTakenOnceAndOnlyBeforeTheyExpire) {
  TicketStore store(30s);
  const auto t0 = Clock::now();
  auto a = store.put("first", t0);
  auto b = store.put(std::string(3u << 20, 'x'), t0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(store.size(), 2u);

  EXPECT_EQ(store.take(*a, t0 + 29s), "first");
  EXPECT_EQ(store.take(*a, t0 + 29s), std::nullopt);  // used
  EXPECT_EQ(store.take(*b, t0 + 30s), std::nullopt);  // expired: refused and released
  EXPECT_EQ(store.size(), 0u);

  // Unknown, empty, truncated or extended tickets reach nothing.
  auto c = store.put("third", t0);
  ASSERT_TRUE(c);
  for (const std::string& wrong : {std::string(), c->substr(1), *c + "0", std::string(32, '0')})
    EXPECT_EQ(store.take(wrong, t0), std::nullopt) << wrong;
  EXPECT_EQ(store.take(*c, t0), "third");
}

TEST(TicketStore, SweepReleasesOnlyExpiredTicketsAndClearReleasesAll) {
  TicketStore store(10s);
  const auto t0 = Clock::now();
  auto old_one = store.put("old", t0);
  auto new_one = store.put("new", t0 + 5s);
  ASSERT_TRUE(old_one && new_one);
  EXPECT_EQ(store.sweep(t0 + 10s), 1u);
  EXPECT_EQ(store.take(*old_one, t0), std::nullopt);
  EXPECT_EQ(store.take(*new_one, t0 + 6s), "new");

  ASSERT_TRUE(store.put("a", t0) && store.put("b", t0));
  store.clear();
  EXPECT_EQ(store.size(), 0u);
}

TEST(TicketStore, ManyThreadsTakeEachTicketOnce) {
  TicketStore store(30s);
  std::vector<std::string> tickets;
  for (int i = 0; i < 200; ++i) tickets.push_back(*store.put(std::to_string(i)));
  EXPECT_EQ(std::set<std::string>(tickets.begin(), tickets.end()).size(), tickets.size());
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (const auto& ticket : tickets)
        if (store.take(ticket)) ++taken;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken.load(), 200);
}

TEST(SameSecret, MatchesOnlyTheWholeSecret) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(same_secret(secret, secret));
  for (const std::string& wrong :
       {std::string(), secret.substr(0, 31), secret + "0", std::string("1123456789abcdef0123456789abcdef"),
        std::string("0123456789abcdef0123456789abcdee"), std::string(32, '\0')})
    EXPECT_FALSE(same_secret(wrong, secret)) << wrong;
}

TEST(AsciiJson, EscapesEveryCharacterBeyondAsciiAndKeepsTheValue) {
  const std::string text = R"({"guest":"Žana 😀 \"x\" \\u00e9","n":[1,"é"],"ascii":"plain"})";
  const std::string ascii = ascii_json(text);
  for (unsigned char c : ascii) EXPECT_LT(c, 0x80);
  EXPECT_EQ(ascii, R"({"guest":"\u017dana \ud83d\ude00 \"x\" \\u00e9","n":[1,"\u00e9"],"ascii":"plain"})");
  auto a = json::parse(text);
  auto b = json::parse(ascii);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(json::dump(*a), json::dump(*b));
}

TEST(GzipText, OneMemberThatInflatesToTheText) {
  std::string large;
  for (int i = 0; i < 200000; ++i) large += "{\"id\":" + std::to_string(i) + ",\"guest\":\"Gost\"},";
  for (const std::string& text : {std::string(), std::string("{}"), large}) {
    auto packed = gzip_text(text);
    ASSERT_TRUE(packed);
    EXPECT_EQ(gunzip(*packed), text);
  }
  EXPECT_LT(gzip_text(large)->size(), large.size() / 10);
}

// Strings of every kind the writers meet: escapes, characters of two to
// four bytes, bytes that are not UTF-8 (a lone continuation, a cut sequence,
// an overlong form, a surrogate, beyond U+10FFFF), and runs long enough for
// the eight-byte steps, with a character beyond ASCII at each offset.
std::vector<std::string> awkward_strings() {
  std::vector<std::string> out = {"",
                                  "plain",
                                  "\"q\" \\ \b\f\n\r\t \x01\x1f\x7f",
                                  "\xC5\xBD" "ana \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xE2\x80\xA8",
                                  "\x80 \xC5 \xE2\x82 \xF0\x9F\x98 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xFF",
                                  "cut at the end \xF0\x9F"};
  for (size_t at = 0; at < 17; ++at) {
    std::string s(24, 'a');
    s.insert(at, at % 2 ? "\xC4\x8D" : "\xF0\x9F\x98\x80");
    s[23 - at % 5] = '"';
    out.push_back(s);
  }
  return out;
}

TEST(PutAsciiString, IsTheEscapedStringInAscii) {
  for (const std::string& s : awkward_strings()) {
    SCOPED_TRACE(s);
    std::string utf8;
    json::write_string(utf8, s);
    std::string ascii(6 * s.size() + 2, '\0');
    ascii.resize(static_cast<size_t>(json::put_ascii_string(ascii.data(), s) - ascii.data()));
    EXPECT_EQ(ascii, ascii_json(utf8));
  }
}

TEST(PackText, InflatesToTheTextInAscii) {
  // Characters beyond ASCII fall across every boundary of the steps in which
  // the text is made ASCII.
  std::string large = "[";
  for (int i = 0; large.size() < (3u << 20); ++i) large += "\"Gost " + std::to_string(i) + " \xC5\xBD\xF0\x9F\x98\x80\",";
  large += "1]";
  for (const std::string& text : {std::string(), std::string("{}"), std::string("\"\xE2\x82\xAC\""), large}) {
    auto packed = pack_text(text);
    ASSERT_TRUE(packed);
    EXPECT_EQ(gunzip(*packed), ascii_json(text));
  }
}

// A snapshot written record by record as load_data writes it: as its text
// while short of the packing size, then in ASCII into its compression, which
// inflates to the text of serialize() made ASCII. Many reservations over
// many pieces of the writer's buffer, and one far larger than the buffer.
TEST(AnswerText, ASnapshotPackedOnceLargeIsItsTextInAscii) {
  const auto strings = awkward_strings();
  Snapshot s;
  s.apartments.push_back({1, "Villa \xC4\x90" "ur\xC4\x91" "a", 4, 2, "sage", false, 2, 0});
  s.apartments.push_back({2, "Loft \xFF", 2, 0, "blue", true, std::nullopt, std::nullopt});
  for (int k = 0; k < 3000; ++k) {
    Booking b;
    b.id = k;
    b.apartment_id = 1 + k % 2;
    b.guest = strings[static_cast<size_t>(k) % strings.size()];
    b.notes = strings[static_cast<size_t>(k * 7) % strings.size()];
    b.arrival = "2025-07-01";
    b.departure = "2025-07-04";
    b.total_cents = -k;
    b.currency = "EUR";
    if (k % 3) b.pricing_snapshot = R"({"nights":[{"date":"2025-07-01","name":"High \u017e","cents":9500}]})";
    s.bookings.push_back(std::move(b));
  }
  s.bookings[1500].notes = std::string(1u << 20, '\n') + "\xC5\xBD";
  s.database_path = "/home/\xC5\xBD/tidewell.sqlite";
  const std::string text = s.serialize();

  for (size_t from : {size_t{1}, size_t{5000}, text.size() / 2, text.size(), SIZE_MAX}) {
    SCOPED_TRACE(from);
    AnswerText out(from);
    SnapshotText writer(out.out(), false);
    writer.apartments(s.apartments);
    for (const auto& b : s.bookings) {
      writer.booking(b);
      if (out.ascii()) writer.set_ascii();
    }
    writer.end(s.database_path);
    auto answer = out.finish();
    ASSERT_TRUE(answer);
    // A text that reaches the size only with its end stays as it is.
    EXPECT_EQ(answer->packed, from < text.size());
    if (answer->packed) {
      EXPECT_TRUE(gunzip(answer->text) == ascii_json(text));
    } else {
      EXPECT_TRUE(answer->text == text);
    }
  }
}

// A drain that refuses a piece ends the text: the packing fails, nothing
// after that piece is handed on.
TEST(ChunkedText, ARefusedPieceEndsTheText) {
  std::string taken;
  int pieces = 0;
  ChunkedText text(
      [&](std::string_view piece) {
        taken += piece;
        return ++pieces < 2;
      },
      16);
  text.append("0123456789");
  char* d = text.room(40);  // larger than the buffer: it grows
  std::memset(d, 'x', 40);
  text.wrote(d + 40);
  text.append("abc");
  EXPECT_EQ(text.size(), 53u);
  EXPECT_FALSE(text.finish());
  EXPECT_EQ(taken, "0123456789" + std::string(40, 'x'));
}

}  // namespace
