/*
 * Writes, checks and removes an XDG autostart entry that launches the program. entry_path places
 * the entry under the XDG config folder, and entry_text builds the desktop-entry text with each
 * Exec argument quoted by exec_argument. enable refuses a name, path or argument that holds a line
 * break, since it would split the key file's lines, and then writes the file atomically. An empty
 * path from entry_path means the home folder is unknown, and every operation then fails.
 */
#include "runtime/autostart.hpp"

#include <system_error>

#include "common/atomic_file.hpp"
#include "runtime/xdg_dirs.hpp"

namespace uvo::runtime {
namespace {

// One argument of the entry's Exec line: quoted, with the characters that are special inside
// quotes escaped, then escaped again for the key file (backslash) and for field codes (%).
std::string exec_argument(std::string_view arg) {
  // Example: the argument a%b"c becomes "a%b\"c" after this pass and "a%%b\\"c" after the second
  // one.
  std::string quoted = "\"";
  for (const char c : arg) {
    // Inside double quotes these four characters keep a special meaning, so each one is escaped
    // with a backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  // This second pass also doubles the backslashes that the first pass added.
  for (const char c : quoted) {
    if (c == '\\')
      out.append("\\\\");
    else if (c == '%')
      out.append("%%");
    else
      out.push_back(c);
  }
  return out;
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

Autostart::Autostart(std::string product_name, std::filesystem::path program,
                     std::vector<std::string> args)
    : product_name_(std::move(product_name)),
      program_(std::move(program)),
      args_(std::move(args)) {}

std::filesystem::path Autostart::entry_path() const {
  auto config = xdg_base_dir("XDG_CONFIG_HOME", ".config");
  // An error from xdg_base_dir becomes an empty path, which the callers report as an unknown home
  // folder.
  if (!config) return {};
  return config.value() / "autostart" / (product_name_ + ".desktop");
}

std::string Autostart::entry_text() const {
  std::string exec = exec_argument(program_.string());
  for (const auto& arg : args_) exec += " " + exec_argument(arg);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         product_name_ +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> Autostart::is_enabled() const {
  const auto path = entry_path();
  if (path.empty()) return Result<bool>::err("the home folder is unknown");
  std::error_code ec;
  const bool exists = std::filesystem::is_regular_file(path, ec);
  // A missing file counts as disabled rather than as an error; any other failure, such as a denied
  // permission, is reported with the path.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Result<bool>::err(path.string() + ": " + ec.message());
  }
  return Result<bool>::ok(exists);
}

MaybeError Autostart::enable() const {
  const auto path = entry_path();
  if (path.empty()) return "the home folder is unknown";
  if (has_line_break(product_name_) || has_line_break(program_.string())) {
    return "the program path cannot be written into an autostart entry";
  }
  for (const auto& arg : args_) {
    if (has_line_break(arg)) return "an argument cannot be written into an autostart entry";
  }
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return path.parent_path().string() + ": " + ec.message();
  return uvo::write_file_atomically(path, entry_text());
}

MaybeError Autostart::disable() const {
  const auto path = entry_path();
  if (path.empty()) return "the home folder is unknown";
  std::error_code ec;
  // remove gives no error for a missing file, so disabling twice succeeds.
  std::filesystem::remove(path, ec);
  if (ec) return path.string() + ": " + ec.message();
  return std::nullopt;
}

}  // namespace uvo::runtime
