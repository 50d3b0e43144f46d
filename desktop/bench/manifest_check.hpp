// Compares the dashboard data an engine produced for a generated corpus with the totals the
// generator recorded in its manifest. Gives one text per disagreement; empty when all agree.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace uvo::bench {

std::vector<std::string> compare_with_manifest(const nlohmann::json& dashboard,
                                               const nlohmann::json& manifest);

}  // namespace uvo::bench
