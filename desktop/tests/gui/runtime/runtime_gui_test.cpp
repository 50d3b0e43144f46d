// The runtime against a real WebKitGTK and a real X server (run through with-xvfb.sh --trayer):
// served pages and their policy, the page bridge, events, refusals, navigation, tray and shortcut.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "inline_scripts.hpp"
#include "other_client_grab.hpp"
#include "output_tee.hpp"
#include "runtime/app.hpp"
#include "runtime/gtk/gtk_app.hpp"
#include "runtime/gtk/tray_icon.hpp"
#include "runtime/gtk/web_window.hpp"
#include "x_error_probe.hpp"

namespace {

using nlohmann::json;
using namespace uvo::runtime;

// ---- pages -------------------------------------------------------------------------------

constexpr const char* kBridgeScript = R"(
(async () => {
  const { invoke } = window.__UVO__.core;
  const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  const r = { page: 'bridge' };
  r.echo = await outcome(invoke('echo', { n: 1, s: 'a"b \u00e9\u2713\ud83d\ude00' }));
  r.fail = await outcome(invoke('fail'));
  r.unknown = await outcome(invoke('no_such_command'));
  r.close = await outcome(invoke('plugin:window|close'));
  r.autostart = await outcome(window.__UVO__.autostart.enable());
  r.visible = await outcome(invoke('plugin:window|is_visible'));
  const nested = (levels) => { let v = 0; for (let i = 0; i < levels; ++i) v = [v]; return v; };
  // Arrays up to level 127 come back whole (compared here: the report itself must stay shallow).
  r.deepest = await outcome(invoke('echo', { d: nested(125) }).then(
    (v) => JSON.stringify(v.d) === JSON.stringify(nested(125))));
  r.tooDeep = await outcome(invoke('echo', { d: nested(126) }));
  r.farTooDeep = await outcome(invoke('echo', { d: nested(3000) }));
  const event = await new Promise((resolve) => {
    window.__UVO__.event.listen('test-event', resolve).then(() => invoke('emit_me', { hello: 'world' }));
  });
  r.event = { event: event.event, payload: event.payload, id: typeof event.id };
  await invoke('report', r);
})();
)";

constexpr const char* kRefusedScript = R"(
window.__UVO__.core.invoke('plugin:event|listen', { event: 'x' }).then(
  (v) => window.__UVO__.core.invoke('report', { page: 'refused', ok: v }),
  (e) => window.__UVO__.core.invoke('report', { page: 'refused', err: e }));
)";

// Only the second script's hash is served: the first must be blocked.
constexpr const char* kUnhashedScript = "window.__evil = true;";
constexpr const char* kPolicyScript = R"(
setTimeout(() => {
  const color = (id) => getComputedStyle(document.getElementById(id)).color;
  window.__UVO__.core.invoke('report', { page: 'policy', evil: !!window.__evil, nonceStyle: color('a'), attrStyle: color('b') });
}, 50);
)";

// Answers each "measure" event with the window's two positions as the page sees them.
// Tells the test once the page has been laid out and drawn, so that a press finds its regions.
constexpr const char* kDragScript = R"(
requestAnimationFrame(() => requestAnimationFrame(() =>
  window.__UVO__.core.invoke('report', { page: 'drag' })));
)";

constexpr const char* kPositionScript = R"(
window.__UVO__.event.listen('measure', async () => {
  const { invoke } = window.__UVO__.core;
  const inner = await invoke('plugin:window|inner_position');
  const outer = await invoke('plugin:window|outer_position');
  await invoke('report', { page: 'position', inner, outer });
});
)";

constexpr const char* kNavigationScript = R"(
setTimeout(() => {
  location.href = 'file:///etc/hostname';
  setTimeout(() => {
    location.href = 'https://example.invalid/' + 'x'.repeat(100000);
    setTimeout(() => window.__UVO__.core.invoke('report', { page: 'nav', href: location.href }), 500);
  }, 100);
}, 0);
)";

