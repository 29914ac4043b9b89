// Reservation creation by the assistant (create_booking).
//
// The client names the apartment, the guest, the e-mail address, the dates
// and optionally the guest counts; the stay is priced from the current
// pricing, missing counts come from the apartment's defaults, every other
// field takes a fixed value, and the reservation is saved through the
// store's own rules (db::save_booking), exactly as the window saves one.
//
// Creation keeps its own journal (assistant_requests): the request id is
// bound, in the same immediate transaction as the new reservation, to that
// reservation and to the Create fingerprint, the Create written back field by
// field (not hashed). The same id with the same fingerprint answers the
// reservation in its present state and creates nothing; the same id with
// another fingerprint is refused. A refused or rolled-back attempt binds
// nothing, so the client can correct the request and send it again under
// the same id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json.h"
#include "result.h"
#include "sqlite.h"

namespace assistant {

inline constexpr const char* kStableRequestId =
    "Provide a stable requestId (8\u2013100 characters); reuse it for retries.";
inline constexpr const char* kInvalidGuestEmail = "Invalid guest email.";
inline constexpr const char* kRequestIdReused = "requestId was already used with different details.";
inline constexpr const char* kMissingDeposit = "Missing deposit calculation";
// The longest e-mail address creation accepts, in bytes.
inline constexpr size_t kMaxGuestEmail = 254;

// The request record of create_booking, fields in their fixed order.
struct Create {
  std::string request_id;
  int64_t apartment_id = 0;
  std::string guest;
  std::string email;
  std::string arrival;
  std::string departure;
  std::optional<int64_t> adults;    // nothing: the apartment's default
  std::optional<int64_t> children;  // nothing: the apartment's default

  // Reads the request's `booking` value: an object holding only the eight
  // keys (unknown keys refused), or an array of 6 to 8 values in field order.
  // Failures are the JSON reader's messages, the record named "struct Create".
  static Result<Create> deserialize(const json::Value& v);

  // The Create fingerprint: the compact JSON object of the eight fields in
  // field order, an absent count written as null.
  std::string fingerprint() const;
};

// The guest e-mail rule of creation: empty, or at most 254 bytes holding an
// at-sign and no character with the Unicode White_Space property.
bool guest_email_ok(std::string_view email);

// The body of create_booking inside the caller's immediate transaction:
// journal lookup (replay or refusal), quote, defaults, db::save_booking, the
// journal row; answers {booking, created, replayed}. Begins and ends no
// transaction; after a failure the caller rolls back.
Result<json::Value> create(sql::Connection& c, const Create& create, const std::string& fingerprint);

// The create_booking action: reads the Create, checks the request id and the
// e-mail, and runs create() in one immediate transaction.
Result<json::Value> create_booking(sql::Connection& c, const json::Value& request);

}  // namespace assistant
