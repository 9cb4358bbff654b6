#include "framework/tray.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "framework/app.hpp"
#include "framework/pixbuf.hpp"
#include "framework/ui_thread.hpp"

// GtkStatusIcon is the XEmbed tray's own item; GTK marks it deprecated, and it is still what such trays show.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// An indicator that keeps the library's fallback icon in sight: with no StatusNotifier watcher the library
// shows its item as an XEmbed status icon, and only that icon can tell whether a tray embedded it.
struct KvIndicator {
    AppIndicator parent;
    GtkStatusIcon* fallback_icon;
};

struct KvIndicatorClass {
    AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(KvIndicator, kv_indicator, APP_INDICATOR_TYPE)

static void kv_indicator_init(KvIndicator* self) { self->fallback_icon = nullptr; }

static GtkStatusIcon* kv_indicator_fallback(AppIndicator* indicator) {
    GtkStatusIcon* icon = APP_INDICATOR_CLASS(kv_indicator_parent_class)->fallback(indicator);
    reinterpret_cast<KvIndicator*>(indicator)->fallback_icon = icon;
    // The same tooltip as an XEmbed icon made by the program itself.
    if (const char* title = app_indicator_get_title(indicator)) gtk_status_icon_set_tooltip_text(icon, title);
    return icon;
}

static void kv_indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    reinterpret_cast<KvIndicator*>(indicator)->fallback_icon = nullptr;
    APP_INDICATOR_CLASS(kv_indicator_parent_class)->unfallback(indicator, icon);
}

static void kv_indicator_class_init(KvIndicatorClass* klass) {
    klass->parent_class.fallback = kv_indicator_fallback;
    klass->parent_class.unfallback = kv_indicator_unfallback;
}

namespace framework {
namespace {

// One built icon with what its callbacks need; lives until the process ends.
struct TrayIcon {
    App app;
    MenuEventHandler handler;
    GtkWidget* menu = nullptr;
    GtkStatusIcon* status_icon = nullptr;
    KvIndicator* indicator = nullptr;
    bool registered = false;  // with a StatusNotifier watcher, by its last answer
    guint registration_retry = 0;
    guint retry_delay_ms = 0;
};

std::map<std::string, std::unique_ptr<TrayIcon>>& registered_icons() {
    static std::map<std::string, std::unique_ptr<TrayIcon>> icons;  // UI thread only
    return icons;
}

// A short synchronous call on the session bus; null when the bus or the peer does not answer, with the
// error in `error` when one is given.
GVariant* session_call(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
                       const GVariantType* reply_type, GError** error = nullptr) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
    if (bus == nullptr) {
        g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args, reply_type,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, error);
    g_object_unref(bus);
    return reply;
}

bool status_notifier_watcher_runs() {
    GVariant* reply =
        session_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                     g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"));
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Whether the watcher is there and knows of a host that shows its items. A watcher that cannot say (too
// slow, or without the property) is trusted to have one: it did register the item.
bool status_notifier_host_registered() {
    GError* error = nullptr;
    GVariant* reply =
        session_call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                     "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
                     G_VARIANT_TYPE("(v)"), &error);
    if (reply == nullptr) {
        // The watcher may have gone a moment before the library heard of it.
        const bool gone = error != nullptr && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
        g_clear_error(&error);
        return !gone;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool registered = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

bool xembed_tray_runs() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

// A watcher may own its name a moment before it answers (Debian's does), and the library, refused once,
// falls back to its XEmbed icon and never asks again: ask again a few times, further apart each time.
gboolean retry_registration(gpointer data) {
    auto* icon = static_cast<TrayIcon*>(data);
    icon->registration_retry = 0;
    if (icon->registered) return G_SOURCE_REMOVE;
    // Setting the icon name makes the library register the item with the watcher once more.
    gchar* name = g_strdup(app_indicator_get_icon(APP_INDICATOR(icon->indicator)));
    g_object_set(icon->indicator, "icon-name", name, nullptr);
    g_free(name);
    if (icon->retry_delay_ms < 8000) {
        icon->retry_delay_ms *= 2;
        icon->registration_retry = g_timeout_add(icon->retry_delay_ms, retry_registration, icon);
    }
    return G_SOURCE_REMOVE;
}

void follow_registration(TrayIcon* icon) {
    g_signal_connect(icon->indicator, "connection-changed",
                     G_CALLBACK(+[](AppIndicator*, gboolean registered, gpointer data) {
                         static_cast<TrayIcon*>(data)->registered = registered;
                     }),
                     icon);
    g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* icon = static_cast<TrayIcon*>(data);
            if (icon->registration_retry != 0) g_source_remove(icon->registration_retry);
            icon->retry_delay_ms = 500;
            icon->registration_retry = g_timeout_add(icon->retry_delay_ms, retry_registration, icon);
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
            auto* icon = static_cast<TrayIcon*>(data);
            icon->registered = false;
            if (icon->registration_retry != 0) g_source_remove(icon->registration_retry);
            icon->registration_retry = 0;
        },
        icon, nullptr);
}

GtkWidget* make_menu(TrayIcon* icon, const std::vector<MenuItemSpec>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(entry, item.enabled);
        g_object_set_data_full(G_OBJECT(entry), "menu-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                             auto* owner = static_cast<TrayIcon*>(data);
                             const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "menu-id"));
                             if (owner->handler) owner->handler(owner->app, MenuEvent{id ? id : ""});
                         }),
                         icon);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    return g_object_ref_sink(menu);
}

