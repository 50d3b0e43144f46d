// The runtime's display-free half with the program's generated context: served policy, grants,
// embedded page, generator hash, launch-at-login entry, versions, shortcuts and the waits
// before a page is loaded again after its web process ended.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "inline_scripts.hpp"
#include "runtime/app_context.hpp"
#include "runtime/autostart.hpp"
#include "runtime/crash_reload_schedule.hpp"
#include "runtime/global_shortcut.hpp"
#include "runtime/page_policy.hpp"

namespace {

using namespace uvo::runtime;
namespace fs = std::filesystem;

// Returns the whole file as bytes, or an empty string when it cannot be opened.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs a shell command and returns its output without trailing line ends. It returns an empty
// string when popen fails.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The generator is pre-incremented from 41, so the two placeholders get nonces 42 and 43 in order.
// 'self' goes first in each directive lacking it and is not added to default-src, which holds it.
// The hash follows the existing script sources, and a missing style-src is appended with the
// nonces.
TEST(PagePolicy, AddsHashesNoncesAndSelfWithoutChangingOtherSources) {
  std::uint64_t next = 41;
  const auto served =
      serve_page("<style nonce=\"{{UVO_STYLE_NONCE}}\"></style><b nonce=\"{{UVO_STYLE_NONCE}}\">",
                 "default-src 'self'; script-src 'unsafe-inline'; img-src data:", {"'sha256-abc='"},
                 [&] { return ++next; });
  EXPECT_EQ(served.body, "<style nonce=\"42\"></style><b nonce=\"43\">");
  EXPECT_EQ(
      served.policy,
      "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-abc='; img-src 'self' data:; "
      "style-src 'self' 'nonce-42' 'nonce-43'");
  // Keywords compare without letter case: no second 'self'.
  EXPECT_EQ(compose_policy("connect-src 'SELF' https://x.invalid", {}, {}),
            "connect-src 'SELF' https://x.invalid");
}

// Serves the program's real page twice with the secure generator. Nonces are substituted in the
// served copy only.
TEST(PagePolicy, EachServingOfThePageGetsAFreshNonceAndTheStoredPageStaysAsItIs) {
  const auto context = build_app_context();
  const auto stored = context.assets.get("/overlay.html").value();
  ASSERT_NE(stored.find(kStyleNoncePlaceholder), std::string::npos);
  const auto hashes = context.assets.script_hashes("overlay.html");
  const auto first =
      serve_page(stored, context.config.content_security_policy, hashes, secure_random_u64);
  const auto second =
      serve_page(stored, context.config.content_security_policy, hashes, secure_random_u64);
  // The policies differ only through their random nonces.
  EXPECT_NE(first.policy, second.policy);
  EXPECT_EQ(first.body.find(kStyleNoncePlaceholder), std::string::npos);
  // The stored asset keeps its placeholder for the next serving.
  EXPECT_EQ(context.assets.get("/overlay.html").value(), stored);
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_NE(first.policy.find("script-src 'self' 'unsafe-inline' " + std::string(hashes[0])),
            std::string::npos);
  EXPECT_NE(
      first.policy.find("connect-src 'self' " UVO_RANKING_API_ORIGIN " http://localhost:8000"),
      std::string::npos);
}

// 1024 bytes is a 16 by 16 icon at four bytes per pixel. pixel(x, y) points at byte (y * 16 + x) *
// 4, whose first byte is checked as red and fourth as alpha.
TEST(AppContext, IdentityIconAndScripts) {
  const auto context = build_app_context();
  EXPECT_EQ(context.config.product_name, "Uvo Desktop");
  EXPECT_EQ(context.config.identifier, "com.uvo.desktop");
  EXPECT_EQ(context.package.version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(context.package.description, "Uvo Desktop - Claude Code ranking widget");
  EXPECT_EQ(
      context.config.content_security_policy,
      "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; connect-src 'self' " UVO_RANKING_API_ORIGIN " http://localhost:8000");
  const auto& icon = context.default_window_icon;
  ASSERT_EQ(icon.rgba.size(), 1024u);
  auto pixel = [&](int x, int y) { return &icon.rgba[(y * 16 + x) * 4]; };
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(icon.rgba[i * 4 + 3], 255) << "pixel " << i << " not opaque";
  EXPECT_EQ(pixel(0, 0)[0], 255);  // white corner
  EXPECT_EQ(pixel(8, 8)[0], 255);  // white centre inside the ring
  EXPECT_LT(pixel(8, 2)[0], 128);  // dark ring above the centre
  EXPECT_EQ(context.global_api_scripts.size(), 4u);
}

// The ten group counts add up to the 96 operations. Each key starts with "plugin:" (7 characters):
// for "plugin:window|close", find('|') is 13, so substr(7, 6) gives "window".
TEST(Permissions, TheWindowOverlayHoldsExactlyTheNinetySixOperations) {
  const auto context = build_app_context();
  const auto& authority = context.authority;
  EXPECT_EQ(authority.allowed.size(), 96u);
  EXPECT_EQ(authority.plugin_data.size(), 13u);
  std::map<std::string, int> per_group;
  for (const auto& [key, grants] : authority.allowed) per_group[key.substr(7, key.find('|') - 7)]++;
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 7},
                                                   {"event", 4},
                                                   {"global-shortcut", 2},
                                                   {"image", 5},
                                                   {"menu", 22},
                                                   {"path", 8},
                                                   {"resources", 1},
                                                   {"tray", 11},
                                                   {"webview", 4},
                                                   {"window", 32}}));
  struct Case {
    const char* key;
    const char* label;
    ExecutionContext context;
    bool allowed;
  };
  // A grant matches only the exact label "overlay", not "overlay2", and only local pages.
  const Case cases[] = {
      {"plugin:event|listen", "overlay", ExecutionContext::Local, true},
      {"plugin:window|start_dragging", "overlay", ExecutionContext::Local, true},
      {"plugin:window|close", "overlay", ExecutionContext::Local, false},
      {"plugin:autostart|enable", "overlay", ExecutionContext::Local, false},
      {"plugin:log|log", "overlay", ExecutionContext::Local, false},
      {"plugin:event|listen", "overlay2", ExecutionContext::Local, false},
      {"plugin:event|listen", "other", ExecutionContext::Local, false},
      {"plugin:event|listen", "overlay", ExecutionContext::Remote, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authority.allows(c.key, c.label, c.context), c.allowed)
        << c.key << " from " << c.label;
  }
}

