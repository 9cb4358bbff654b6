// What an application is built from: its configuration record, the asset table, the default window icon,
// the package information and the page's permission data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/asset_table.hpp"
#include "framework/permissions.hpp"
#include "support/expected.hpp"

namespace framework {

// One window as the configuration describes it. Every member has the value the framework assumes when
// a configuration leaves the key out, and every member is applied to the window or answered to the page.
struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";    // an asset path of the page's origin
    std::optional<std::string> title;  // absent: the product name
    int width = 800;
    int height = 600;
    std::optional<int> min_width, min_height, max_width, max_height;
    std::optional<int> x, y;
    bool center = false;
    bool decorations = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool visible = true, focus = true, focusable = true;
    bool create = true;
    bool fullscreen = false, maximized = false;
    bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
    bool visible_on_all_workspaces = false;
    bool incognito = false;
    bool javascript_disabled = false;
    std::optional<bool> devtools;
    std::optional<std::string> user_agent;
};

struct SecurityConfig {
    std::string csp;         // one policy text; empty: no policy is sent
    bool modify_csp = true;  // the framework adds the page's hash sources to the policy
    std::vector<std::pair<std::string, std::string>> extra_headers;
};

struct Identity {
    std::string identifier;
    std::string product_name;
    std::string version;
};

// How the program's tray icons are named to the desktop: a StatusNotifier item's id is the prefix and the
// icon's own id; the icon is looked up by this name in the theme installed beside the program.
struct TraySettings {
    std::string indicator_id_prefix;
    std::string icon_name;
};

struct AppConfig {
    Identity identity;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    TraySettings tray;
};

// A semantic version: major.minor.patch[-pre][+build].
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;

    static support::expected<SemVer, std::string> parse(std::string_view text);
    std::string to_string() const;
    bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
    std::string name;
    SemVer version;
};

// Pixels as red-green-blue-alpha bytes, rows top first.
struct RgbaImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

struct AppContext {
    AppConfig config;
    AssetTable assets;
    std::optional<RgbaImage> default_window_icon;
    PackageInfo package_info;
    PagePermissions permissions;
};

}  // namespace framework