std::string page(const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><style nonce=\"{{UVO_STYLE_NONCE}}\">"
         "#a { color: rgb(1, 2, 3); } #top { position: fixed; left: 0; top: 0; width: 100%; "
         "height: 200px; }"
         " #button { position: absolute; right: 0; top: 0; width: 100px; height: 100px; "
         "}</style></head><body>" +
         body + "</body></html>";
}
std::string script(const std::string& code) {
  return "<script>" + code + "</script>";
}

std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// ---- one application for the whole program ----------------------------------------------

struct Fixture {
  OutputTee* console = nullptr;         // the web views' console messages land here
  std::map<std::string, json> reports;  // page -> its report
  std::vector<std::string> labels;      // calling window of every call
  std::vector<Responder> held;          // calls of "hold", answered by the test
  gtk::GtkApp* app = nullptr;
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<std::string> hash_storage;
};
Fixture& fx() {
  static Fixture f;
  return f;
}

bool pump_until(const std::function<bool()>& done, double seconds = 15) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

AppContext test_context() {
  AppContext context = build_app_context();  // the program's policy, grants, scripts and icon
  auto& f = fx();
  struct Page {
    const char* path;
    std::string html;
    std::vector<std::string> hashed;
  };
  const std::vector<Page> pages = {
      {"/bridge.html", page(script(kBridgeScript)), {kBridgeScript}},
      {"/refused.html", page(script(kRefusedScript)), {kRefusedScript}},
      {"/policy.html",
       page("<div id=\"a\"></div><div id=\"b\" style=\"color: rgb(4, 5, 6)\"></div>" +
            script(kUnhashedScript) + script(kPolicyScript)),
       {kPolicyScript}},
      {"/nav.html", page(script(kNavigationScript)), {kNavigationScript}},
      {"/position.html", page(script(kPositionScript)), {kPositionScript}},
      {"/drag.html",
       page("<div class=\"drag-region\" id=\"top\"><div class=\"no-drag\" "
            "id=\"button\"></div></div>" +
            script(kDragScript)),
       {kDragScript}},
  };
  f.hash_storage.reserve(pages.size());
  std::vector<EmbeddedFile> files;
  std::vector<PageScriptHashes> hashes;
  for (const auto& p : pages) {
    f.storage.push_back(compress(p.html));
    files.push_back({p.path, f.storage.back()});
    std::vector<std::string_view> sources;
    for (const auto& code : p.hashed) {
      f.hash_storage.push_back(uvo::tools::sha256_hash_source(code));
      sources.push_back(f.hash_storage.back());
    }
    hashes.push_back({p.path, sources});
  }
  context.assets = EmbeddedAssets(files, hashes);
  // The drag test's window may move itself too.
  context.authority.allowed["plugin:window|start_dragging"].push_back(
      {ExecutionContext::Local, {"drag"}, {}});
  for (const char* operation :
       {"plugin:event|listen", "plugin:window|inner_position", "plugin:window|outer_position"}) {
    context.authority.allowed[operation].push_back({ExecutionContext::Local, {"framed"}, {}});
  }
  context.authority.allowed["plugin:event|listen"].push_back(
      {ExecutionContext::Local, {"reborn"}, {}});
  return context;
}

bool handle(Invocation call) {
  auto& f = fx();
  f.labels.push_back(call.window_label);
  const json args = json::parse(call.args_json);
  if (call.command == "echo") {
    call.responder.resolve(call.args_json);
  } else if (call.command == "fail") {
    // Answered from another thread, as asynchronous commands are.
    std::thread([r = call.responder] {
      r.reject("boom \"quoted\"");
      r.resolve("1");
    }).detach();
  } else if (call.command == "emit_me") {
    call.responder.resolve("null");
    f.app->emit("test-event", call.args_json);
  } else if (call.command == "hold") {
    f.held.push_back(call.responder);
  } else if (call.command == "report") {
    f.reports[args.value("page", "")] = args;
    call.responder.resolve("null");
  } else {
    return false;
  }
  return true;
}

json wait_report(const std::string& page_name) {
  auto& reports = fx().reports;
  EXPECT_TRUE(pump_until([&] { return reports.count(page_name) > 0; }))
      << "no report from " << page_name;
  return reports.count(page_name) ? reports[page_name] : json();
}