TEST(EmbeddedAssets, ThePageDecompressesToTheWebFolderFileAndUnknownPathsAreMissing) {
  const auto context = build_app_context();
  const fs::path page = fs::path(UVO_TEST_WEB_DIR) / "overlay.html";
  // Compared only where the web folder's copy exists. The path works with or without its leading
  // slash.
  if (fs::exists(page)) {
    EXPECT_EQ(context.assets.get("overlay.html").value(), read(page));
  }
  EXPECT_FALSE(context.assets.get("/missing.html"));
  const std::uint8_t damaged[] = {1, 2, 3, 4, 5};
  // Bytes that do not decompress give no asset rather than partial text.
  const EmbeddedAssets broken({{"/x.html", damaged}}, {});
  EXPECT_FALSE(broken.get("/x.html"));
}

// openssl hashes the extracted script and base64 encodes it on one line. The result must match the
// runtime's quoted 'sha256-…' source.
TEST(Generator, ScriptHashMatchesAnIndependentSha256) {
  const auto context = build_app_context();
  const auto page = context.assets.get("/overlay.html").value();
  const auto scripts = uvo::tools::inline_scripts(page);
  ASSERT_EQ(scripts.size(), 1u);
  const fs::path file = fs::temp_directory_path() / "uvo_script_hash_input";
  std::ofstream(file, std::ios::binary) << scripts[0];
  const auto digest = run("openssl dgst -sha256 -binary '" + file.string() + "' | base64 -w0");
  fs::remove(file);
  EXPECT_EQ(context.assets.script_hashes("/overlay.html").at(0), "'sha256-" + digest + "'");
  // A script with src (its body empty) is left out, tags match in any letter case, and <scripts>
  // is not a script element.
  EXPECT_EQ(uvo::tools::inline_scripts(
                "<script src=\"a.js\"></script><SCRIPT type=module>x</SCRIPT><scripts>"),
            std::vector<std::string>{"x"});
}

