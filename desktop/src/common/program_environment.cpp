#include "common/program_environment.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

extern char** environ;

namespace uvo {
namespace {

// The environment points into these for the rest of the run (a started program may read them
// up to the last moment), so they are never freed; held here, they stay reachable.
struct EnvironmentStorage {
  std::vector<std::unique_ptr<char[]>> strings;
  std::vector<std::unique_ptr<char*[]>> arrays;
};
EnvironmentStorage& environment_storage() {
  static auto* storage = new EnvironmentStorage();
  return *storage;
}

std::string_view name_of(const char* entry) {
  const char* equals = std::strchr(entry, '=');
  return equals ? std::string_view(entry, static_cast<std::size_t>(equals - entry))
                : std::string_view(entry);
}

struct OwnVariables {
  std::mutex mutex;
  std::vector<std::string> names;
};

OwnVariables& own_variables() {
  static OwnVariables instance;
  return instance;
}

}  // namespace

void set_environment(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  if (pairs.empty()) return;
  std::size_t inherited = 0;
  while (environ && environ[inherited]) ++inherited;
  auto array = std::make_unique<char*[]>(inherited + pairs.size() + 1);
  // Where each inherited name stands; like setenv, the first entry of a name is the one that
  // takes a new value.
  std::unordered_map<std::string_view, std::size_t> inherited_at;
  inherited_at.reserve(inherited);
  for (std::size_t i = 0; i < inherited; ++i) {
    array[i] = environ[i];
    inherited_at.try_emplace(name_of(environ[i]), i);
  }

  // All "NAME=value" strings in one block.
  std::size_t bytes = 0;
  for (const auto& [name, value] : pairs) bytes += name.size() + 1 + value.size() + 1;
  auto strings = std::make_unique_for_overwrite<char[]>(bytes);
  char* out = strings.get();
  std::size_t count = inherited;
  for (const auto& [name, value] : pairs) {
    char* entry = out;
    std::memcpy(out, name.data(), name.size());
    out += name.size();
    *out++ = '=';
    std::memcpy(out, value.data(), value.size());
    out += value.size();
    *out++ = '\0';
    const auto found = inherited_at.find(name);
    if (found != inherited_at.end()) {
      array[found->second] = entry;
    } else {
      array[count++] = entry;
    }
  }
  array[count] = nullptr;

  environ = array.get();
  environment_storage().strings.push_back(std::move(strings));
  environment_storage().arrays.push_back(std::move(array));
}

void set_for_own_processes(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  if (::setenv(name, value, 1) != 0) return;
  OwnVariables& own = own_variables();
  const std::lock_guard lock(own.mutex);
  own.names.emplace_back(name);
}

std::vector<char*> environment_for_started_programs() {
  OwnVariables& own = own_variables();
  const std::lock_guard lock(own.mutex);
  std::vector<char*> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view name = name_of(*entry);
    bool own_setting = false;
    for (const std::string& own_name : own.names) own_setting = own_setting || name == own_name;
    if (!own_setting) entries.push_back(*entry);
  }
  entries.push_back(nullptr);
  return entries;
}

}  // namespace uvo
