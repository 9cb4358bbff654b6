// The page's permission data: the modules' permission manifests, and the access table resolved from them
// and the capabilities when the configuration is generated. Only the table is consulted on a call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework {

// Module commands are called as "plugin:<module>|<command>".
inline constexpr std::string_view module_command_prefix = "plugin:";
// The framework's own command for fetching a channel's data: admitted for every page without a grant.
inline constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;  // command names of the manifest's module
    std::vector<std::string> deny;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;  // in order; a name with ":" refers to another manifest
};

struct PermissionManifest {
    std::string identifier;  // "core:window", referred to as "<identifier>:default" from outside
    std::string module;      // the short name in command names; empty for a manifest of sets only
    PermissionSet default_set;
    std::vector<Permission> permissions;  // in identifier order
};

enum class ExecutionContext { local, remote };

// One grant (or denial) of a command.
struct CommandEntry {
    ExecutionContext context = ExecutionContext::local;
    std::string url_pattern;             // remote only: a glob over the page's whole address
    std::vector<std::string> windows;    // glob patterns over window labels (grants only; denials ignore them)
    std::vector<std::string> webviews;   // glob patterns over web view labels (grants only)
    std::optional<std::uint64_t> scope;  // a key of AccessTable::command_scopes
};

using CommandEntries = std::map<std::string, std::vector<CommandEntry>, std::less<>>;

struct AccessTable {
    CommandEntries allowed;  // keyed by the full command name
    CommandEntries denied;
    std::map<std::uint64_t, nlohmann::json> command_scopes;
    std::map<std::string, std::vector<nlohmann::json>, std::less<>> global_scopes;  // by module
    // With no manifest for the application's own commands, a local page reaches them without a grant.
    bool has_app_manifest = false;
};

struct PagePermissions {
    std::vector<PermissionManifest> manifests;  // in identifier order
    AccessTable table;
};

// Who calls.
struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    bool local = false;  // the page's address lies under the program's own asset origin
    std::string url;
};

enum class Admission {
    refused,
    app_command,     // to the application's command handler
    module_command,  // to the module the name names
    channel_data,    // the framework's channel fetch
};

// The decision for one call from a page; nothing but the table is consulted.
Admission admit_call(const AccessTable& table, const CallOrigin& origin, std::string_view command);

// Whether a page at `page_url` is one of the program's own: its address lies under the asset origin
// ("scheme://host", as the pages are served) followed by "/". Addresses compare byte for byte, as the web
// view reports them. The navigation guard keeps the top page where this holds.
bool is_local_page(std::string_view page_url, std::string_view asset_origin);

// "*" matches any run of characters, "?" any one byte; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace framework
