// Notification-area (tray) icons with a menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/config.hpp"
#include "support/expected.hpp"

namespace framework {

class App;

struct MenuItemSpec {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct MenuEvent {
    std::string id;  // the chosen item's id
};

using MenuEventHandler = std::function<void(const App&, const MenuEvent&)>;

class TrayIconBuilder {
public:
    explicit TrayIconBuilder(std::string id) : id_(std::move(id)) {}

    TrayIconBuilder& menu(std::vector<MenuItemSpec> items);
    TrayIconBuilder& tooltip(std::string text);
    TrayIconBuilder& on_menu_event(MenuEventHandler handler);
    TrayIconBuilder& icon(RgbaImage image);

    // UI thread. The icon stays registered under its id until the process ends. It is a StatusNotifier
    // item when a watcher runs on the session bus, else an XEmbed icon when a tray runs on the screen.
    // Fails when neither runs, when the id is taken, or when the menu or icon cannot be made.
    support::expected<void, std::string> build(const App& app);

private:
    std::string id_;
    std::vector<MenuItemSpec> items_;
    std::string tooltip_;
    MenuEventHandler handler_;
    std::optional<RgbaImage> icon_;
};

// UI thread. Whether the icon registered under `id` is shown right now: embedded in an XEmbed tray, or
// registered with a StatusNotifier watcher that has a host (asked of the watcher, a short call on the
// session bus). A notification area that went away after the icon was built leaves the icon registered
// but not shown, until one comes back.
bool tray_icon_shown(const std::string& id);

}  // namespace framework
