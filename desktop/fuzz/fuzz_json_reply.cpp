// Fuzzes the two readers of JSON from outside (generic values and record documents): any text
// either fails with the reader's error or reads within the nesting limit, and a generic value
// written back compactly reads again as the same value.
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_record.hpp"
#include "common/json_value.hpp"

namespace {

int depth_of(const simdjson::dom::element& root) {
  // Walks with its own stack: a fault in the reader's limit must show as a deep value, not as
  // a stack overflow here.
  int deepest = 0;
  std::vector<std::pair<simdjson::dom::element, int>> pending{{root, 1}};
  while (!pending.empty()) {
    const auto [value, level] = pending.back();
    pending.pop_back();
    simdjson::dom::array items;
    simdjson::dom::object members;
    if (value.get(items) == simdjson::SUCCESS) {
      deepest = std::max(deepest, level);
      for (const auto item : items) pending.push_back({item, level + 1});
    } else if (value.get(members) == simdjson::SUCCESS) {
      deepest = std::max(deepest, level);
      for (const auto member : members) pending.push_back({member.value, level + 1});
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const nlohmann::json value = uvo::read_json_value(text);
    const std::string written = value.dump();
    if (uvo::read_json_value(written) != value) std::abort();
  } catch (const uvo::JsonValueError&) {
  }
  try {
    simdjson::dom::parser parser;
    const auto root = uvo::json_record::parse_document(parser, text);
    if (depth_of(root) >= uvo::kJsonNestingLimit) std::abort();
  } catch (const uvo::JsonReadError&) {
  }
  return 0;
}
