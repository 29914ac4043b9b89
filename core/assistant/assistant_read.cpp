// The read actions of the assistant.
#include "assistant_read.h"

#include <unicode/ucasemap.h>

#include <cstdlib>
#include <memory>

#include "assistant_actions.h"
#include "assistant_document.h"
#include "db.h"
#include "pricing.h"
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
  for (std::string_view a : assistant_actions::kActions) actions.push_back(std::string(a));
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

Result<json::Value> list_bookings(sql::Connection& c, const json::Value& request) {
  const auto* obj = request.get_ptr<const json::Value::object_t*>();
  auto given = [&](const char* key) -> const json::Value* {
    if (!obj) return nullptr;
    auto it = obj->find(key);
    return it == obj->end() ? nullptr : &it->second;
  };
  const json::Value* include = given("includeCancelled");
  const bool include_cancelled = include && include->is_boolean() && include->get<bool>();
  const auto apartment = assistant_actions::integer(request, "apartmentId");
  std::optional<std::string> guest, from, before;
  if (const json::Value* g = given("guest"); g && g->is_string()) guest = lower(g->get_ref<const std::string&>());
  if (const json::Value* f = given("arrivalFrom"); f && f->is_string()) from = f->get<std::string>();
  if (const json::Value* b = given("arrivalBefore"); b && b->is_string()) before = b->get<std::string>();

  auto s = db::snapshot(c, std::string());
  if (!s) return snapshot_error(s);
  json::Value out = json::Value::array();
  for (const auto& b : s->bookings) {
    if (b.cancelled && !include_cancelled) continue;
    if (apartment && b.apartment_id != *apartment) continue;
    if (guest && lower(b.guest).find(*guest) == std::string::npos) continue;
    if (from && b.arrival < *from) continue;
    if (before && !(b.arrival < *before)) continue;
    out.push_back(b.serialize());
  }
  return out;
}

}  // namespace assistant