std::shared_ptr<Window> open(const std::string& label, const std::string& page_path,
                             bool visible = false, bool decorated = false,
                             std::function<void()> on_destroyed = {}) {
  WindowSettings settings;
  settings.on_destroyed = std::move(on_destroyed);
  settings.label = label;
  settings.page = page_path;
  settings.title = label;
  settings.visible = visible;
  settings.transparent = true;
  settings.decorations = decorated;
  settings.skip_taskbar = true;
  settings.always_on_top = true;
  settings.inner_size = {380, 620};
  auto window = fx().app->create_window(settings);
  EXPECT_TRUE(window) << (window ? "" : window.error());
  return window ? window.value() : nullptr;
}

// True while a popup menu is on screen.
bool menu_is_open() {
  bool open = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
        gtk_widget_get_visible(GTK_WIDGET(window)) && child && GTK_IS_MENU(child)) {
      open = true;
    }
  }
  g_list_free(toplevels);
  return open;
}

class RuntimeGui : public ::testing::Test {};

// ---- tests -------------------------------------------------------------------------------

TEST_F(RuntimeGui, BridgeInvokeResolvesRejectsRefusesAndDeliversEvents) {
  const auto window = open("overlay", "bridge.html");
  const json r = wait_report("bridge");
  // Replies reach the page as UTF-8, characters beyond ASCII and the BMP included.
  EXPECT_EQ(r["echo"], json::parse(R"({"ok":{"n":1,"s":"a\"b \u00e9\u2713\ud83d\ude00"}})"));
  EXPECT_EQ(r["fail"], json::parse(R"({"err":"boom \"quoted\""})"));  // first answer wins
  EXPECT_EQ(r["unknown"]["err"], "Command no_such_command not found");
  EXPECT_EQ(r["close"]["err"],
            "plugin:window|close not allowed: window `overlay` holds no grant for it");
  EXPECT_EQ(r["autostart"]["err"],
            "plugin:autostart|enable not allowed: window `overlay` holds no grant for it");
  EXPECT_EQ(r["visible"], json::parse(R"({"ok":false})"));  // granted, and the window is hidden
  EXPECT_EQ(r["deepest"], json::parse(R"({"ok":true})"));
  for (const char* key : {"tooDeep", "farTooDeep"}) {
    EXPECT_EQ(r[key]["err"],
              "malformed bridge message: nesting limit exceeded: an object or array at level 128")
        << key;
  }
  EXPECT_EQ(r["event"],
            json::parse(R"({"event":"test-event","payload":{"hello":"world"},"id":"number"})"));
  for (const auto& label : fx().labels) EXPECT_EQ(label, "overlay");
}

TEST_F(RuntimeGui, GrantedOperationIsRefusedForAnotherWindowLabel) {
  const auto window = open("other", "refused.html");
  const json r = wait_report("refused");
  EXPECT_EQ(r["err"], "plugin:event|listen not allowed: window `other` holds no grant for it");
}

TEST_F(RuntimeGui, PageIsLoadedAgainWhenItsWebProcessEnds) {
  auto window = std::dynamic_pointer_cast<gtk::WebWindow>(fx().app->get_window("other"));
  ASSERT_TRUE(window);
  fx().reports.erase("refused");
  webkit_web_view_terminate_web_process(window->web_view());
  EXPECT_EQ(wait_report("refused")["err"],
            "plugin:event|listen not allowed: window `other` holds no grant for it");
}

