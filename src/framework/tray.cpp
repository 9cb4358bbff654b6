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

namespace framework {
namespace {

// One built icon with what its callbacks need; lives until the process ends.
struct TrayIcon {
    App app;
    MenuEventHandler handler;
    GtkWidget* menu = nullptr;
    GtkStatusIcon* status_icon = nullptr;
    AppIndicator* indicator = nullptr;
};

std::map<std::string, std::unique_ptr<TrayIcon>>& registered_icons() {
    static std::map<std::string, std::unique_ptr<TrayIcon>> icons;  // UI thread only
    return icons;
}

bool status_notifier_watcher_runs() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
        nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

bool xembed_tray_runs() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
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
    const bool xembed = xembed_tray_runs();
    if (!xembed && !status_notifier_watcher_runs())
        return support::unexpected(std::string("no notification area is available"));

    auto icon = std::make_unique<TrayIcon>();
    icon->app = app;
    icon->handler = std::move(handler_);
    icon->menu = make_menu(icon.get(), items_);

    if (xembed) {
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
    } else {
        icon->indicator = app_indicator_new(("kivlomar-" + id_).c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (icon->indicator == nullptr) {
            g_object_unref(icon->menu);
            return support::unexpected(std::string("the tray icon could not be made"));
        }
        if (icon_) {
            if (auto theme = icon_theme_path()) {
                app_indicator_set_icon_theme_path(icon->indicator, theme->c_str());
                app_indicator_set_icon_full(icon->indicator, "kivlomar", tooltip_.c_str());
            }
        }
        app_indicator_set_title(icon->indicator, tooltip_.c_str());
        app_indicator_set_menu(icon->indicator, GTK_MENU(icon->menu));
        app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);
    }
    icons.emplace(id_, std::move(icon));
    return {};
}

}  // namespace framework
