#include "runtime/gtk/page_bridge.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "common/json_out.hpp"
#include "common/json_value.hpp"
#include "common/log.hpp"
#include "common/text_excerpt.hpp"
#include "runtime/gtk/builtin_operations.hpp"
#include "runtime/gtk/gtk_app.hpp"
#include "runtime/gtk/main_thread.hpp"
#include "runtime/gtk/web_window.hpp"
#include "runtime/responder.hpp"

namespace uvo::runtime::gtk {
namespace {

constexpr const char* kHandlerName = "uvo";
constexpr std::string_view kBuiltinPrefix = "plugin:";

bool is_own_page(const char* uri) {
  if (!uri) return false;
  const std::string_view text(uri);
  const std::string prefix = std::string(kOrigin) + "/";
  return text.substr(0, prefix.size()) == prefix;
}

// Carries one answer back through WebKit's reply object, on the main thread.
class ReplyChannel final : public Responder::Channel {
 public:
  ReplyChannel(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~ReplyChannel() override {
    auto* reply = reply_;
    auto* context = context_;
    auto release = [reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (is_main_thread())
      release();
    else
      run_on_main_thread(release);
  }

  void answer(bool ok, std::string text) override {
    std::string envelope;
    if (ok) {
      // Wrapped in place: a reply can run to many megabytes, and this keeps one copy of it.
      envelope = std::move(text);
      envelope.insert(0, "{\"ok\":true,\"value\":");
      envelope += "}";
    } else {
      envelope = "{\"ok\":false,\"error\":";
      uvo::append_json_string(envelope, text);
      envelope += "}";
    }
    // The text goes to the engine as bytes it reads in place: from a C string it would first be
    // widened to two bytes a character, a copy of twice the size for nothing. The bytes own the
    // text, which goes as soon as the engine lets them go (it keeps a copy of its own), before
    // the reply is serialised.
    auto body = std::make_shared<std::string>(std::move(envelope));
    auto send = [reply = reply_, context = context_, body]() mutable {
      auto* owner = new std::shared_ptr<std::string>(std::move(body));
      GBytes* bytes = g_bytes_new_with_free_func(
          (*owner)->data(), (*owner)->size(),
          [](gpointer text) { delete static_cast<std::shared_ptr<std::string>*>(text); }, owner);
      JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    };
    // The channel may die right after answering; the references travel with the queued send.
    if (is_main_thread()) {
      send();
    } else {
      webkit_script_message_reply_ref(reply_);
      g_object_ref(context_);
      run_on_main_thread([send, reply = reply_, context = context_]() mutable {
        send();
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

void dispatch(WebWindow& window, const std::string& message, const Responder& responder) {
  nlohmann::json parsed;
  try {
    parsed = read_json_value(message);
  } catch (const JsonValueError& error) {
    responder.reject(std::string("malformed bridge message: ") + error.what());
    return;
  }
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    responder.reject("malformed bridge message");
    return;
  }
  const std::string command = parsed["cmd"].get<std::string>();
  const nlohmann::json args = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();

  if (command.rfind(kBuiltinPrefix, 0) == 0) {
    const std::string_view rest = std::string_view(command).substr(kBuiltinPrefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
      responder.reject("invalid operation name " + command);
      return;
    }
    // Only pages of the application's own scheme reach this point, so every call is local.
    if (!window.app().context().authority.allows(command, window.label(),
                                                 ExecutionContext::Local)) {
      responder.reject(command + " not allowed: window `" + window.label() +
                       "` holds no grant for it");
      return;
    }
    run_builtin_operation(window, rest.substr(0, bar), rest.substr(bar + 1), args, responder);
    return;
  }

  const auto& handler = window.app().invoke_handler();
  std::string args_json = compact(args);
  if (!handler || !handler(Invocation{command, std::move(args_json), window.label(), responder})) {
    responder.reject("Command " + command + " not found");
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  Responder responder(std::make_shared<ReplyChannel>(reply, jsc_value_get_context(value)));
  // Messages count only from the application's own pages; the navigation guard keeps the view
  // there, this check holds even if a foreign document ever got in.
  if (!window.alive() || !is_own_page(webkit_web_view_get_uri(window.web_view()))) {
    responder.reject("calls are accepted only from the application's own pages");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    responder.reject("malformed bridge message");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  const std::string message = text ? text : "";
  g_free(text);
  try {
    dispatch(window, message, responder);
  } catch (const std::exception& error) {
    responder.reject(error.what());
  }
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_own_page(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        // The address is the page's to choose (a data: address can be megabytes): quote a part.
        uvo::log::warn(kRuntimeLogTarget,
                       "[webview] blocked navigation to " + text_excerpt(uri ? uri : ""));
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);  // no pop-up windows
      return TRUE;
    default:
      return FALSE;
  }
}

// A widget, not a browser: no menu on the page itself, and in text fields only the editing
// entries (no reload, navigation or inspector).
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* entry = items; entry; entry = entry->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  return FALSE;
}

}  // namespace

void attach_page_bridge(WebWindow& window, WebKitUserContentManager* content) {
  const auto& context = window.app().context();
  if (context.config.global_api) {
    for (const auto script : context.global_api_scripts) {
      const std::string source(script);
      WebKitUserScript* user_script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
  }
  g_signal_connect(content, "script-message-with-reply-received::uvo",
                   G_CALLBACK(on_script_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
  g_signal_connect(window.web_view(), "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(window.web_view(), "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace uvo::runtime::gtk