TEST(Autostart, EntryIsWrittenWithTheProgramAndRemoved) {
  // The process id keeps parallel runs apart. Pointing XDG_CONFIG_HOME there keeps the user's
  // autostart folder untouched.
  const fs::path config =
      fs::temp_directory_path() / ("uvo_autostart_" + std::to_string(::getpid()));
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const Autostart autostart("Uvo Desktop", "/opt/uvo desk/uvo-desktop", {});
  EXPECT_EQ(autostart.entry_path(), config / "autostart" / "Uvo Desktop.desktop");
  EXPECT_FALSE(autostart.is_enabled().value());
  // enable and disable return an error only on failure, so false means success.
  ASSERT_FALSE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled().value());
  const auto text = read(autostart.entry_path());
  // The program path holds a space, so Exec must quote it.
  EXPECT_NE(text.find("\nExec=\"/opt/uvo desk/uvo-desktop\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Uvo Desktop\n"), std::string::npos);
  EXPECT_FALSE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled().value());
  EXPECT_FALSE(autostart.disable());  // disabling twice is fine
  fs::remove_all(config);
  unsetenv("XDG_CONFIG_HOME");
}

TEST(Parsing, VersionsAndShortcuts) {
  EXPECT_EQ(SemVer::parse("1.2.3-beta.1+7").value(), (SemVer{1, 2, 3, "beta.1", "7"}));
  // Each is refused: a missing part, a leading zero, an empty prerelease, letters, or a fourth
  // part.
  for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "a.b.c", "1.2.3.4"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  const auto alt_space = Shortcut::parse("alt+Space").value();
  EXPECT_EQ(alt_space.modifiers, static_cast<std::uint32_t>(kModAlt));
  EXPECT_EQ(alt_space.to_string(), "Alt+Space");
  EXPECT_FALSE(Shortcut::parse("Hyper+Space"));
  EXPECT_FALSE(Shortcut::parse("Alt+"));
}

// Each end waits double the previous wait, from 1 s up to a 60 s cap (32 becomes 60, not 64).
// After a 60 s wait, an end 60.2 s later came only 0.2 s after its reload, so the wait stays 60.
// At 120.2 the page stood over a minute, so it resets to 0. 61.0 after a 1 s wait is 60 s up, so
// it resets. 59.5 falls short, so the wait is 1.
TEST(CrashReloadSchedule, WaitsLongerForEachEndInARowAndForgetsAfterACalmMinute) {
  using namespace std::chrono_literals;
  CrashReloadSchedule schedule;
  auto t = CrashReloadSchedule::Clock::time_point{} + 1h;
  // {seconds since the previous end, expected wait in seconds}: every end comes 0.2 s after the
  // reload that answered the previous one, until a page stays up for a minute.
  const std::pair<double, int> ends[] = {
      {0, 0},     {0.2, 1},   {1.2, 2},   {2.2, 4},   {4.2, 8}, {8.2, 16}, {16.2, 32},
      {32.2, 60}, {60.2, 60}, {60.2, 60}, {120.2, 0}, {0.2, 1}, {61.0, 0}, {59.5, 1},
  };
  int n = 0;
  for (const auto& [after, wait] : ends) {
    t += std::chrono::duration_cast<CrashReloadSchedule::Clock::duration>(
        std::chrono::duration<double>(after));
    EXPECT_EQ(schedule.wait_after_end(t), std::chrono::seconds(wait)) << "end " << n++;
  }
  // Hours of ends in a row, each soon after its reload, stay at the longest wait.
  std::chrono::milliseconds wait = schedule.wait_after_end(t += 200ms);
  // Each end comes 0.2 s after the previous wait ran out: over 200 rounds, hours of ends in a row.
  // The first rounds still climb, so the cap is required only from the seventh on.
  for (int i = 0; i < 200; ++i) {
    wait = schedule.wait_after_end(t += wait + 200ms);
    if (i >= 6) {
      ASSERT_EQ(wait, CrashReloadSchedule::kLongestWait) << "end " << i;
    }
  }
}

}  // namespace
