// The assistant's action table and its second dispatch.
//
// Every action is one row of kActions: its name, the road it takes (its
// kind) and its body. describe lists the names in the table's order, and
// both dispatches find an action by its row, so the list and the dispatch
// cannot drift apart. assistant::execute serves the reads it owns and
// reservation creation; it hands every other name, with the whole request, to
// assistant_actions::execute here, which serves the remaining reads and the
// file actions and sends each journaled change through the request journal.
// Action names are compared whole, byte for byte; nothing is trimmed or
// case-folded.
#pragma once

#include <span>
#include <string_view>

#include "json.h"
#include "result.h"
#include "sqlite.h"

namespace assistant_actions {

inline constexpr const char* kUnsupported = "Unsupported action. Run describe for available actions.";

// The road an action takes.
enum class Kind {
  Read,          // reads only, served by assistant::execute
  Create,        // reservation creation, with its own journal, served by assistant::execute
  JournalRead,   // reads the request journal (operation_status)
  Streamed,      // a read whose answer the face writes in pieces, from a spool, once the database is closed (list_bookings)
  Journaled,     // a change, run by mutate through the request journal in one immediate transaction
  File,          // reads or writes files; no journal
};

// The body of an action, with the whole request. A journaled body runs
// inside the immediate transaction that the journaled path opened, and
// answers the value to journal and answer, or a message (after which
// everything it wrote is rolled back); it neither begins nor ends a
// transaction.
using Body = Result<json::Value> (*)(sql::Connection& c, const json::Value& request);
using Mutation = Body;

struct Action {
  std::string_view name;
  Kind kind;
  Body body;
};

// The 22 actions in the order describe lists them.
std::span<const Action> actions();

// The row of the action `name`, or nullptr.
const Action* find(std::string_view name);

// Whether assistant::execute serves the action itself.
inline bool first_dispatch(Kind kind) { return kind == Kind::Read || kind == Kind::Create; }

// Serves every action name that assistant::execute passes on: the journal
// and streamed reads, the file actions, and the journaled changes through
// the request journal. An unknown name answers kUnsupported. The request is
// the whole parsed request.
Result<json::Value> execute(sql::Connection& c, const json::Value& request);

// The body of every journaled change: runs the body of the request's action
// (its row's). Any other action name answers kUnsupported.
Result<json::Value> mutate(sql::Connection& c, const json::Value& request);

}  // namespace assistant_actions
