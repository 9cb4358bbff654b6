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

    // UI thread. The icon stays registered under its id until the process ends. Fails when no
    // notification area runs (neither a StatusNotifier watcher on the session bus nor an XEmbed tray on
    // the screen), when the id is taken, or when the menu or icon cannot be made.
    support::expected<void, std::string> build(const App& app);

private:
    std::string id_;
    std::vector<MenuItemSpec> items_;
    std::string tooltip_;
    MenuEventHandler handler_;
    std::optional<RgbaImage> icon_;
};

}  // namespace framework
