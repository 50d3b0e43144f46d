// The application's built-in configuration, fixed when the program is built: identity, the page
// policy, the embedded web assets, the operations each window may call, the default window icon
// and the scripts injected into every page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/embedded_assets.hpp"
#include "runtime/image.hpp"
#include "runtime/runtime_authority.hpp"
#include "runtime/semver.hpp"

namespace uvo::runtime {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The configured content-security policy; the asset service adds hashes, nonces and 'self'.
  std::string content_security_policy;
  std::string web_folder;                 // relative to the configuration folder
  std::vector<std::string> bundle_icons;  // relative to the configuration folder
  bool global_api = true;                 // inject the bridge object into every page
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  EmbeddedAssets assets;
  PackageInfo package;
  RuntimeAuthority authority;
  RgbaImage default_window_icon;
  // Injected at document start into every page, in this order (the bridge object first).
  std::vector<std::string_view> global_api_scripts;
};

// The program's own context (product "Uvo Desktop"), built from the configuration folder's
// files when the program was compiled. Cannot fail for the built-in values.
AppContext build_app_context();

}  // namespace uvo::runtime
