// The program's logger: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" lines (UTC) to
// standard output and, once a log folder is installed, to the log files there.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace uvo::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4 };

// True when a line at `level` would be written (the program runs at Info).
bool enabled(Level level);
void set_max_level(Level level);

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }

}  // namespace uvo::log
