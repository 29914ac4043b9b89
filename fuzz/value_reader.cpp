// Fuzz target: the record readers over parsed values. Any value must give a
// record or one message; a record read must write and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json.h"
#include "quote.h"
#include "records.h"

// Reads the input as JSON and skips anything that does not parse, then tries it as each record
// kind in turn, so one value may pass several readers. A booking or apartment that reads must
// serialize and read back equal, and must appear unchanged as the first entry of a snapshot's
// parsed text. A period or rate list is wrapped in prices, whose text must parse back to the same
// value as `serialize_value`, and the period must read back equal from it. The other readers and
// `describe` only have to return. Any failed check aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto v = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;

  if (auto b = Booking::deserialize(*v)) {
    auto back = Booking::deserialize(b->serialize());
    if (!back || !(*back == *b)) std::abort();
    Snapshot s{{}, {*b}, "p"};
    auto text = json::parse(s.serialize());
    if (!text || (*text)["bookings"][0] != b->serialize()) std::abort();
  }
  if (auto a = Apartment::deserialize(*v)) {
    auto back = Apartment::deserialize(a->serialize());
    if (!back || !(*back == *a)) std::abort();
    Snapshot s{{*a}, {}, ""};
    auto text = json::parse(s.serialize());
    if (!text || (*text)["apartments"][0] != a->serialize()) std::abort();
  }
  if (auto p = Period::deserialize(*v)) {
    Prices prices{0, {*p}, {}};
    auto text = json::parse(prices.serialize());
    if (!text || *text != prices.serialize_value()) std::abort();
    auto back = Period::deserialize((*text)["periods"][0]);
    if (!back || !(*back == *p)) std::abort();
  }
  if (auto r = Rate::deserialize_list(*v)) {
    Prices prices{0, {}, *r};
    auto text = json::parse(prices.serialize());
    if (!text || *text != prices.serialize_value()) std::abort();
  }
  (void)Rate::deserialize(*v);
  (void)Booking::from_command(*v);
  (void)Period::from_command(*v);
  if (v->is_object())
    for (const auto& [key, value] : v->items()) (void)json::describe(value);
  return 0;
}