TEST_F(RuntimeGui, PagesRenderWithoutAnyGlDriverInThisProcess) {
  // The pages above ran, so their web processes had EGL; this process must not have mapped a
  // GL driver (Mesa's dispatch libraries, a DRI driver or LLVM), and the environment the web
  // processes inherit is the one the program started with.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::set<std::string> drivers;
  while (std::getline(maps, line)) {
    for (const char* name : {"libEGL_mesa", "libGLX_mesa", "_dri.so", "libLLVM"})
      if (line.find(name) != std::string::npos) drivers.insert(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_TRUE(drivers.empty()) << ::testing::PrintToString(drivers);
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
  EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
}

TEST_F(RuntimeGui, PolicyAdmitsHashedScriptAndNonceStyleButNotOthers) {
  const auto window = open("policy", "policy.html");
  const json r = wait_report("policy");
  EXPECT_EQ(r["evil"], false) << "a script without a served hash ran";
  EXPECT_EQ(r["nonceStyle"], "rgb(1, 2, 3)");
  EXPECT_NE(r["attrStyle"], "rgb(4, 5, 6)") << "a style attribute was applied";
  // The engine says why: the policy refused the unhashed script and the style attribute.
  pump_until([] { return fx().console->captured().find("style-src") != std::string::npos; }, 3);
  const std::string console = fx().console->captured();
  for (const char* directive : {"script", "style"}) {
    const std::string refusal =
        std::string("CONSOLE SECURITY ERROR Refused to ") +
        (directive == std::string("script") ? "execute a script" : "apply a stylesheet") +
        " because its hash, its nonce, or 'unsafe-inline' does not appear in the " + directive +
        "-src directive";
    EXPECT_NE(console.find(refusal), std::string::npos) << refusal;
  }
}

TEST_F(RuntimeGui, PageCannotNavigateAwayFromTheAppScheme) {
  const auto window = open("nav", "nav.html");
  const json r = wait_report("nav");
  EXPECT_EQ(r["href"], "uvo://localhost/nav.html");
  // A refusal is logged, a long address quoted in part only.
  const std::string output = fx().console->captured();
  const std::string long_start = "[webview] blocked navigation to https://example.invalid/xxx";
  const std::size_t at = output.find(long_start);
  ASSERT_NE(at, std::string::npos);
  const std::string line = output.substr(at, output.find('\n', at) - at);
  EXPECT_LT(line.size(), 1100u);
  EXPECT_EQ(line.substr(line.size() - 3), "\u2026");
}

TEST_F(RuntimeGui, WindowGeometryIsInLogicalPixels) {
  const auto window = open("geometry", "refused.html", true);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->set_position({100, 200}));
  pump_until([&] { return window->outer_position().value() == Position{100, 200}; }, 5);
  EXPECT_EQ(window->outer_position().value(), (Position{100, 200}));
  EXPECT_EQ(window->outer_size().value(), (Size{380, 620}));
  const auto monitor = window->current_monitor();
  ASSERT_TRUE(monitor && monitor.value());
  EXPECT_EQ(monitor.value()->geometry.size, (Size{1920, 1080}));
  EXPECT_TRUE(window->x11_window());
  // From a worker thread the call is carried over to the main thread.
  MaybeError hidden = std::string("not run");
  std::thread worker([&] { hidden = window->hide(); });
  pump_until([&] { return !hidden || *hidden != "not run"; }, 5);
  worker.join();
  EXPECT_FALSE(hidden);
  EXPECT_FALSE(window->is_visible().value());
}

TEST_F(RuntimeGui, KeepAboveAndFrameChangeAfterCreation) {
  const auto window = open("styled", "refused.html", false, true);
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->x11_window());  // realized: the settings reach the X window at once
  GtkWidget* widget = GTK_WIDGET(std::dynamic_pointer_cast<gtk::WebWindow>(window)->gtk_window());
  const auto above = [&] {
    return (gdk_window_get_state(gtk_widget_get_window(widget)) & GDK_WINDOW_STATE_ABOVE) != 0;
  };
  // The frame the window asks the window manager for; -1 when it states no wish (a frame).
  const auto frame_hint = [&] {
    GdkWMDecoration decorations{};
    return gdk_window_get_decorations(gtk_widget_get_window(widget), &decorations)
               ? static_cast<int>(decorations)
               : -1;
  };
  EXPECT_EQ(frame_hint(), -1);

  EXPECT_FALSE(window->set_always_on_top(true));
  EXPECT_TRUE(above());
  // From a worker thread the call is carried over to the main thread.
  MaybeError lowered = std::string("not run");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    lowered = window->set_always_on_top(false);
    done = true;
  });
  pump_until([&] { return done.load(); }, 5);
  worker.join();
  EXPECT_FALSE(lowered);
  EXPECT_FALSE(above());

  EXPECT_FALSE(window->set_decorations(false));
  EXPECT_EQ(frame_hint(), 0);
  EXPECT_FALSE(window->set_decorations(false));  // asked again, still no frame
  EXPECT_EQ(frame_hint(), 0);
  EXPECT_FALSE(window->set_decorations(true));
  EXPECT_EQ(frame_hint(), static_cast<int>(GDK_DECOR_ALL));

  gtk_widget_destroy(widget);
  for (const MaybeError& failure :
       {window->set_always_on_top(true), window->set_decorations(false)}) {
    EXPECT_EQ(failure.value_or(""), "window `styled` has been closed");
  }
}

