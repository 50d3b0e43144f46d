// Minimal logger: standard output only. The file targets are added by the logging component.
#include "common/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace uvo::log {
namespace {
std::atomic<int> g_max_level{static_cast<int>(Level::Info)};
std::mutex g_write_mutex;

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
  }
  return "INFO";
}
}  // namespace

bool enabled(Level level) { return static_cast<int>(level) <= g_max_level.load(); }
void set_max_level(Level level) { g_max_level.store(static_cast<int>(level)); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &utc);
  std::string line = stamp;
  line.append("[").append(target).append("][").append(level_name(level)).append("] ");
  line.append(message).append("\n");
  std::lock_guard<std::mutex> hold(g_write_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace uvo::log
