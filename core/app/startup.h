// The desktop application's setup step: the data folder and the database.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "database.h"
#include "result.h"

namespace startup {

// Creates `data_folder` (with its parents) and opens the database file in it.
// Always answers a Database: when the folder cannot be created or the file
// cannot be opened, the handle carries the open error instead of a
// connection. Fails only when the data folder is unknown (empty).
Result<std::unique_ptr<Database>> setup(const std::string& data_folder);

}  // namespace startup
