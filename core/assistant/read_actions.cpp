// The read actions of the assistant.
#include "read_actions.h"

#include <unicode/ucasemap.h>

#include <cassert>
#include <cstdlib>
#include <memory>
#include <vector>

#include "assistant_actions.h"
#include "assistant_document.h"
#include "db.h"
#include "pricing.h"
#include "request_helpers.h"
#include "snapshot.h"

namespace assistant {
namespace {

// Lower-cases with ICU's root locale, so that no locale's special rules (the
// Turkish dotless i) apply. ASCII text, the common case, is mapped byte by
// byte, which is the same mapping.
std::string lower_unicode(std::string_view text) {
  struct Closer {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  static const std::unique_ptr<UCaseMap, Closer> map = [] {
    UErrorCode e = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &e);
    if (U_FAILURE(e)) std::abort();  // only when memory runs out
    return std::unique_ptr<UCaseMap, Closer>(m);
  }();
  // Lower-casing changes a length by a few bytes at most per character.
  std::string out(text.size() + 16, '\0');
  for (;;) {
    UErrorCode e = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &e);
    if (e == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    // Texts reaching here are UTF-8 (the request and the database were
    // checked); ICU maps any stray malformed byte to U+FFFD rather than fail.
    if (U_FAILURE(e)) return std::string(text);
    out.resize(static_cast<size_t>(n));
    return out;
  }
}

Result<json::Value> snapshot_error(Result<Snapshot>& s) { return s.failure(); }

}  // namespace

std::string lower(std::string_view text) {
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) return lower_unicode(text);
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

json::Value describe() {
  json::Value d = json::Value::object();
  json::Value actions = json::Value::array();
  for (const auto& a : assistant_actions::actions()) actions.push_back(std::string(a.name));
  d["actions"] = std::move(actions);
  d["appVersion"] = kAppVersion;
  d["bundledPdfRuntime"] = assistant_document::assets().ok();
  d["createRequired"] = {"requestId", "apartmentId", "guest", "email", "arrival", "departure"};
  d["dates"] = "YYYY-MM-DD; departure excludes checkout night";
  d["documentCommand"] = "--assistant-document";
  d["guestDefaults"] = "Omitted counts use apartment defaults";
  d["money"] = "integer EUR cents; requested deposit is unpaid";
  d["optional"] = {"adults", "children"};
  d["protocolVersion"] = kProtocolVersion;
  d["schemaVersion"] = db::kSchemaVersion;
  return d;
}

Result<json::Value> list_apartments(sql::Connection& c) {
  auto s = db::snapshot(c, std::string());
  if (!s) return snapshot_error(s);
  json::Value out = json::Value::array();
  for (const auto& a : s->apartments) out.push_back(a.serialize());
  return out;
}

Result<json::Value> list_pricing(sql::Connection& c) {
  auto p = pricing::load(c);
  if (!p) return p.failure();
  return p->serialize_value();
}

Result<json::Value> quote(sql::Connection& c, const json::Value& request) {
  auto apartment = assistant_actions::integer(request, "apartmentId");
  if (!apartment) return fail("Missing apartmentId");
  auto arrival = assistant_actions::text(request, "arrival");
  if (!arrival) return arrival.failure();
  auto departure = assistant_actions::text(request, "departure");
  if (!departure) return departure.failure();
  auto q = pricing::quote(c, *apartment, *arrival, *departure);
  if (!q) return q.failure();
  return q->serialize_value();
}

Result<json::Value> get_booking(sql::Connection& c, const json::Value& request) {
  auto id = assistant_actions::integer(request, "id");
  if (!id) return fail(kMissingBookingId);
  return booking(c, *id);
}

Result<json::Value> booking(sql::Connection& c, int64_t id) {
  // Ids are unique, so the one row with this id is the reservation the walk
  // over the whole snapshot would find first.
  auto b = db::booking(c, id);
  if (!b) return b.failure();
  if (!*b) return fail(kBookingNotFound);
  return (*b)->serialize();
}

namespace {

// The list_bookings filters a request gives with the right type.
struct Filters {
  bool include_cancelled = false;
  std::optional<int64_t> apartment;
  std::optional<std::string> guest;  // lower-cased
  std::optional<std::string> from, before;

  explicit Filters(const json::Value& request) {
    const auto* obj = request.get_ptr<const json::Value::object_t*>();
    auto given = [&](const char* key) -> const json::Value* {
      if (!obj) return nullptr;
      auto it = obj->find(key);
      return it == obj->end() ? nullptr : &it->second;
    };
    const json::Value* include = given("includeCancelled");
    include_cancelled = include && include->is_boolean() && include->get<bool>();
    apartment = assistant_actions::integer(request, "apartmentId");
    if (const json::Value* g = given("guest"); g && g->is_string()) guest = lower(g->get_ref<const std::string&>());
    if (const json::Value* f = given("arrivalFrom"); f && f->is_string()) from = f->get<std::string>();
    if (const json::Value* b = given("arrivalBefore"); b && b->is_string()) before = b->get<std::string>();
  }

