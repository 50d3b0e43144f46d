// The JSON forms of PointsState and Achievement: the compact form for the page, the pretty form
// of "state.json" and the strict reader of that file.
#include <array>

#include "common/json_layout.hpp"
#include "common/json_out.hpp"
#include "common/json_record.hpp"
#include "points/points.hpp"

namespace uvo {
namespace {

constexpr std::array<std::string_view, 4> kAchievementFields = {"id", "name", "description",
                                                                "unlockedAt"};
constexpr std::array<std::string_view, 10> kStateFields = {
    "totalPoints",     "level",           "currentStreak",    "lastActiveDate",      "achievements",
    "countedMessages", "countedSessions", "countedToolCalls", "countedOutputTokens", "countedDays"};
constexpr std::size_t kLastActiveDateIndex = 3;
constexpr std::size_t kAchievementsIndex = 4;

// ---- writing ------------------------------------------------------------------------------

// The four texts of an achievement, indexed like kAchievementFields.
template <class A>
auto achievement_fields(A& a) {
  // A template so the const Achievement of the writer and the mutable one of the reader share one
  // ordering; slot i must stay the field named by kAchievementFields[i], or values would land
  // under the wrong keys.
  return std::array{&a.id, &a.name, &a.description, &a.unlockedAt};
}

// Keys follow kAchievementFields and values come from achievement_fields, so reordering either
// array changes the file form.
void write_achievement(JsonLayout& w, const Achievement& a) {
  w.open('{');
  const auto values = achievement_fields(a);
  for (std::size_t i = 0; i < kAchievementFields.size(); ++i) {
    w.key(kAchievementFields[i]);
    append_json_string(w.out(), *values[i]);
  }
  w.close('}', false);
}

// Writes the keys of kStateFields in the same order but with literal names, so a key renamed there
// must be renamed here too, or the reader would refuse files this writer produced.
void write_state(JsonLayout& w, const PointsState& s) {
  const auto counter = [&w](std::string_view name, std::uint64_t value) {
    w.key(name);
    append_json_u64(w.out(), value);
  };
  w.open('{');
  counter("totalPoints", s.totalPoints);
  counter("level", s.level);
  counter("currentStreak", s.currentStreak);
  w.key("lastActiveDate");
  append_json_optional_string(w.out(), s.lastActiveDate);
  w.key("achievements");
  w.open('[');
  for (const Achievement& a : s.achievements) {
    // Each list element is preceded by next(), while object keys are laid out by key() alone.
    w.next();
    write_achievement(w, a);
  }
  // The flag tells the layout whether any element was opened with next(); it is true only for a
  // list with no achievements.
  w.close(']', s.achievements.empty());
  counter("countedMessages", s.countedMessages);
  counter("countedSessions", s.countedSessions);
  counter("countedToolCalls", s.countedToolCalls);
  counter("countedOutputTokens", s.countedOutputTokens);
  counter("countedDays", s.countedDays);
  w.close('}', false);
}

// ---- reading ------------------------------------------------------------------------------

constexpr json_record::RecordShape<4> kAchievementShape{
    kAchievementFields, "struct Achievement", {true, true, true, true}, 4};
// lastActiveDate is the only key marked not required, so an object without it reads as an absent
// date; the array form still needs all ten values.
constexpr json_record::RecordShape<10> kStateShape{
    kStateFields,
    "struct PointsState",
    {true, true, true, false, true, true, true, true, true, true},
    10};

// Every achievement field is a string, so the index alone picks the target through the same
// pointer table the writer uses.
void read_achievement_field(Achievement& a, std::size_t index,
                            const simdjson::dom::element& value) {
  *achievement_fields(a)[index] = json_record::read_string(value);
}

// Each list element is read as a whole achievement record, under the same shape rules as the state
// itself.
std::vector<Achievement> read_achievements(const simdjson::dom::element& value) {
  return json_record::read_list<Achievement>(value, [](const simdjson::dom::element& element) {
    return json_record::read_record<Achievement>(element, kAchievementShape,
                                                 read_achievement_field);
  });
}

void read_state_field(PointsState& s, std::size_t index, const simdjson::dom::element& value) {
  // Indexed like kStateFields; the two slots that hold no counter are read apart.
  static constexpr std::uint64_t PointsState::*kCounters[] = {&PointsState::totalPoints,
                                                              &PointsState::level,
                                                              &PointsState::currentStreak,
                                                              nullptr,
                                                              nullptr,
                                                              &PointsState::countedMessages,
                                                              &PointsState::countedSessions,
                                                              &PointsState::countedToolCalls,
                                                              &PointsState::countedOutputTokens,
                                                              &PointsState::countedDays};
  // The date and list slots are tested first, so the two null entries of kCounters at indexes 3
  // and 4 are never dereferenced.
  if (index == kLastActiveDateIndex)
    s.lastActiveDate = json_record::read_optional_string(value);
  else if (index == kAchievementsIndex)
    s.achievements = read_achievements(value);
  else
    s.*kCounters[index] = json_record::read_u64(value);
}

}  // namespace

void append_json(std::string& out, const Achievement& record) {
  // false selects the compact layout; serialize_pretty passes true for the file form.
  JsonLayout w(out, false);
  write_achievement(w, record);
}

void append_json(std::string& out, const PointsState& record) {
  JsonLayout w(out, false);
  write_state(w, record);
}

std::string PointsState::serialize_pretty() const {
  std::string out;
  JsonLayout w(out, true);
  write_state(w, *this);
  return out;
}

PointsState PointsState::parse(std::string_view text) {
  // A parser local to each call; errors of the document or of its shape surface as JsonReadError
  // from parse_document or read_record.
  simdjson::dom::parser parser;
  return json_record::read_record<PointsState>(json_record::parse_document(parser, text),
                                               kStateShape, read_state_field);
}

}  // namespace uvo
