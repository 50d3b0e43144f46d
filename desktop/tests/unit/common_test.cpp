// Shared helpers: JSON string escaping, the poisoned lock, crash-safe writes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/atomic_file.hpp"
#include "common/json_out.hpp"
#include "common/poison_mutex.hpp"
#include "support/temp_home.hpp"

namespace uvo {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(JsonString, EscapesExactlyWhatJsonRequires) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"caf\xc3\xa9 \xe2\x9c\x93 /", "\"caf\xc3\xa9 \xe2\x9c\x93 /\""},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(PoisonMutex, ExceptionInsideMarksTheLockForGood) {
  PoisonMutex<int> value(1);
  { *value.lock() = 2; }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_THROW(
      {
        auto guard = value.lock();
        *guard = 3;
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_TRUE(value.is_poisoned());
  try {
    value.lock();
    FAIL() << "lock() must report the mark";
  } catch (const PoisonedLockError& e) {
    EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
  }
}

TEST(AtomicFile, ReplacesWholeAndKeepsUnreadableCopies) {
  test::TempHome home;
  const auto target = home.path() / "data.json";
  EXPECT_EQ(write_file_atomically(target, "first"), "");
  EXPECT_EQ(write_file_atomically(target, "second"), "");
  EXPECT_EQ(read_all(target), "second");
  // No temporary files are left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.path())) ++entries;
  EXPECT_EQ(entries, 2);  // data.json and the runtime folder

  const auto kept = keep_unreadable_file(target);
  ASSERT_FALSE(kept.empty());
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(read_all(kept), "second");
  EXPECT_TRUE(keep_unreadable_file(target).empty());

  EXPECT_NE(write_file_atomically(home.path() / "missing" / "x.json", "x"), "");
}

}  // namespace
}  // namespace uvo