// Runs `command` on a helper thread while the main loop keeps serving the page.
void run_while_pumping(const std::string& command) {
  std::atomic<bool> done{false};
  std::thread helper([&] {
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    done = true;
  });
  pump_until([&] { return done.load(); }, 20);
  helper.join();
  pump_until([] { return false; }, 0.3);
}

TEST_F(RuntimeGui, PressInDragRegionMovesTheWindowButNotInsideNoDrag) {
  const auto window = open("drag", "drag.html", true);
  ASSERT_TRUE(window);
  window->set_position({100, 100});
  ASSERT_TRUE(pump_until(
      [&] {
        return window->outer_position().value() == Position{100, 100};
      },
      5));
  wait_report("drag");
  // Inside the no-drag button (top-right corner of the window): nothing moves.
  run_while_pumping(
      "xdotool mousemove --sync 430 150 mousedown 1 sleep 0.4 mousemove 380 200 sleep 0.2 "
      "mousemove 330 250 sleep 0.2 mouseup 1");
  EXPECT_EQ(window->outer_position().value(), (Position{100, 100}));
  // Inside the drag region: the window follows the pointer.
  run_while_pumping(
      "xdotool mousemove --sync 200 150 mousedown 1 sleep 0.4 mousemove 250 200 sleep 0.2 "
      "mousemove 300 250 sleep 0.2 mouseup 1");
  // The window manager may move the window a little after the pointer on a busy machine.
  EXPECT_TRUE(pump_until(
      [&] {
        return window->outer_position().value() == Position{200, 200};
      },
      5))
      << "at " << window->outer_position().value().x << "," << window->outer_position().value().y;
  window->hide();
}

TEST_F(RuntimeGui, AltSpaceGivesOnePressAndOneRelease) {
  std::vector<ShortcutState> seen;
  auto* shortcuts = fx().app->global_shortcuts();
  ASSERT_NE(shortcuts, nullptr);
  ASSERT_FALSE(shortcuts->register_shortcut(Shortcut::parse("Alt+Space").value()));
  fx().app->listen("shortcut", [&](const std::string& state) {
    seen.push_back(state == "\"pressed\"" ? ShortcutState::Pressed : ShortcutState::Released);
  });
  ASSERT_EQ(std::system("xdotool key alt+space"), 0);
  EXPECT_TRUE(pump_until([&] { return seen.size() >= 2; }, 5));
  pump_until([] { return false; }, 0.2);
  EXPECT_EQ(seen, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));

  // Held down, the key repeats; the handler still sees one press until the release.
  seen.clear();
  ASSERT_EQ(std::system("xdotool keydown alt+space && sleep 0.8 && xdotool keyup space alt"), 0);
  EXPECT_TRUE(pump_until([&] { return seen.size() >= 2; }, 5));
  pump_until([] { return false; }, 0.2);
  EXPECT_EQ(seen, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
}

TEST_F(RuntimeGui, ShortcutHeldByAnotherClientIsARegistrationError) {
  OtherClientGrab other("F9");
  ASSERT_TRUE(other.holding());
  const auto failure =
      fx().app->global_shortcuts()->register_shortcut(Shortcut::parse("Ctrl+Alt+F9").value());
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, "Ctrl+Alt+F9 is already taken by another program");
  EXPECT_FALSE(fx().app->global_shortcuts()->is_registered(Shortcut::parse("Ctrl+Alt+F9").value()));
}

