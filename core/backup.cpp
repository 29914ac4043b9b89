// Backup and restore of the whole store: the error-to-message step.
#include "backup.h"

namespace backup {

std::string err(const sql::Error& e) { return e.message; }

}  // namespace backup
