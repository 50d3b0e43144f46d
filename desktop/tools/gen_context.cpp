// Build-time generator of the program's application context. Reads the configuration
// (app.json), the window capability, the runtime's permission data and the web folder, and
// writes one C++ source defining uvo::runtime::build_app_context():
//   uvo_gen_context --app-json F --capability F --permissions F --web-dir D
//                   --ranking-origin URL --out F.cpp
// Every web file is stored brotli-compressed; each HTML page gets the hash sources of its inline
// scripts. A web folder without "overlay.html" gets a placeholder page so the build never breaks.
#include <brotli/encode.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_icon.hpp"
#include "common/atomic_file.hpp"
#include "common/read_file.hpp"
#include "inline_scripts.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kPlaceholderPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<title>Uvo Rankings</title>
<style nonce="{{UVO_STYLE_NONCE}}">body { background: transparent; color: #e0e0e0; font-family: sans-serif; }</style>
</head>
<body>
<p id="status">Loading...</p>
<script>document.getElementById('status').textContent = 'Uvo Desktop';</script>
</body>
</html>
)";

std::string read_text(const fs::path& path) {
  std::string error;
  std::optional<std::string> text = uvo::read_whole_file(path, &error);
  if (!text) throw std::runtime_error("cannot read " + path.string() + ": " + error);
  return std::move(*text);
}

json read_json(const fs::path& path) {
  return json::parse(read_text(path));
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string byte_array(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::string out = "constexpr std::uint8_t " + name + "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out += "\n  ";
    out += std::to_string(bytes[i]) + ",";
  }
  return out + "\n};\n";
}

std::vector<std::uint8_t> brotli(std::string_view data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// "core:window:allow-hide" -> ("core:window", "allow-hide"); "core:default" -> ("core", "default").
std::pair<std::string, std::string> split_permission(const std::string& id) {
  const auto colon = id.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("permission without plugin: " + id);
  return {id.substr(0, colon), id.substr(colon + 1)};
}

// The operation group a plugin's keys use: "core:window" -> "window", "log" -> "log".
std::string group_of(const std::string& plugin) {
  return plugin.rfind("core:", 0) == 0 ? plugin.substr(5) : plugin;
}

// Resolves one permission or set into operation keys; each resolved permission is one grant.
void resolve(const json& data, const std::string& id, std::vector<std::string>& keys,
             int depth = 0) {
  if (depth > 8) throw std::runtime_error("permission sets nest too deep at " + id);
  const auto [plugin, name] = split_permission(id);
  if (!data.contains(plugin)) throw std::runtime_error("unknown plugin in permission " + id);
  const json& plugin_data = data[plugin];
  if (name == "default") {
    for (const auto& entry : plugin_data["default"]) {
      const std::string member = entry.get<std::string>();
      resolve(data, member.find(':') == std::string::npos ? plugin + ":" + member : member, keys,
              depth + 1);
    }
    return;
  }
  if (name.rfind("allow-", 0) != 0) throw std::runtime_error("unsupported permission " + id);
  const std::string op = replace_all(name.substr(6), "-", "_");
  const auto& ops = plugin_data["operations"];
  if (std::find(ops.begin(), ops.end(), op) == ops.end())
    throw std::runtime_error("unknown operation in " + id);
  keys.push_back("plugin:" + group_of(plugin) + "|" + op);
}

std::string string_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const auto& item : items) out += cpp_string(item) + ", ";
  return out + "}";
}

struct Args {
  fs::path app_json, capability, permissions, web_dir, out;
  std::string ranking_origin;
};

Args parse_args(int argc, char** argv) {
  Args args;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--app-json")
      args.app_json = value;
    else if (flag == "--capability")
      args.capability = value;
    else if (flag == "--permissions")
      args.permissions = value;
    else if (flag == "--web-dir")
      args.web_dir = value;
    else if (flag == "--ranking-origin")
      args.ranking_origin = value;
    else if (flag == "--out")
      args.out = value;
    else
      throw std::runtime_error("unknown flag " + flag);
  }
  if (args.app_json.empty() || args.capability.empty() || args.permissions.empty() ||
      args.out.empty()) {
    throw std::runtime_error(
        "usage: uvo_gen_context --app-json F --capability F --permissions F --web-dir D "
        "--ranking-origin URL --out F.cpp");
  }
  return args;
}

std::map<std::string, std::string> web_files(const fs::path& web_dir) {
  std::map<std::string, std::string> files;  // "/overlay.html" -> bytes
  if (!web_dir.empty() && fs::is_directory(web_dir)) {
    for (const auto& entry : fs::recursive_directory_iterator(web_dir)) {
      if (!entry.is_regular_file()) continue;
      const auto relative = fs::relative(entry.path(), web_dir).generic_string();
      if (relative.empty() || relative[0] == '.' || relative.find("/.") != std::string::npos)
        continue;
      files["/" + relative] = read_text(entry.path());
    }
  }
  if (!files.count("/overlay.html")) files["/overlay.html"] = std::string(kPlaceholderPage);
  return files;
}

