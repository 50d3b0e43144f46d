// The application's built-in configuration, fixed when the program is built: identity, the page
// policy, the embedded web assets, the operations each window may call, the default window icon
// and the scripts injected into every page.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/image.hpp"
#include "runtime/result.hpp"

namespace uvo::runtime {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // after "-", empty when none
  std::string build;        // after "+", empty when none

  static Result<SemVer> parse(std::string_view text);
  bool operator==(const SemVer&) const = default;
};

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

// One embedded file: its path ("/overlay.html") and its brotli-compressed bytes.
struct EmbeddedFile {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

// One page's extra policy sources: hash sources ('sha256-…', quoted) of its inline scripts.
struct PageScriptHashes {
  std::string_view path;
  std::vector<std::string_view> script_hashes;
};

class EmbeddedAssets {
 public:
  EmbeddedAssets() = default;
  EmbeddedAssets(std::vector<EmbeddedFile> files, std::vector<PageScriptHashes> page_hashes);

  // "overlay.html" and "/overlay.html" name the same file.
  bool contains(std::string_view path) const;
  // The decompressed bytes, or nullopt when the path is not embedded or its stream is damaged.
  std::optional<std::string> get(std::string_view path) const;
  // The hash sources of the page's inline scripts; empty for other paths.
  std::vector<std::string_view> script_hashes(std::string_view path) const;

 private:
  const EmbeddedFile* find(std::string_view path) const;
  std::vector<EmbeddedFile> files_;
  std::vector<PageScriptHashes> page_hashes_;
};

enum class ExecutionContext { Local, Remote };

// One grant of an operation: who may call it.
struct Grant {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> windows;   // label patterns ("overlay", "main-*")
  std::vector<std::string> webviews;  // label patterns
};

// A plugin's permission data: its default set and one allow and one deny permission per
// operation ("allow-hide", "deny-hide").
struct PluginPermissions {
  std::vector<std::string> default_set;  // permission or set identifiers
  std::vector<std::string> operations;
};

class RuntimeAuthority {
 public:
  std::map<std::string, PluginPermissions> plugin_data;  // "core:window", "log", ...
  // "plugin:window|hide" -> its grants; one grant per permission that allows it.
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;

  // True when `key` has a grant for the calling window's label in `context` and no deny does.
  bool allows(std::string_view key, std::string_view window_label, ExecutionContext context) const;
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
