#include "common/json_value.hpp"

#include <string>

#include "common/json_unicode_escape.hpp"
#include "common/text_excerpt.hpp"

namespace uvo {
namespace {

// Thrown from inside the parser's callback, which sees each container as it opens.
struct TooDeep {};

}  // namespace

nlohmann::json read_json_value(std::string_view text) {
  // The callback's depth counts the containers already open around the one that starts.
  const nlohmann::json::parser_callback_t limit = [](int depth, nlohmann::json::parse_event_t event,
                                                     nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth + 1 >= kJsonNestingLimit) throw TooDeep{};
    return true;
  };
  // The parser refuses a whole text over one lone surrogate escape.
  const std::optional<std::string> replaced = json_unicode::with_lone_surrogates_replaced(text);
  if (replaced) text = *replaced;
  try {
    return nlohmann::json::parse(text, limit);
  } catch (const TooDeep&) {
    throw JsonValueError(std::string(kJsonTooDeepText));
  } catch (const nlohmann::json::exception& e) {
    throw JsonValueError(text_excerpt(e.what()));
  }
}

}  // namespace uvo