TEST_F(RuntimeGui, TrayClicksAndMenuChoicesReachTheirHandlers) {
  auto& app = *fx().app;
  auto toggle = app.create_menu_item("toggle", "Show Widget", true).value();
  auto quit = app.create_menu_item("quit", "Quit", true).value();
  std::vector<TrayIconEvent> events;
  TrayIconSettings settings;
  settings.icon = app.context().default_window_icon;
  settings.menu = app.create_menu({toggle, quit}).value();
  settings.show_menu_on_left_click = false;
  settings.on_icon_event = [&](TrayIcon&, const TrayIconEvent& e) { events.push_back(e); };
  std::vector<std::string> chosen;
  settings.on_menu_event = [&](App&, const std::string& id) { chosen.push_back(id); };
  auto tray = app.create_tray_icon(settings);
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_TRUE(pump_until(
      [&] {
        auto area = gtk::tray_icon_area(*tray.value());
        return tray.value()->is_embedded() && area && area->size.width > 4;
      },
      10));
  const Rect area = *gtk::tray_icon_area(*tray.value());
  std::fprintf(stderr, "tray area %d,%d %dx%d\n", area.position.x, area.position.y, area.size.width,
               area.size.height);
  const std::string click = "xdotool mousemove --sync " +
                            std::to_string(area.position.x + area.size.width / 2) + " " +
                            std::to_string(area.position.y + area.size.height / 2) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }, 5));
  EXPECT_EQ(events[0].kind, TrayIconEvent::Kind::Click);
  EXPECT_EQ(events[0].button, MouseButton::Left);
  EXPECT_EQ(events[0].state, ButtonState::Down);
  EXPECT_EQ(events[1].state, ButtonState::Up);
  EXPECT_FALSE(menu_is_open()) << "a left click opened the menu";

  // A right press opens the menu; choosing an item reaches the menu handler with its id.
  events.clear();
  ASSERT_EQ(std::system("xdotool click 3"), 0);  // the pointer is still over the icon
  ASSERT_TRUE(pump_until([&] { return menu_is_open(); }, 5));
  EXPECT_EQ(events.at(0).button, MouseButton::Right);
  EXPECT_EQ(events.at(0).state, ButtonState::Down);
  toggle->set_text("Hide Widget");  // retitled while open, as the shell does
  EXPECT_EQ(toggle->text(), "Hide Widget");
  ASSERT_EQ(std::system("xdotool key Down Return"), 0);
  ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }, 5));
  EXPECT_EQ(chosen, (std::vector<std::string>{"toggle"}));
}

TEST_F(RuntimeGui, AWindowDestroyedByAnotherClientIsForgottenAndItsLabelBuiltAgain) {
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fx().reports.erase("bridge");
    fx().held.clear();
    int destroyed = 0;
    const auto window = open("reborn", "bridge.html", true, false, [&] { ++destroyed; });
    ASSERT_TRUE(window);
    // The page works, events included; then it leaves a call unanswered.
    EXPECT_EQ(wait_report("bridge")["event"]["payload"], json::parse(R"({"hello":"world"})"));
    ASSERT_FALSE(window->eval("window.__UVO__.core.invoke('hold')"));
    ASSERT_TRUE(pump_until([] { return !fx().held.empty(); }, 5));
    GtkWidget* widget = GTK_WIDGET(std::dynamic_pointer_cast<gtk::WebWindow>(window)->gtk_window());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(widget); }, 5));
    pump_until([] { return false; }, 0.3);  // painted at least once
    const unsigned long xid = window->x11_window().value();

    // GDK's handler would end this process on the X errors that follow.
    ASSERT_EQ(std::system(("xdotool windowclose " + std::to_string(xid)).c_str()), 0);
    ASSERT_TRUE(pump_until([] { return fx().app->get_window("reborn") == nullptr; }, 5))
        << "the destroyed window is still registered";
    pump_until([] { return false; }, 0.5);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(window->show().value_or(""), "window `reborn` has been closed");
    EXPECT_EQ(window->eval("1").value_or(""), "window `reborn` has been closed");
    fx().held.front().resolve("1");  // the old page is gone: the answer goes nowhere
    pump_until([] { return false; }, 0.3);

    // Only errors about the dead window are dropped; others still reach GDK (here its trap).
    EXPECT_EQ(trapped_error_of_mapping(xid), 0);
    read_error_of_mapping_inside_a_later_trap(xid);  // GDK's handler would end the process
    EXPECT_NE(trapped_error_of_mapping(unused_window_id()), 0);
  }
}

