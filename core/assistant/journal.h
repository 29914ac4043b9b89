// The request journals of the assistant's changes and the immediate
// transaction that every change runs in.
//
// Each of the ten changing actions names a request id chosen by the client
// (the top-level "requestId", 8 to 100 bytes of UTF-8). The first successful
// run of a request records, in the same transaction as the change, the id, a
// fingerprint of the whole request and the answer; a request sent again with
// the same id and the same content is answered from that row, byte for byte,
// and changes nothing; the same id with other content is refused. Failed runs
// record nothing, so the client may retry with the same id.
//
// The fingerprint is SHA-256, in lowercase hexadecimal, of the request written
// back by the one compact writer of the JSON layer (json::dump: no white
// space, keys in ascending byte order at every depth). So key order, white
// space and string escapes do not change it; any other difference does.
//
// "BEGIN IMMEDIATE" takes the write lock before the journal is read, so the
// lookup, the change and its row form one unit against every other writer:
// of two processes sending the same request at once, the second waits (up to
// the connection's busy timeout), finds the first one's row and replays it.
//
// The assistant only reads and inserts journal rows; the tables come with the
// schema (assistant_operations here, assistant_requests for reservation
// creation).
#pragma once

#include <string>
#include <string_view>

#include "assistant_actions.h"
#include "json.h"
#include "result.h"
#include "sqlite.h"

namespace assistant_actions {

inline constexpr const char* kRequestIdLength = "requestId must have 8\u2013100 characters";
inline constexpr const char* kRequestIdUsed = "requestId already used for another request";
inline constexpr size_t kMinRequestId = 8;
inline constexpr size_t kMaxRequestId = 100;

// The fingerprint of a whole request (see above).
std::string fingerprint(const json::Value& request);

// The journaled path of a changing action: checks the top-level requestId
// ("Missing requestId", kRequestIdLength), fingerprints the whole request and
// runs journaled() inside an immediate transaction. Answers the change's
// value (or the stored one), or one message with nothing changed.
Result<json::Value> run_journaled(sql::Connection& c, const json::Value& request, Mutation body);

// The journal step, inside the caller's open transaction: a recorded id with
// the same fingerprint answers its stored response (parsed again) and runs
// nothing; one with another fingerprint answers kRequestIdUsed; an unknown id
// runs `body` with the whole request and, when it succeeds, records the id,
// the fingerprint and the compact text of the answer, and answers the value
// the body returned. Begins and ends no transaction: after a failure the
// caller rolls back, the body's writes included.
Result<json::Value> journaled(sql::Connection& c, const std::string& request_id,
                              const std::string& fingerprint, const json::Value& request, Mutation body);

// The operation_status action: {"completed": true} when a journaled change
// with the request's "requestId" (any length) has committed, else false.
// Reads one row outside any transaction; writes nothing.
Result<json::Value> operation_status(sql::Connection& c, const json::Value& request);

}  // namespace assistant_actions
