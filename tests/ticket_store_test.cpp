// One-time tickets for large texts: single use, expiry, release, the secret
// comparison, and the ASCII form of answers.
#include "ticket_store.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "json.h"

namespace {

using namespace std::chrono_literals;
using Clock = TicketStore::Clock;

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

// Inflates one gzip member, as the page's DecompressionStream("gzip") does.
std::string gunzip(const std::string& packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out(64u << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);  // nothing after the one member
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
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

}  // namespace
