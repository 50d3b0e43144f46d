/*
 * Builds the tray on GtkStatusIcon. Menu item and menu handles wrap GTK widgets kept for the whole
 * run, and make_tray_icon turns settings into a StatusTrayIcon whose build() converts the RGBA
 * image, connects button and menu signals and shows the icon. Presses and releases become
 * TrayIconEvent reports, a right click (or a configured left one) pops the menu up, and
 * activations carry the item id to on_menu_event. The factories accept only handles made here,
 * because later code casts them statically.
 */
#include "runtime/gtk/tray_icon.hpp"

#include <gtk/gtk.h>

#include <mutex>

#include "common/log.hpp"
#include "runtime/gtk/gtk_app.hpp"
#include "runtime/gtk/main_thread.hpp"

// GtkStatusIcon is deprecated in GTK 3 but remains the only XEmbed tray API it offers.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace uvo::runtime::gtk {
namespace {

// A tray host embeds a new icon within a moment; one that has not after this long is taken
// to be missing.
constexpr guint kEmbedGraceSeconds = 5;

class GtkMenuItemHandle final : public MenuItem {
 public:
  GtkMenuItemHandle(std::string id, std::string text, bool enabled)
      : id_(std::move(id)), text_(std::move(text)) {
    widget_ = gtk_menu_item_new_with_label(text_.c_str());
    // The new item's reference is floating; ref_sink makes this handle its owner, so appending it
    // to a menu adds a reference instead of taking this one.
    g_object_ref_sink(widget_);
    gtk_widget_set_sensitive(widget_, enabled);
    // Shown once here, because a menu displays only its visible children.
    gtk_widget_show(widget_);
  }
  // Handles live as long as the application: the widget is never released.

  const std::string& id() const override { return id_; }
  std::string text() const override {
    // Locked because set_text may write text_ from another thread while this reads it.
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }
  void set_text(std::string_view text) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      text_ = std::string(text);
    }
    // Queued, never waited for: callers retitle while holding their own locks. Queued on the
    // main thread too, so that labels are applied in the order they were set from any thread.
    run_on_main_thread([widget = widget_, label = std::string(text)] {
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget), label.c_str());
    });
  }
  GtkWidget* widget() const { return widget_; }

 private:
  std::string id_;
  mutable std::mutex mutex_;
  std::string text_;
  GtkWidget* widget_ = nullptr;
};

class GtkMenuHandle final : public Menu {
 public:
  explicit GtkMenuHandle(std::vector<std::shared_ptr<MenuItem>> items) : items_(std::move(items)) {
    widget_ = gtk_menu_new();
    g_object_ref_sink(widget_);
    // make_menu has already checked each item is a GtkMenuItemHandle without a parent, so the
    // static cast holds and each widget is appended to one menu only.
    for (const auto& item : items_) {
      gtk_menu_shell_append(GTK_MENU_SHELL(widget_),
                            static_cast<GtkMenuItemHandle&>(*item).widget());
    }
  }
  const std::vector<std::shared_ptr<MenuItem>>& items() const override { return items_; }
  GtkWidget* widget() const { return widget_; }

 private:
  std::vector<std::shared_ptr<MenuItem>> items_;
  GtkWidget* widget_ = nullptr;
};

class StatusTrayIcon final : public TrayIcon {
 public:
  StatusTrayIcon(GtkApp& app, TrayIconSettings settings)
      : app_(app), settings_(std::move(settings)) {}

