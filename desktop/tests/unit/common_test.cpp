// Shared helpers: JSON string escaping, the generic JSON reader, excerpts, the poisoned lock,
// crash-safe writes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/atomic_file.hpp"
#include "common/json_out.hpp"
#include "common/json_value.hpp"
#include "common/poison_mutex.hpp"
#include "common/text_excerpt.hpp"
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

std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonValue, NestingStopsAtTheLimitAndDeepTextsFailWithoutRecursion) {
  std::string objects_128;
  for (int i = 0; i < 128; ++i) objects_128 += "{\"a\":";
  objects_128 += "1" + std::string(128, '}');
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"127 arrays", nested_arrays(127), true},
      {"128 arrays", nested_arrays(128), false},
      {"128 objects", objects_128, false},
      {"55000 arrays", nested_arrays(55000), false},
      {"55000 arrays left open", std::string(55000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ok) {
      EXPECT_EQ(read_json_value(c.text).dump(), c.text);
    } else {
      try {
        read_json_value(c.text);
        ADD_FAILURE() << "read";
      } catch (const JsonValueError& e) {
        EXPECT_STREQ(e.what(), "nesting limit exceeded: an object or array at level 128");
      }
    }
  }
}

TEST(JsonValue, KeysAreSortedAndSyntaxErrorsAreShort) {
  EXPECT_EQ(read_json_value(R"( {"b":1,"a":{"d":2,"c":3},"b":4} )").dump(),
            R"({"a":{"c":3,"d":2},"b":4})");
  EXPECT_EQ(read_json_value("18446744073709552000").dump(), "1.8446744073709552e+19");
  try {
    read_json_value("\"" + std::string(5000, 'x'));
    ADD_FAILURE() << "read";
  } catch (const JsonValueError& e) {
    EXPECT_LT(std::string(e.what()).size(), 1010u);
    EXPECT_TRUE(std::string(e.what()).ends_with("\u2026")) << e.what();
  }
}

TEST(TextExcerpt, LongTextsKeepTheirFirstThousandCharacters) {
  const std::string e_acute = "\xc3\xa9";
  std::string thousand_acutes;
  for (int i = 0; i < 1000; ++i) thousand_acutes += e_acute;
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {std::string(1000, 'a'), std::string(1000, 'a')},
      {std::string(1001, 'a'), std::string(1000, 'a') + "\u2026"},
      {thousand_acutes, thousand_acutes},
      {thousand_acutes + "b", thousand_acutes + "\u2026"},
      {std::string(999, 'a') + "\xf0\x9f\x98\x80" + "b",
       std::string(999, 'a') + "\xf0\x9f\x98\x80\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_excerpt(c.in), c.out) << c.in.size();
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
