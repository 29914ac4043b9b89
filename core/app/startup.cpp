// The setup step of the desktop application.
#include "startup.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app_config.h"
#include "db.h"
#include "text_display.h"

namespace startup {

Result<std::unique_ptr<Database>> setup(const std::string& data_folder) {
  if (data_folder.empty()) return fail("the per-user data folder is unknown");
  const std::filesystem::path folder(data_folder);
  const std::string file = (folder / app_config::kDatabaseFile).string();
  // The handle keeps the path in its display form, not the raw file path.
  const std::string shown = display_path(file);

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // An existing path that is not a folder becomes a not_a_directory error, so it is reported like
  // a failed creation instead of reaching db::open.
  if (!ec && !std::filesystem::is_directory(folder, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    std::string cause = ec.message();
    // Name the folder, as the system's own tools do.
    cause += " (os error " + std::to_string(ec.value()) + ")";
    // Folder failures still answer a handle, one that carries the open error. Only an empty folder
    // name fails the Result.
    return std::make_unique<Database>(shown, open_error_text(cause));
  }
  auto c = db::open(file);
  if (!c) return std::make_unique<Database>(shown, open_error_text(c.error()));
  return std::make_unique<Database>(shown, std::move(c).value());
}

}  // namespace startup