void popup_menu(GtkStatusIcon* status_icon, guint button, guint32 time, TrayIcon* icon) {
    gtk_menu_popup(GTK_MENU(icon->menu), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, button, time);
}

// The program's icon theme, installed beside the program (share/icons next to or above its folder).
std::optional<std::string> icon_theme_path() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    for (auto dir = exe.parent_path(); dir.has_parent_path() && dir != dir.root_path(); dir = dir.parent_path()) {
        auto candidate = dir / "share" / "icons";
        if (std::filesystem::exists(candidate / "hicolor", error)) return candidate.string();
    }
    return std::nullopt;
}

}  // namespace

TrayIconBuilder& TrayIconBuilder::menu(std::vector<MenuItemSpec> items) {
    items_ = std::move(items);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
    tooltip_ = std::move(text);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::icon(RgbaImage image) {
    icon_ = std::move(image);
    return *this;
}

support::expected<void, std::string> TrayIconBuilder::build(const App& app) {
    KV_ASSERT_UI_THREAD();
    auto& icons = registered_icons();
    if (icons.contains(id_)) return support::unexpected("a tray icon with the id \"" + id_ + "\" exists already");
    // StatusNotifier first: where a desktop offers both, its own items are the ones it shows best.
    const bool status_notifier = status_notifier_watcher_runs();
    if (!status_notifier && !xembed_tray_runs())
        return support::unexpected(std::string("no notification area is available"));

    auto icon = std::make_unique<TrayIcon>();
    icon->app = app;
    icon->handler = std::move(handler_);
    icon->menu = make_menu(icon.get(), items_);

    if (status_notifier) {
        const TraySettings& names = app.context().config.tray;
        icon->indicator = static_cast<KvIndicator*>(g_object_new(kv_indicator_get_type(), "id",
                                                                 (names.indicator_id_prefix + id_).c_str(), "category",
                                                                 "ApplicationStatus", "icon-name", "", nullptr));
        if (icon->indicator == nullptr) {
            g_object_unref(icon->menu);
            return support::unexpected(std::string("the tray icon could not be made"));
        }
        auto* indicator = APP_INDICATOR(icon->indicator);
        if (icon_) {
            if (auto theme = icon_theme_path()) {
                app_indicator_set_icon_theme_path(indicator, theme->c_str());
                app_indicator_set_icon_full(indicator, names.icon_name.c_str(), tooltip_.c_str());
            }
        }
        app_indicator_set_title(indicator, tooltip_.c_str());
        app_indicator_set_menu(indicator, GTK_MENU(icon->menu));
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        follow_registration(icon.get());
    } else {
        GdkPixbuf* pixbuf = icon_ ? pixbuf_from(*icon_) : nullptr;
        icon->status_icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
        if (pixbuf) g_object_unref(pixbuf);
        gtk_status_icon_set_tooltip_text(icon->status_icon, tooltip_.c_str());
        gtk_status_icon_set_title(icon->status_icon, tooltip_.c_str());
        // The menu opens on a release of either button over the icon.
        g_signal_connect(icon->status_icon, "activate", G_CALLBACK(+[](GtkStatusIcon* self, gpointer data) {
                             popup_menu(self, 1, gtk_get_current_event_time(), static_cast<TrayIcon*>(data));
                         }),
                         icon.get());
        g_signal_connect(icon->status_icon, "popup-menu",
                         G_CALLBACK(+[](GtkStatusIcon* self, guint button, guint time, gpointer data) {
                             popup_menu(self, button, time, static_cast<TrayIcon*>(data));
                         }),
                         icon.get());
        gtk_status_icon_set_visible(icon->status_icon, TRUE);
    }
    icons.emplace(id_, std::move(icon));
    return {};
}

bool tray_icon_shown(const std::string& id) {
    KV_ASSERT_UI_THREAD();
    const auto& icons = registered_icons();
    const auto found = icons.find(id);
    if (found == icons.end()) return false;
    const TrayIcon& icon = *found->second;
    // An XEmbed icon is shown while a tray embeds it; the tray going away (or coming back) changes that.
    if (icon.status_icon != nullptr) return gtk_status_icon_is_embedded(icon.status_icon);
    if (icon.registered) return status_notifier_host_registered();
    GtkStatusIcon* fallback = icon.indicator->fallback_icon;
    return fallback != nullptr && gtk_status_icon_is_embedded(fallback);
}

}  // namespace framework
