#include "common/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>

#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "common/write_all.hpp"

namespace uvo::log {
namespace {

// Lines logged before the folder is installed are held for the files, up to this many bytes
// (oldest dropped first), so a program that never installs a folder cannot grow without bound.
constexpr std::size_t kMaxHeldBytes = 256 * 1024;

const char* level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
  }
  return "INFO";
}

// One log file with its own byte count, kept under the size limit by starting afresh.
class LogFile {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() { close(); }

  // Fails with the path and why it cannot be logged to.
  MaybeError open(std::filesystem::path path) {
    close();
    path_ = std::move(path);
    std::uint64_t size = 0;
    if (MaybeError error = open_fd(false, &size)) return path_.string() + ": " + *error;
    size_ = size;
    if (size_ >= kMaxLogFileBytes) restart();
    return std::nullopt;
  }

  void append(std::string_view line) {
    if (fd_ < 0) return;
    if (size_ > 0 && size_ + line.size() > kMaxLogFileBytes) restart();
    if (fd_ < 0) return;
    if (write_all(fd_, line)) size_ += line.size();
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
  }

 private:
  // Only a regular file is logged to: a FIFO would hold the writes, a device is no log file.
  MaybeError open_fd(bool truncate, std::uint64_t* size = nullptr) {
    const RegularFile file =
        open_regular_file(path_, O_WRONLY | O_CREAT | O_APPEND | (truncate ? O_TRUNC : 0));
    fd_ = file.fd;
    if (!file.is_open()) return file.error_text();
    if (size) *size = file.size;
    return std::nullopt;
  }

  // The old content is dropped, not kept anywhere.
  void restart() {
    ::close(fd_);
    ::unlink(path_.c_str());
    size_ = 0;
    (void)open_fd(true);
  }

  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct LoggerState {
  std::mutex mutex;
  bool installed = false;
  LogFile product_file;
  LogFile extra_file;
  std::deque<std::string> held;
  std::size_t held_bytes = 0;

  void write_to_files(std::string_view line) {
    product_file.append(line);
    extra_file.append(line);
  }

  void hold(std::string line) {
    held_bytes += line.size();
    held.push_back(std::move(line));
    while (held_bytes > kMaxHeldBytes && !held.empty()) {
      held_bytes -= held.front().size();
      held.pop_front();
    }
  }
};

LoggerState& state() {
  static LoggerState* instance = new LoggerState();  // never destroyed: threads may log at exit
  return *instance;
}

std::atomic<int> g_max_level{static_cast<int>(Level::Info)};

// One message, one line: control characters (C0 and DEL) are written as escapes, so no message
// (a page's, or a service body quoted into one) can end its line early or forge another. Bytes
// outside well-formed UTF-8 (a folder name, say) are escaped too, so every line is valid UTF-8.
void append_message(std::string& line, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c >= 0x80) {
      if (const std::optional<Utf8CodePoint> code_point = decode_utf8(message.substr(i))) {
        i += code_point->length - 1;
        continue;
      }
    } else if (c >= 0x20 && c != 0x7F) {
      continue;
    }
    line.append(message.substr(run_start, i - run_start));
    run_start = i + 1;
    switch (c) {
      case '\n':
        line.append("\\n");
        break;
      case '\r':
        line.append("\\r");
        break;
      case '\t':
        line.append("\\t");
        break;
      default:
        line.append("\\x").push_back(kHex[c >> 4]);
        line.push_back(kHex[c & 0xF]);
    }
  }
  line.append(message.substr(run_start));
}

}  // namespace

bool enabled(Level level) {
  return static_cast<int>(level) <= g_max_level.load();
}
void set_max_level(Level level) {
  g_max_level.store(static_cast<int>(level));
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::int64_t unix_seconds) {
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string line = stamp;
  line.reserve(line.size() + target.size() + message.size() + 12);
  line.append("[").append(target).append("][").append(level_name(level)).append("] ");
  append_message(line, message);
  line.push_back('\n');
  return line;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  const auto now = std::chrono::system_clock::now();
  std::string line =
      format_line(level, target, message,
                  std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  LoggerState& logger = state();
  std::lock_guard<std::mutex> hold(logger.mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  if (logger.installed)
    logger.write_to_files(line);
  else
    logger.hold(std::move(line));
}

MaybeError install_log_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  LoggerState& logger = state();
  std::lock_guard<std::mutex> hold(logger.mutex);
  MaybeError problems = logger.product_file.open(folder / kProductLogFileName);
  if (MaybeError extra = logger.extra_file.open(folder / kExtraLogFileName)) {
    problems = problems ? *problems + "; " + *extra : *extra;
  }
  logger.installed = true;
  for (const std::string& line : logger.held) logger.write_to_files(line);
  logger.held.clear();
  logger.held_bytes = 0;
  return problems;
}

void reset_for_tests() {
  LoggerState& logger = state();
  std::lock_guard<std::mutex> hold(logger.mutex);
  logger.product_file.close();
  logger.extra_file.close();
  logger.installed = false;
  logger.held.clear();
  logger.held_bytes = 0;
}

}  // namespace uvo::log