  MaybeError build() {
    const auto& image = settings_.icon;
    // The buffer must hold exactly width × height × 4 bytes: a 2×3 image needs 24, and 23 or 25 is
    // refused before GDK reads it.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
      return std::string("the tray icon image is not a complete RGBA image");
    }
    // g_bytes_new copies the pixels, so the pixbuf does not depend on settings_.icon after this.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    // Tightly packed RGBA with alpha, 8 bits a channel: each row is width × 4 bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                  image.height, image.width * 4);
    g_bytes_unref(bytes);
    icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    if (!icon_) return std::string("the tray icon could not be created");
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), this);
    if (settings_.menu) {
      for (const auto& item : settings_.menu->items()) {
        auto* handle = static_cast<GtkMenuItemHandle*>(item.get());
        // Each connection gets its own heap entry; GLib deletes it through the destroy notifier
        // when the handler is disconnected or the widget finalised.
        auto* entry = new MenuEntry{this, item->id()};
        g_signal_connect_data(
            handle->widget(), "activate", G_CALLBACK(on_menu_activate), entry,
            [](gpointer p, GClosure*) { delete static_cast<MenuEntry*>(p); }, GConnectFlags{});
      }
    }
    gtk_status_icon_set_visible(icon_, TRUE);
    // Without a tray on the display the icon silently never appears.
    g_timeout_add_seconds(kEmbedGraceSeconds, warn_unless_embedded, icon_);
    return std::nullopt;
  }

  App& app() override { return app_; }
  const std::string& id() const override { return settings_.id; }
  std::optional<Rect> area() const {
    GdkRectangle r;
    if (!gtk_status_icon_get_geometry(icon_, nullptr, &r, nullptr)) return std::nullopt;
    return Rect{{r.x, r.y}, {r.width, r.height}};
  }
  bool is_embedded() const override {
    // Carried to the main thread and waited for, so any thread may ask; on the main thread it runs
    // inline.
    return call_on_main([&] { return static_cast<bool>(gtk_status_icon_is_embedded(icon_)); });
  }

 private:
  // The data of one menu item's activate handler: which tray to notify and with which item id.
  struct MenuEntry {
    StatusTrayIcon* tray;
    std::string id;
  };

  // Runs once, kEmbedGraceSeconds after the icon is shown; it only logs and never retries.
  static gboolean warn_unless_embedded(gpointer icon) {
    if (!gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon))) {
      log::warn(kRuntimeLogTarget, "[tray] no system tray has shown the tray icon after " +
                                       std::to_string(kEmbedGraceSeconds) +
                                       " s: the tray click and the tray menu are unavailable");
    }
    return G_SOURCE_REMOVE;
  }

  static MouseButton button_of(guint button) {
    // Only buttons 3 and 2 map to Right and Middle; 1 and any other number, such as 8, report
    // Left.
    return button == 3 ? MouseButton::Right : button == 2 ? MouseButton::Middle : MouseButton::Left;
  }

  void report(TrayIconEvent::Kind kind, const GdkEventButton* event, ButtonState state) {
    if (!settings_.on_icon_event) return;
    TrayIconEvent out;
    out.kind = kind;
    out.button = button_of(event->button);
    out.state = state;
    // Root coordinates are truncated to int: an x_root of 101.7 reports 101.
    out.position = {static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
    settings_.on_icon_event(*this, out);
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto& tray = *static_cast<StatusTrayIcon*>(self);
    // A double click arrives after two plain presses, so it reports Click, Click, then
    // DoubleClick; only the plain presses can open the menu.
    if (event->type == GDK_2BUTTON_PRESS) {
      tray.report(TrayIconEvent::Kind::DoubleClick, event, ButtonState::Down);
      return TRUE;
    }
    if (event->type != GDK_BUTTON_PRESS) return TRUE;  // triple clicks: nothing
    tray.report(TrayIconEvent::Kind::Click, event, ButtonState::Down);
    // Right always wants the menu, left only when show_menu_on_left_click is set, middle never.
    const bool wants_menu =
        event->button == 3 || (event->button == 1 && tray.settings_.show_menu_on_left_click);
    if (wants_menu && tray.settings_.menu) {
      auto& menu = static_cast<GtkMenuHandle&>(*tray.settings_.menu);
      // Passing the press event lets GTK place the menu at the pointer and take its grab from this
      // click.
      gtk_menu_popup_at_pointer(GTK_MENU(menu.widget()), reinterpret_cast<GdkEvent*>(event));
    }
    return TRUE;  // handled: GtkStatusIcon's own activate/popup-menu signals stay quiet
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    // Every release reports Click Up, including those that end a double or triple click.
    static_cast<StatusTrayIcon*>(self)->report(TrayIconEvent::Kind::Click, event, ButtonState::Up);
    return TRUE;
  }

  static void on_menu_activate(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<MenuEntry*>(data);
    // Without on_menu_event an activation does nothing; the callback receives the application, not
    // the tray.
    if (entry->tray->settings_.on_menu_event)
      entry->tray->settings_.on_menu_event(entry->tray->app_, entry->id);
  }

  GtkApp& app_;
  TrayIconSettings settings_;
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace

std::shared_ptr<MenuItem> make_menu_item(std::string id, std::string text, bool enabled) {
  return std::make_shared<GtkMenuItemHandle>(std::move(id), std::move(text), enabled);
}

Result<std::shared_ptr<Menu>> make_menu(std::vector<std::shared_ptr<MenuItem>> items) {
  using R = Result<std::shared_ptr<Menu>>;
  // All items are checked before anything is built, so a rejected list leaves every item free for
  // another menu.
  for (const auto& item : items) {
    if (!dynamic_cast<GtkMenuItemHandle*>(item.get()))
      return R::err("a menu item was not made by this application");
    // A parent means an earlier menu already holds this widget, and a GTK widget can sit in one
    // container only.
    if (gtk_widget_get_parent(static_cast<GtkMenuItemHandle&>(*item).widget())) {
      return R::err("menu item `" + item->id() + "` already belongs to a menu");
    }
  }
  return R::ok(std::make_shared<GtkMenuHandle>(std::move(items)));
}

Result<std::shared_ptr<TrayIcon>> make_tray_icon(GtkApp& app, TrayIconSettings settings) {
  using R = Result<std::shared_ptr<TrayIcon>>;
  // A null menu is allowed and means the tray has none; only a non-null one must be a
  // GtkMenuHandle.
  if (settings.menu && !dynamic_cast<GtkMenuHandle*>(settings.menu.get())) {
    return R::err("the tray menu was not made by this application");
  }
  auto tray = std::make_shared<StatusTrayIcon>(app, std::move(settings));
  // Both failures in build() come before any signal is connected, so dropping the only shared_ptr
  // here leaves nothing pointing at the tray.
  if (auto failure = tray->build()) return R::err(*failure);
  return R::ok(tray);
}

std::optional<Rect> tray_icon_area(TrayIcon& icon) {
  // An icon of another kind gives nullopt rather than an error.
  auto* status = dynamic_cast<StatusTrayIcon*>(&icon);
  return status ? status->area() : std::nullopt;
}

}  // namespace uvo::runtime::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
