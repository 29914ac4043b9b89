// Building the compiled-in application context.
#include "app_config.h"

#include <charconv>
#include <stdexcept>

namespace app_config {

bool parse_semver(std::string_view text, SemVer& out) {
  uint64_t parts[3];
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (p == end || *p < '0' || *p > '9') return false;
    if (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return false;  // no leading zeros
    auto r = std::from_chars(p, end, parts[i]);
    if (r.ec != std::errc()) return false;
    p = r.ptr;
    if (i < 2) {
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  if (p != end) return false;
  out = {parts[0], parts[1], parts[2]};
  return true;
}

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  // The page talks to the core through the web view's message channel, and
  // fetches large texts from its own origin (the application's scheme, served
  // from memory); connect-src names nothing reachable beyond those.
  std::string csp =
      "default-src 'self'; connect-src 'self' ipc: tidewell://ipc; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; font-src 'self'";
  csp += "; script-src";
  for (const auto& h : script_hashes) csp += " 'sha256-" + h + "'";
  if (script_hashes.empty()) csp += " 'none'";
  return csp;
}

Context build(AssetTable assets) {
  Context c;
  c.product_name = kProductName;
  c.version = kVersion;
  if (!parse_semver(c.version, c.semver)) throw std::runtime_error("the version text does not parse");
  c.identifier = kIdentifier;
  c.package_name = kPackageName;
  c.package_description = kPackageDescription;
  const std::string_view dev = "http://127.0.0.1:1420/";
  if (dev.substr(0, 7) != "http://") throw std::runtime_error("the development address does not parse");
  c.dev_url = std::string(dev);
  if (assets.script_hashes.size() > 1)
    throw std::runtime_error("the embedded interface holds more than one script");
  c.csp = content_security_policy(assets.script_hashes);
  c.assets = std::move(assets);
  c.icon_rgba = kIconRgba;
  return c;
}

}  // namespace app_config