// A window manager that frames windows (title bar and border), for as long as it lives.
class FramingWindowManager {
 public:
  FramingWindowManager() {
    const std::string config = std::string(std::getenv("HOME")) + "/framing.jwmrc";
    FILE* file = std::fopen(config.c_str(), "w");
    if (!file) return;
    std::fputs("<?xml version=\"1.0\"?><JWM><Desktops width=\"1\" height=\"1\"/></JWM>\n", file);
    std::fclose(file);
    std::vector<std::string> argv = {"jwm", "-f", config};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, "jwm", nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~FramingWindowManager() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Last: the window manager it starts frames every window from then on.
TEST_F(RuntimeGui, InnerPositionIsTheClientAreaInsideTheFrame) {
  FramingWindowManager wm;
  ASSERT_TRUE(wm.started());
  pump_until([] { return false; }, 1.0);  // the window manager takes over the screen
  const auto window = open("framed", "position.html", true, true);
  ASSERT_TRUE(window);
  window->set_position({300, 200});
  // Framed: the client area lies right of the left border and below the title bar. The
  // manager frames the window where it first maps it and moves it afterwards, so the corners
  // are read once the frame stands where it was asked to.
  ASSERT_TRUE(pump_until(
      [&] {
        const Position outer = window->outer_position().value();
        const Position inner = window->inner_position().value();
        return inner.x > outer.x && inner.y > outer.y && outer.x == 300 && outer.y == 200;
      },
      10))
      << "no frame appeared at the position asked for";
  const Position outer = window->outer_position().value();
  const Position inner = window->inner_position().value();
  const Size outer_size = window->outer_size().value();
  const Size inner_size = window->inner_size().value();
  EXPECT_EQ(inner.x - outer.x + inner_size.width, outer_size.width - (inner.x - outer.x))
      << "left and right borders differ";
  EXPECT_LE(inner.y - outer.y + inner_size.height, outer_size.height);
  // The page's operations answer the same two corners. It hears the request once its listener
  // is registered, so the request is repeated until the page answers.
  auto& reports = fx().reports;
  ASSERT_TRUE(pump_until(
      [&] {
        fx().app->emit("measure", "null");
        pump_until([&] { return reports.count("position") > 0; }, 0.3);
        return reports.count("position") > 0;
      },
      20))
      << "no report from position";
  const json r = reports["position"];
  EXPECT_EQ(r["inner"], (json{{"x", inner.x}, {"y", inner.y}}));
  EXPECT_EQ(r["outer"], (json{{"x", outer.x}, {"y", outer.y}}));
  window->hide();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The GL-free check expects the variables the runtime hides while it starts to be unset.
  unsetenv("GDK_GL");
  unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  OutputTee console(STDOUT_FILENO);  // the console joins standard output
  fx().console = &console;
  AppBuilder builder;
  builder.plugin(GlobalShortcutPlugin{[](App& app, const Shortcut&, const ShortcutEvent& e) {
    app.emit("shortcut", e.state == ShortcutState::Pressed ? "\"pressed\"" : "\"released\"");
  }});
  builder.invoke_handler(handle);
  auto built = builder.build(test_context());
  if (!built) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::move(built).value();
  fx().app = static_cast<gtk::GtkApp*>(app.get());
  fx().app->set_console_to_stdout(true);
  return RUN_ALL_TESTS();
}
