// The permission data the program is built with: the manifests and the access table resolved from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "main/page_permissions.hpp"

namespace {

using Commands = std::vector<std::string>;

// Built once, on the first call, by kivlomar::page_permissions(); every test then reads the same
// const object, so all tests see one set of manifests and one access table.
const framework::PagePermissions& data() {
    static const framework::PagePermissions permissions = kivlomar::page_permissions();
    return permissions;
}

// Linear search on the module field, returning the first match or nullptr. The core manifest's
// module is empty, so only "" finds it. The default-set check below dereferences the result, so
// every key of granted must name a module that has a manifest.
const framework::PermissionManifest* manifest_of_module(const std::string& module) {
    for (const auto& manifest : data().manifests)
        if (manifest.module == module) return &manifest;
    return nullptr;
}

// Turns a command into its permission identifier: underscores become hyphens and the kind is put
// in front, so ("allow", "remove_at") gives "allow-remove-at".
std::string permission_name(std::string kind, const std::string& command) {
    std::string name = command;
    std::ranges::replace(name, '_', '-');
    return kind + "-" + name;
}

// Granted commands per module, in the order of the module's default set.
const std::map<std::string, Commands> granted = {
    {"app",
     {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window", {"get_all_windows",    "scale_factor",
                "inner_position",     "outer_position",
                "inner_size",         "outer_size",
                "is_fullscreen",      "is_minimized",
                "is_maximized",       "is_focused",
                "is_decorated",       "is_resizable",
                "is_maximizable",     "is_minimizable",
                "is_closable",        "is_visible",
                "is_enabled",         "title",
                "current_monitor",    "primary_monitor",
                "monitor_from_point", "available_monitors",
                "cursor_position",    "theme",
                "is_always_on_top",   "activity_name",
                "scene_identifier",   "internal_toggle_maximize"}},
};

// Commands each module's manifest knows but its default set does not grant. Together with granted
// they cover every command: app 8 + 8 = 16, webview 4 + 14 = 18, window 28 + 51 = 79, dialog 0 + 3
// = 3. The refused total, 8 + 14 + 51 + 3 = 76, is checked below.
const std::map<std::string, Commands> refused = {
    {"app",
     {"app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers", "remove_data_store",
      "set_app_theme", "set_dock_visibility"}},
    {"webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
      "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
      "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
    {"window",
     {"center",
      "close",
      "create",
      "destroy",
      "hide",
      "maximize",
      "minimize",
      "request_user_attention",
      "set_always_on_bottom",
      "set_always_on_top",
      "set_background_color",
      "set_badge_count",
      "set_badge_label",
      "set_closable",
      "set_content_protected",
      "set_cursor_grab",
      "set_cursor_icon",
      "set_cursor_position",
      "set_cursor_visible",
      "set_decorations",
      "set_effects",
      "set_enabled",
      "set_focus",
      "set_focusable",
      "set_fullscreen",
      "set_fullscreen_on_monitor",
      "set_icon",
      "set_ignore_cursor_events",
      "set_max_size",
      "set_maximizable",
      "set_min_size",
      "set_minimizable",
      "set_overlay_icon",
      "set_position",
      "set_progress_bar",
      "set_resizable",
      "set_shadow",
      "set_simple_fullscreen",
      "set_size",
      "set_size_constraints",
      "set_skip_taskbar",
      "set_theme",
      "set_title",
      "set_title_bar_style",
      "set_visible_on_all_workspaces",
      "show",
      "start_dragging",
      "start_resize_dragging",
      "toggle_maximize",
      "unmaximize",
      "unminimize"}},
    {"dialog", {"message", "open", "save"}},
};

// The manifests must come in this order, because expected is compared by position and the core and
// dialog checks read manifests[0] and manifests.back().
TEST(PermissionManifests, ElevenManifestsWithTheirPermissionsAndDefaultSets) {
    // commands counts the distinct command names across a manifest's permissions, permissions
    // counts its permission entries, and default_set is the size of its default set.
    struct Expected {
        std::string identifier, module;
        std::size_t commands, permissions, default_set;
    };
    // Each module command has an allow- and a deny- entry, so permissions is twice commands.
    // Dialog has 10 = 2 × 3 plus four ask and confirm entries that all name message. Core has no
    // permissions of its own, only a default set of 9.
    const std::vector<Expected> expected = {
        {"core", "", 0, 0, 9},
        {"core:app", "app", 16, 32, 8},
        {"core:event", "event", 4, 8, 4},
        {"core:image", "image", 5, 10, 5},
        {"core:menu", "menu", 22, 44, 22},
        {"core:path", "path", 8, 16, 8},
        {"core:resources", "resources", 1, 2, 1},
        {"core:tray", "tray", 12, 24, 12},
        {"core:webview", "webview", 18, 36, 4},
        {"core:window", "window", 79, 158, 28},
        {"dialog", "dialog", 3, 10, 3},
    };
    const auto& manifests = data().manifests;
    // ASSERT ends the test on a count mismatch, which keeps manifests[i] in range in the loop.
    ASSERT_EQ(manifests.size(), expected.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& m = manifests[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.identifier);
        EXPECT_EQ(m.identifier, e.identifier);
        EXPECT_EQ(m.module, e.module);
        EXPECT_EQ(m.default_set.identifier, "default");
        EXPECT_EQ(m.default_set.description, "");
        EXPECT_EQ(m.default_set.permissions.size(), e.default_set);
        EXPECT_EQ(m.permissions.size(), e.permissions);
        EXPECT_TRUE(std::ranges::is_sorted(m.permissions, {}, &framework::Permission::identifier));
        std::set<std::string> commands;
        for (const auto& p : m.permissions) {
            // Each permission allows or denies exactly one command.
            EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << p.identifier;
            // The set drops repeats, so dialog's ask and confirm entries fold into message and its
            // command count stays 3.
            commands.insert(p.allow.empty() ? p.deny.front() : p.allow.front());
        }
        EXPECT_EQ(commands.size(), e.commands);
        // A module command has its "allow-" and "deny-" pair, named after it.
        for (const auto& command : commands) {
            for (const char* kind : {"allow", "deny"}) {
                const std::string name = permission_name(kind, command);
                auto found = std::ranges::find(m.permissions, name, &framework::Permission::identifier);
                // ASSERT leaves the test before found is dereferenced when it is end().
                ASSERT_NE(found, m.permissions.end()) << name;
                EXPECT_EQ(std::string(kind) == "allow" ? found->allow : found->deny, Commands{command});
            }
        }
        total += m.permissions.size();
    }
    // The permissions column summed: 32 + 8 + 10 + 44 + 16 + 2 + 24 + 36 + 158 + 10 = 340.
    EXPECT_EQ(total, 340u);

    // The core default set names one module default set per core module, nine in all and in this
    // order; the dialog manifest's set is not among them.
    EXPECT_EQ(manifests[0].default_set.permissions,
              (Commands{"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                        "core:tray:default"}));
    // Dialog is last in the expected order above; its default set grants its three commands in the
    // order message, save, open.
    const auto& dialog = manifests.back();
    EXPECT_EQ(dialog.default_set.permissions, (Commands{"allow-message", "allow-save", "allow-open"}));
    // These four are the entries beyond the allow/deny pairs; each allows or denies message rather
    // than a command of its own name.
    for (const char* ask : {"allow-ask", "allow-confirm", "deny-ask", "deny-confirm"}) {
        auto found = std::ranges::find(dialog.permissions, std::string(ask), &framework::Permission::identifier);
        ASSERT_NE(found, dialog.permissions.end()) << ask;
        EXPECT_EQ(std::string(ask).starts_with("allow") ? found->allow : found->deny, Commands{"message"});
    }
    // The module default sets grant the commands listed for them, in that order.
    for (const auto& [module, commands] : granted) {
        Commands names;
        for (const auto& c : commands) names.push_back(permission_name("allow", c));
        // Compared as ordered lists, so reordering a module's default set fails here even when the
        // same commands are granted.
        EXPECT_EQ(manifest_of_module(module)->default_set.permissions, names) << module;
    }
}

// 92 is the granted lists summed: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28. Each resolved command has
// a single entry: local pages in the window labelled main, with no web view pattern and no scope.
TEST(AccessTable, NinetyTwoLocalGrantsForWindowMainAndNothingElse) {
    const auto& table = data().table;
    EXPECT_EQ(table.allowed.size(), 92u);
    for (const auto& [command, entries] : table.allowed) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(command.starts_with("plugin:"));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].context, framework::ExecutionContext::local);
        EXPECT_EQ(entries[0].windows, Commands{"main"});
        EXPECT_TRUE(entries[0].webviews.empty());
        EXPECT_FALSE(entries[0].scope.has_value());
    }
    // Nothing in the manifests resolves to a denial or to a command or global scope.
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.command_scopes.empty());
    EXPECT_TRUE(table.global_scopes.empty());
    // Without an application manifest, names outside the plugin: prefix are admitted as the
    // application's own commands without a table entry, as the admission tests show.
    EXPECT_FALSE(table.has_app_manifest);
}

TEST(AccessTable, GrantsExactlyEachModulesDefaultCommandsAndNoneOfTheOthers) {
    const auto& table = data().table;
    std::set<std::string> expected;
    for (const auto& [module, commands] : granted)
        for (const auto& c : commands) expected.insert("plugin:" + module + "|" + c);
    // Keys of allowed have the form plugin:<module>|<command>, for example
    // plugin:window|is_maximized.
    std::set<std::string> keys;
    for (const auto& [command, entries] : table.allowed) keys.insert(command);
    // Equal sets: no granted command is missing and none beyond the granted lists appears.
    EXPECT_EQ(keys, expected);

    // Every command the manifests know is either granted or one of the 76 refused.
    std::set<std::string> known, refused_names;
    // Only allow lists are read. Every command has its allow- entry, so this collects each known
    // command; dialog's ask and confirm entries add message again, which the set ignores.
    for (const auto& m : data().manifests)
        for (const auto& p : m.permissions)
            for (const auto& c : p.allow) known.insert("plugin:" + m.module + "|" + c);
    for (const auto& [module, commands] : refused)
        for (const auto& c : commands) refused_names.insert("plugin:" + module + "|" + c);
    EXPECT_EQ(refused_names.size(), 76u);
    std::set<std::string> not_granted;
    // set_difference needs sorted input, which iterating a std::set gives; not_granted is what the
    // manifests know minus what the table allows.
    std::ranges::set_difference(known, keys, std::inserter(not_granted, not_granted.end()));
    // Equality checks both directions: every known command left ungranted is listed as refused,
    // and nothing listed as refused is granted or unknown.
    EXPECT_EQ(not_granted, refused_names);
}

}  // namespace
