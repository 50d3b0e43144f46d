// bench_output_check MANIFEST OUTPUT: checks that OUTPUT (what `stats_bench --json` printed)
// is one JSON object whose totals agree with the corpus manifest. Exit status 0 when so.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "manifest_check.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_output_check MANIFEST OUTPUT\n");
    return 2;
  }
  std::ifstream manifest_in(argv[1]);
  std::ifstream output_in(argv[2]);
  std::stringstream output;
  output << output_in.rdbuf();
  nlohmann::json manifest, dashboard;
  try {
    manifest = nlohmann::json::parse(manifest_in);
    dashboard = nlohmann::json::parse(output.str());  // fails on anything after the value
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "bench_output_check: not one JSON value: %s\n", e.what());
    return 1;
  }
  const auto problems = uvo::bench::compare_with_manifest(dashboard, manifest);
  for (const std::string& problem : problems)
    std::fprintf(stderr, "bench_output_check: %s\n", problem.c_str());
  if (problems.empty()) {
    std::printf("bench_output_check: %s sessions, %s messages, as the manifest says\n",
                dashboard["stats"]["totalSessions"].dump().c_str(),
                dashboard["stats"]["totalMessages"].dump().c_str());
  }
  return problems.empty() ? 0 : 1;
}
