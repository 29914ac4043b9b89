// The request helpers of the assistant's actions.
#include "request_helpers.h"

#include <limits>

#include "dates.h"
#include "sha256.h"

namespace assistant_actions {
namespace {

// A pointer rather than a reference, so callers can tell an absent key from one holding null; the
// answer is also null when `object` is no object.
const json::Value* member(const json::Value& object, std::string_view key) {
  const auto* obj = object.get_ptr<const json::Value::object_t*>();
  if (!obj) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &it->second;
}

}  // namespace

// The function-local static null gives an absent key a reference that outlives every call.
const json::Value& at(const json::Value& object, std::string_view key) {
  static const json::Value kNull;
  const auto* obj = object.get_ptr<const json::Value::object_t*>();
  if (!obj) return kNull;
  auto it = obj->find(key);
  return it == obj->end() ? kNull : it->second;
}

Result<std::string> text(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_string()) return fail("Missing " + std::string(key));
  return v->get<std::string>();
}

std::optional<int64_t> integer(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v) return std::nullopt;
  // A non-negative integer may be held as unsigned; one above the signed maximum, such as
  // 9223372036854775808, answers nothing rather than wrapping to a negative value.
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;  // floating point (5.0, 5e0, -0, beyond 64 bits), text, ...
}

Result<int64_t> id(const json::Value& request) {
  auto v = integer(request, "id");
  if (!v) return fail(kMissingId);
  return *v;
}

// Checks run in order: no text gives "Missing {key}", then an empty or relative text gives the
// absolute-path message, then an embedded NUL gives its own.
Result<std::string> path(const json::Value& request, std::string_view key) {
  auto t = text(request, key);
  if (!t) return t;
  if (t->empty() || (*t)[0] != '/') return fail(kUseAbsolutePath);
  // The system reads a path up to its first NUL: "/a/b\0c" would name "/a/b".
  if (t->find('\0') != std::string::npos) return fail(kPathHoldsNul);
  return t;
}

Status valid_date(std::string_view text) {
  auto d = dates::parse_ymd(text);
  if (!d) return d.failure();
  // Formatting the parsed date and comparing rejects other spellings: "2025-1-5" formats back as
  // "2025-01-05", which differs.
  if (dates::format_ymd(*d) != text) return fail(kUseYmd);
  return {};
}

std::string hash(std::string_view bytes) { return sha256::hex(bytes); }

}  // namespace assistant_actions
