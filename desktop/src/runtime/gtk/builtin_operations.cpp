/*
 * Carries out the runtime's built-in page operations. run_builtin_operation picks a handler by
 * group: event, window, app, autostart or log. Each handler checks its JSON arguments, answers
 * through the responder, and returns false only for an operation it does not know, which the
 * dispatcher then rejects as unsupported. The argument helpers reject the call themselves, so a
 * handler that gets nullopt just returns true. Results are sent as compact JSON text, and
 * operations with nothing to return resolve with null.
 */
#include "runtime/gtk/builtin_operations.hpp"

#include <string>

#include "common/log.hpp"
#include "runtime/gtk/gtk_app.hpp"
#include "runtime/gtk/web_window.hpp"

namespace uvo::runtime::gtk {
namespace {

using nlohmann::json;

// Event names as the bridge accepts them: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(const std::string& name) {
  // Empty names are refused, and only ASCII letters pass, so accented letters and spaces fail.
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

json rect_json(const Rect& r) {
  return {{"position", {{"x", r.position.x}, {"y", r.position.y}}},
          {"size", {{"width", r.size.width}, {"height", r.size.height}}}};
}

// A missing monitor becomes JSON null. Otherwise the monitor's whole rectangle sits at the top
// level, with name, workArea and scaleFactor beside it.
json monitor_json(const std::optional<Monitor>& monitor) {
  if (!monitor) return nullptr;
  json out = rect_json(monitor->geometry);
  out["name"] = monitor->name;
  out["workArea"] = rect_json(monitor->work_area);
  out["scaleFactor"] = monitor->scale_factor;
  return out;
}

// The text argument `key`, or nullopt (after rejecting the call) when it is missing or not text.
std::optional<std::string> text_arg(const json& args, const char* key, const std::string& op,
                                    const Responder& r) {
  // A key that is present but holds a non-text value fails like a missing one.
  if (args.is_object() && args.contains(key) && args[key].is_string())
    return args[key].get<std::string>();
  r.reject(op + ": argument `" + key + "` must be a string");
  return std::nullopt;
}

std::optional<int> int_arg(const json& args, const char* key, const std::string& op,
                           const Responder& r) {
  // Checking the bounds before the cast keeps it defined; a fraction such as 10.7 is truncated
  // toward zero to 10.
  constexpr double kLimit = 1 << 20;  // far beyond any screen, and safe to convert
  if (args.is_object() && args.contains(key) && args[key].is_number()) {
    const double value = args[key].get<double>();
    if (value > -kLimit && value < kLimit) return static_cast<int>(value);
  }
  r.reject(op + ": argument `" + key + "` must be a number of pixels");
  return std::nullopt;
}

// An operation without a value resolves with null on success, or is rejected with the error text
// on failure.
void answer(const Responder& r, const MaybeError& error) {
  if (error)
    r.reject(*error);
  else
    r.resolve("null");
}

// A successful value is converted by to_json and sent compact; an error sends its text as the
// rejection.
template <class T, class ToJson>
void answer(const Responder& r, const Result<T>& result, ToJson to_json) {
  if (result)
    r.resolve(compact(to_json(result.value())));
  else
    r.reject(result.error());
}

bool event_operation(WebWindow& caller, const std::string& op, const json& args,
                     const Responder& r) {
  // name prefixes argument errors, e.g. "plugin:event|listen: argument `event` must be a string".
  const std::string name = "plugin:event|" + op;
  if (op == "listen") {
    auto event = text_arg(args, "event", name, r);
    if (!event) return true;
    // The comma form rejects the call and still reports it as handled.
    if (!valid_event_name(*event)) return r.reject("invalid event name `" + *event + "`"), true;
    // The listener id goes back as decimal text; the page later passes that number as eventId to
    // unlisten.
    r.resolve(std::to_string(caller.add_page_listener(*event)));
  } else if (op == "unlisten") {
    // Only a non-negative integer is accepted as an id, so negative or fractional numbers are
    // rejected.
    if (!args.is_object() || !args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
      return r.reject(name + ": argument `eventId` must be a listener id"), true;
    }
    caller.remove_page_listener(args["eventId"].get<std::uint64_t>());
    r.resolve("null");
  } else if (op == "emit" || op == "emit_to") {
    auto event = text_arg(args, "event", name, r);
    if (!event) return true;
    if (!valid_event_name(*event)) return r.reject("invalid event name `" + *event + "`"), true;
    // A missing payload is sent as null.
    const std::string payload = compact(args.contains("payload") ? args["payload"] : json(nullptr));
    if (op == "emit") {
      // emit goes through the app to every listener, while emit_to passes a target label to
      // deliver_event.
      caller.app().emit(*event, payload);
    } else {
      // The target may be a bare label or an object with a label field, e.g. "main" or {"label":
      // "main"}.
      const json& target = args.contains("target") ? args["target"] : json(nullptr);
      std::string label;
      if (target.is_string())
        label = target.get<std::string>();
      else if (target.is_object() && target.contains("label") && target["label"].is_string())
        label = target["label"].get<std::string>();
      else
        return r.reject(name + ": argument `target` must be a window label"), true;
      caller.app().deliver_event(*event, payload, &label);
    }
    r.resolve("null");
  } else {
    return false;
  }
  return true;
}

bool window_operation(WebWindow& caller, const std::string& op, const json& args,
                      const Responder& r) {
  const std::string name = "plugin:window|" + op;
  // Each window call's result goes through answer, so a failure of the window becomes a rejection.
  if (op == "show")
    answer(r, caller.show());
  else if (op == "hide")
    answer(r, caller.hide());
  else if (op == "set_focus")
    answer(r, caller.set_focus());
  else if (op == "start_dragging")
    answer(r, caller.start_dragging());
  else if (op == "set_position") {
    // x is checked before y, so when both are bad only x is reported.
    auto x = int_arg(args, "x", name, r);
    if (!x) return true;
    auto y = int_arg(args, "y", name, r);
    if (!y) return true;
    answer(r, caller.set_position({*x, *y}));
  } else if (op == "set_size") {
    auto width = int_arg(args, "width", name, r);
    if (!width) return true;
    auto height = int_arg(args, "height", name, r);
    if (!height) return true;
    answer(r, caller.set_size({*width, *height}));
  } else if (op == "is_visible") {
    answer(r, caller.is_visible(), [](bool v) { return json(v); });
  } else if (op == "outer_size" || op == "inner_size") {
    // The ternary picks one method, and both share the same JSON shape.
    answer(r, op == "outer_size" ? caller.outer_size() : caller.inner_size(), [](const Size& s) {
      return json{{"width", s.width}, {"height", s.height}};
    });
  } else if (op == "outer_position" || op == "inner_position") {
    answer(r, op == "outer_position" ? caller.outer_position() : caller.inner_position(),
           [](const Position& p) {
             return json{{"x", p.x}, {"y", p.y}};
           });
  } else if (op == "current_monitor") {
    answer(r, caller.current_monitor(), monitor_json);
  } else if (op == "primary_monitor") {
    answer(r, caller.app().primary_monitor(), monitor_json);
  } else {
    return false;
  }
  return true;
}

bool app_operation(WebWindow& caller, const std::string& op, const Responder& r) {
  const auto& config = caller.app().context().config;
  // Each value is sent as a JSON string, which compact quotes.
  if (op == "name")
    r.resolve(compact(config.product_name));
  else if (op == "version")
    r.resolve(compact(config.version));
  else if (op == "identifier")
    r.resolve(compact(config.identifier));
  else
    return false;
  return true;
}

bool autostart_operation(WebWindow& caller, const std::string& op, const Responder& r) {
  auto* autostart = caller.app().autostart();
  // Without the plugin, every autostart operation is rejected, even an unknown one.
  if (!autostart) return r.reject("the launch-at-login plugin is not loaded"), true;
  if (op == "is_enabled")
    answer(r, autostart->is_enabled(), [](bool v) { return json(v); });
  else if (op == "enable")
    answer(r, autostart->enable());
  else if (op == "disable")
    answer(r, autostart->disable());
  else
    return false;
  return true;
}

bool log_operation(const std::string& op, const json& args, const Responder& r) {
  if (op != "log") return false;
  auto message = text_arg(args, "message", "plugin:log|log", r);
  if (!message) return true;
  // A missing or non-text level counts as info. Trace shares Debug, and any unknown level text
  // falls back to Info.
  const std::string level = args.contains("level") && args["level"].is_string()
                                ? args["level"].get<std::string>()
                                : "info";
  const auto chosen = level == "error"                         ? log::Level::Error
                      : level == "warn"                        ? log::Level::Warn
                      : (level == "debug" || level == "trace") ? log::Level::Debug
                                                               : log::Level::Info;
  log::write(chosen, "uvo_desktop::webview", *message);
  r.resolve("null");
  return true;
}

}  // namespace

std::string compact(const json& value) {
  // An indent of -1 gives one line, and invalid UTF-8 is replaced instead of throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void run_builtin_operation(WebWindow& caller, std::string_view group_view,
                           std::string_view operation_view, const json& args,
                           const Responder& responder) {
  const std::string group(group_view);
  const std::string op(operation_view);
  bool handled = false;
  if (group == "event")
    handled = event_operation(caller, op, args, responder);
  else if (group == "window")
    handled = window_operation(caller, op, args, responder);
  else if (group == "app")
    handled = app_operation(caller, op, responder);
  else if (group == "autostart")
    handled = autostart_operation(caller, op, responder);
  else if (group == "log")
    handled = log_operation(op, args, responder);
  else if (group == "global-shortcut") {
    // Pages cannot hand the host a callback; the program registers its own shortcuts.
    responder.reject("plugin:global-shortcut|" + op +
                     " is not available to pages: shortcuts are registered by the program");
    handled = true;
  }
  // An unknown group, or a handler that returned false, ends here, e.g. "plugin:window|close is
  // not supported by this runtime".
  if (!handled)
    responder.reject("plugin:" + group + "|" + op + " is not supported by this runtime");
}

}  // namespace uvo::runtime::gtk
