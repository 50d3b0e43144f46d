// The program's logger: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" lines (UTC) to
// standard output and, once a log folder is installed, to the two log files there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace uvo::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4 };

// The target of the program's own lines (other parts log under their own module paths).
inline constexpr std::string_view kAppTarget = "uvo_desktop";

// The two files in the log folder: the product's default log and the extra "uvo.log".
inline constexpr std::string_view kProductLogFileName = "Uvo Desktop.log";
inline constexpr std::string_view kExtraLogFileName = "uvo.log";
// A log file never grows past this: a line that would pass it starts the file afresh.
inline constexpr std::uint64_t kMaxLogFileBytes = 40000;

// True when a line at `level` would be written (the program runs at Info).
bool enabled(Level level);
void set_max_level(Level level);

// Writes one line; control characters in `message` (line breaks included) are written as
// escapes such as \n and \x1b, so one message never spans two lines, and so are bytes that are
// not part of well-formed UTF-8 (\xff), so every line is valid UTF-8. Before a log folder is
// installed the line goes to standard output at once and is held for the files, which receive
// it at install.
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) {
  write(Level::Error, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
  write(Level::Warn, target, message);
}
inline void info(std::string_view target, std::string_view message) {
  write(Level::Info, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
  write(Level::Debug, target, message);
}

// Creates `folder` when missing, opens both log files there for appending (a file that has
// already reached the size limit is started afresh) and writes the held lines to them.
// Fails with the reason why a file could not be opened; lines still go to standard output and
// to every file that did open. Installing again replaces the folder.
MaybeError install_log_folder(const std::filesystem::path& folder);

// The line exactly as it is written, line feed included (exposed for tests).
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::int64_t unix_seconds);

// Closes the files and forgets held lines, so a test starts from the state at program start.
void reset_for_tests();

}  // namespace uvo::log
