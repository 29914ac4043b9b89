// The SQLite form of backup::err.
#include "backup_err.h"

namespace backup {

std::string err(const sql::Error& e) { return e.message; }

}  // namespace backup
