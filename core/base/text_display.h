// Showing file-system paths to the owner.
#pragma once

#include <string>

// The path as valid UTF-8 text: bytes that are not UTF-8 are replaced by
// U+FFFD, never refused.
std::string display_path(const std::string& path);
