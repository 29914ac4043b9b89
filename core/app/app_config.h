// The compiled-in application context: identity, the single window, the
// content security policy of the page and the embedded web assets.
//
// Nothing here depends on the environment or the command line. The desktop
// face builds the context once at start-up; the headless faces never do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "version.h"

namespace app_config {

inline constexpr const char* kProductName = "Tidewell";
inline constexpr const char* kVersion = kTidewellVersion;
// Names the per-user data and cache folders; it must never change, since the
// owner's data folder is named after it.
inline constexpr const char* kIdentifier = "com.tidewell.notebook";
inline constexpr const char* kPackageName = "tidewell";
inline constexpr const char* kPackageDescription = "Private offline booking notebook";
inline constexpr const char* kDatabaseFile = "tidewell.sqlite";
// The custom URL scheme the embedded page is served from.
inline constexpr const char* kScheme = "tidewell";
inline constexpr const char* kPageUri = "tidewell://localhost/index.html";

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
};

struct Rgba {
  uint8_t red, green, blue, alpha;
};

struct Window {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = kProductName;
  double width = 1320.0, height = 860.0;
  double min_width = 960.0, min_height = 640.0;
  Rgba background{247, 248, 245, 255};
};

// One file of the built interface, Brotli-compressed.
struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-….js", …
  std::string_view mime;
  const unsigned char* data;
  size_t size;
};

struct AssetTable {
  const Asset* assets = nullptr;
  size_t count = 0;
  // The base64 SHA-256 of each script the page may run (exactly one).
  std::vector<std::string> script_hashes;
};

struct Context {
  std::string product_name;
  std::string version;
  SemVer semver;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::string dev_url;  // the development server, parsed and kept normalised
  Window window;
  std::string csp;
  AssetTable assets;
  // The 32 × 32 RGBA window icon (4,096 bytes).
  const unsigned char* icon_rgba;
};

// Parses "MAJOR.MINOR.PATCH"; false when the text is not one.
bool parse_semver(std::string_view text, SemVer& out);

// The content security policy: the five directives of the page, then the one
// script the page may run, by its hash.
std::string content_security_policy(const std::vector<std::string>& script_hashes);

// Builds the whole context. Failing to build it is a defect of the build, so
// it throws; start-up turns that into a one-line message and exit status 101.
Context build(AssetTable assets);

extern const unsigned char kIconRgba[4096];

}  // namespace app_config