  // Applies the filters in their order; the first that refuses drops it.
  bool keep(const Booking& b) const {
    if (b.cancelled && !include_cancelled) return false;
    if (apartment && b.apartment_id != *apartment) return false;
    if (guest && lower(b.guest).find(*guest) == std::string::npos) return false;
    if (from && b.arrival < *from) return false;  // bytes, as unsigned chars
    if (before && !(b.arrival < *before)) return false;
    return true;
  }
};

}  // namespace

Result<json::Value> list_bookings(sql::Connection& c, const json::Value& request) {
  const Filters filters(request);
  auto s = db::snapshot(c, std::string());
  if (!s) return snapshot_error(s);
  json::Value out = json::Value::array();
  for (const auto& b : s->bookings)
    if (filters.keep(b)) out.push_back(b.serialize());
  return out;
}

namespace {

// The pieces handed on at a time: large enough that writing costs few
// system calls, small enough that the list never sits in memory.
constexpr size_t kPiece = 1u << 20;

}  // namespace

Status BookingList::read(sql::Connection& c, const json::Value& request) {
  assert(offsets_.empty() && texts_.size() == 0 && "a list is read once");
  // One reading checks every row, whether kept or not, and ends before this
  // returns: a malformed row, wherever it lies, fails the whole list, and
  // the database is not held while the text is handed on.
  keep_ = [filters = Filters(request)](const Booking& b) { return filters.keep(b); };
  auto read = db::read_ordered(c, *this);
  if (!read) return read.failure();
  order_ = std::move(read->order);
  return {};
}

Result<bool> BookingList::offer(const Booking& b) {
  if (!keep_(b)) return false;
  text_.clear();
  write_booking(text_, b);
  offsets_.push_back(texts_.size());
  if (auto r = texts_.append(text_); !r) return r.failure();
  return true;
}

void BookingList::clear() {
  texts_.clear();
  offsets_.clear();
}

Status BookingList::write(const Sink& out) const {
  std::string piece;
  piece.reserve(kPiece + (64u << 10));
  piece += '[';
  for (size_t i = 0; i < order_.size(); ++i) {
    if (i > 0) piece += ',';
    const size_t k = order_[i];
    const uint64_t at = offsets_[k], end = k + 1 < offsets_.size() ? offsets_[k + 1] : texts_.size();
    if (auto r = texts_.read(at, end - at, piece); !r) return r;
    if (piece.size() >= kPiece) {
      out(piece);
      piece.clear();
    }
  }
  piece += ']';
  out(piece);
  return {};
}

Status list_bookings_stream(sql::Connection& c, const json::Value& request, const Sink& out) {
  BookingList list;
  if (auto r = list.read(c, request); !r) return r;
  return list.write(out);
}

Status list_bookings_text(sql::Connection& c, const json::Value& request, std::string& out) {
  const size_t before = out.size();
  auto s = list_bookings_stream(c, request, [&](std::string_view piece) { out += piece; });
  if (!s) out.resize(before);
  return s;
}

void write_booking(std::string& out, const Booking& b) {
  // Each key with the separator before it; the first one opens the object.
  auto key = [&](const char* k) {
    out += out.back() == '{' ? "\"" : ",\"";
    out += k;
    out += "\":";
  };
  out += '{';
  key("adults");
  json::write_int(out, b.adults);
  key("apartmentId");
  json::write_int(out, b.apartment_id);
  key("arrival");
  json::write_string(out, b.arrival);
  key("balancePaid");
  json::write_bool(out, b.balance_paid);
  key("cancelled");
  json::write_bool(out, b.cancelled);
  key("children");
  json::write_int(out, b.children);
  key("country");
  json::write_string(out, b.country);
  key("currency");
  json::write_string(out, b.currency);
  key("departure");
  json::write_string(out, b.departure);
  key("depositCents");
  json::write_int(out, b.deposit_cents);
  key("depositPaid");
  json::write_bool(out, b.deposit_paid);
  key("email");
  json::write_string(out, b.email);
  key("guest");
  json::write_string(out, b.guest);
  key("id");
  json::write_opt_int(out, b.id);
  key("notes");
  json::write_string(out, b.notes);
  key("phone");
  json::write_string(out, b.phone);
  key("pricingSnapshot");
  if (b.pricing_snapshot) json::write_string(out, *b.pricing_snapshot);
  else out += "null";
  key("source");
  json::write_string(out, b.source);
  key("totalCents");
  json::write_int(out, b.total_cents);
  out += '}';
}

}  // namespace assistant