std::string generate(const Args& args) {
  const json app = read_json(args.app_json);
  const json capability = read_json(args.capability);
  const json permissions = read_json(args.permissions);
  std::ostringstream out;
  out << "// Generated by uvo_gen_context from app.json, the capability, the permission data and "
         "the web\n"
         "// folder; do not edit.\n"
         "#include <cstdint>\n#include <stdexcept>\n\n#include \"runtime/app_context.hpp\"\n"
         "#include \"runtime/bridge_scripts.hpp\"\n\nnamespace uvo::runtime {\nnamespace {\n\n";

  // Web files and page hashes.
  const auto files = web_files(args.web_dir);
  std::string file_list;
  std::string hash_list;
  int index = 0;
  for (const auto& [path, bytes] : files) {
    const std::string name = "kFile" + std::to_string(index++);
    out << "// " << path << ": " << bytes.size() << " bytes\n" << byte_array(name, brotli(bytes));
    file_list += "      {" + cpp_string(path) + ", " + name + "},\n";
    if (path.size() > 5 && path.substr(path.size() - 5) == ".html") {
      std::vector<std::string> hashes;
      for (const auto& script : uvo::tools::inline_scripts(bytes))
        hashes.push_back(uvo::tools::sha256_hash_source(script));
      hash_list += "      {" + cpp_string(path) + ", " + string_list(hashes) + "},\n";
    }
  }
  out << byte_array("kIcon", uvo::tools::draw_app_icon(16));
  out << "\n}  // namespace\n\nAppContext build_app_context() {\n  AppContext context;\n";

  // Configuration.
  const std::string policy = replace_all(app.at("security").at("csp").get<std::string>(),
                                         "${UVO_RANKING_API_ORIGIN}", args.ranking_origin);
  out << "  auto& config = context.config;\n"
      << "  config.product_name = " << cpp_string(app.at("productName").get<std::string>()) << ";\n"
      << "  config.version = " << cpp_string(app.at("version").get<std::string>()) << ";\n"
      << "  config.identifier = " << cpp_string(app.at("identifier").get<std::string>()) << ";\n"
      << "  config.content_security_policy = " << cpp_string(policy) << ";\n"
      << "  config.web_folder = " << cpp_string(app.at("webFolder").get<std::string>()) << ";\n"
      << "  config.bundle_icons = "
      << string_list(app.at("bundle").at("icons").get<std::vector<std::string>>()) << ";\n"
      << "  config.global_api = " << (app.value("withGlobalApi", true) ? "true" : "false")
      << ";\n\n";

  out << "  context.assets = EmbeddedAssets(\n    {\n"
      << file_list << "    },\n    {\n"
      << hash_list << "    });\n\n";

  const json& package = app.at("package");
  out << "  auto version = SemVer::parse(config.version);\n"
         "  if (!version) throw std::runtime_error(version.error());\n"
      << "  context.package = {" << cpp_string(package.at("name").get<std::string>())
      << ", std::move(version).value(), " << cpp_string(package.at("authors").get<std::string>())
      << ", " << cpp_string(package.at("description").get<std::string>()) << ", "
      << cpp_string(package.at("packageName").get<std::string>()) << "};\n\n";

  // Permissions: the plugins' data, then the capability's grants resolved into operation keys.
  out << "  auto& authority = context.authority;\n";
  for (const auto& [plugin, data] : permissions.items()) {
    out << "  authority.plugin_data[" << cpp_string(plugin) << "] = {"
        << string_list(data.at("default").get<std::vector<std::string>>()) << ", "
        << string_list(data.at("operations").get<std::vector<std::string>>()) << "};\n";
  }
  std::vector<std::string> keys;
  for (const auto& permission : capability.at("permissions"))
    resolve(permissions, permission.get<std::string>(), keys);
  const auto windows = capability.at("windows").get<std::vector<std::string>>();
  const bool local = capability.value("local", true);
  out << "  const Grant grant{" << (local ? "ExecutionContext::Local" : "ExecutionContext::Remote")
      << ", " << string_list(windows) << ", {}};\n";
  for (const auto& key : keys)
    out << "  authority.allowed[" << cpp_string(key) << "].push_back(grant);\n";

  out << "\n  context.default_window_icon = {16, 16, std::vector<std::uint8_t>(std::begin(kIcon), "
         "std::end(kIcon))};\n"
         "  context.global_api_scripts = bridge_scripts();\n"
         "  return context;\n}\n\n}  // namespace uvo::runtime\n";
  std::set<std::string> distinct(keys.begin(), keys.end());
  std::cerr << "uvo_gen_context: " << files.size() << " web files, " << distinct.size()
            << " allowed operations, " << keys.size() << " grants\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Args args = parse_args(argc, argv);
    const std::string source = generate(args);
    if (const uvo::MaybeError error = uvo::write_file_atomically(args.out, source)) {
      throw std::runtime_error("cannot write " + args.out.string() + ": " + *error);
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "uvo_gen_context: " << error.what() << "\n";
    return 1;
  }
}
