// The small helpers every assistant action uses: readers of a request's
// values and their messages, the SHA-256 digest in hexadecimal, and the
// error-to-text shim.
//
// Argument keys are compared byte for byte; nothing is trimmed or
// case-folded. An integer argument counts only when its JSON value is an
// integer that fits a signed 64-bit number: 5.0, 5e0, "5",
// 9223372036854775808, booleans and null do not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "json.h"
#include "result.h"

namespace assistant_actions {

inline constexpr const char* kMissingId = "Missing id";
inline constexpr const char* kUseAbsolutePath = "Use an absolute path";
inline constexpr const char* kPathHoldsNul = "A path cannot hold a NUL character";
inline constexpr const char* kUseYmd = "Use YYYY-MM-DD";

// The value under `key`, or null when it is absent or `object` is no object.
const json::Value& at(const json::Value& object, std::string_view key);

// The text under `key` of a JSON object, exactly as sent (an empty text
// included); "Missing {key}" when the key is absent, holds another kind of
// value, or `object` is not an object.
Result<std::string> text(const json::Value& object, std::string_view key);

// The value under `key` as a signed 64-bit integer, or nothing when it is
// absent or not such an integer (see above).
std::optional<int64_t> integer(const json::Value& object, std::string_view key);

// The integer at the request's key "id"; "Missing id" otherwise.
Result<int64_t> id(const json::Value& request);

// The absolute path under `key`, unchanged (".." and links left in place):
// "Missing {key}" when the key holds no text, "Use an absolute path" when
// the text does not begin with "/".
Result<std::string> path(const json::Value& request, std::string_view key);

// Accepts only the canonical "YYYY-MM-DD" text of a real date: the date
// reader's own message when the text names no date, "Use YYYY-MM-DD" when
// it names one in another form (2025-1-5).
Status valid_date(std::string_view text);

// SHA-256 of `bytes` as 64 lowercase hexadecimal characters.
std::string hash(std::string_view bytes);

// The message of a JSON reader or writer failure or a Base64 decoding
// failure, which already arrive as their own message texts: answered
// unchanged.
inline std::string err(std::string message) { return message; }
// The message of an input/output failure: the system's text for it.
inline std::string err(const std::error_code& e) { return e.message(); }

}  // namespace assistant_actions
