// Admission of calls from pages: against the program's own table, and against small tables that use what
// the program's does not (denials, remote grants, web view patterns, an application manifest).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/asset_protocol.hpp"
#include "framework/permissions.hpp"
#include "main/page_permissions.hpp"

namespace {

using framework::Admission;
using framework::CallOrigin;

// The application's own commands, without the plugin: prefix. Below, each one is admitted as an
// app command from a local page in any window and refused from any remote page, including one at a
// look-alike host.
const std::vector<std::string> desktop_commands = {
    "win_close",           "win_minimize",       "win_is_maximized",       "win_toggle_maximize",
    "win_start_dragging",  "vault_agent_set",    "vault_agent_clear",      "vault_agent_status",
    "vault_lock_on_sleep", "vault_ssh_dir_read", "vault_ssh_config_write", "vault_open_terminal"};

// A page at the asset origin; the window label is used as the web view label too, so web view
// patterns see the same name.
CallOrigin local_page(std::string window) { return {window, window, true, "app://localhost/index.html"}; }

// The local flag is false whatever the address, so only remote grants can admit such a page; the
// default address is a plain http page on the loopback.
CallOrigin remote_page(std::string window, std::string url = "http://127.0.0.1:8123/page.html") {
    return {window, window, false, std::move(url)};
}

// Admission as text, so EXPECT_STREQ prints readable names on a mismatch; "?" covers a value
// outside the four cases.
const char* name_of(Admission admission) {
    switch (admission) {
    case Admission::refused: return "refused";
    case Admission::app_command: return "app_command";
    case Admission::module_command: return "module_command";
    case Admission::channel_data: return "channel_data";
    }
    return "?";
}

struct Case {
    CallOrigin origin;
    std::string command;
    Admission expected;
};

// Uses EXPECT rather than ASSERT, so every case runs and each mismatch is reported with its
// command, the page kind and the window label.
void check(const framework::AccessTable& table, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_STREQ(name_of(framework::admit_call(table, c.origin, c.command)), name_of(c.expected))
            << c.command << " from " << (c.origin.local ? "a local" : "a remote") << " page in window \""
            << c.origin.window_label << "\"";
    }
}

// The program's table grants only the listed module commands, and only to local pages in window
// main. The cases check that near-miss names and labels are refused, and that names without the
// exact plugin: prefix pass on as app commands.
TEST(Admission, TheProgramsTableDecidesByPageWindowAndName) {
    const auto table = kivlomar::page_permissions().table;
    const auto main = local_page("main");
    std::vector<Case> cases = {
        {main, "plugin:window|is_maximized", Admission::module_command},
        {main, "plugin:window|internal_toggle_maximize", Admission::module_command},
        {main, "plugin:app|version", Admission::module_command},
        {main, "plugin:app|name", Admission::module_command},
        {main, "plugin:app|identifier", Admission::module_command},
        {main, "plugin:event|listen", Admission::module_command},
        {main, "plugin:event|unlisten", Admission::module_command},
        {main, "plugin:tray|new", Admission::module_command},
        {main, "plugin:menu|new", Admission::module_command},
        {main, "plugin:image|from_path", Admission::module_command},
        {main, "plugin:window|toggle_maximize", Admission::refused},
        {main, "plugin:window|maximize", Admission::refused},
        {main, "plugin:window|minimize", Admission::refused},
        {main, "plugin:window|close", Admission::refused},
        {main, "plugin:window|start_dragging", Admission::refused},
        {main, "plugin:window|set_title", Admission::refused},
        {main, "plugin:app|exit", Admission::refused},
        {main, "plugin:app|app_hide", Admission::refused},
        {main, "plugin:app|set_app_theme", Admission::refused},
        {main, "plugin:dialog|message", Admission::refused},
        {main, "plugin:dialog|open", Admission::refused},
        {main, "plugin:dialog|save", Admission::refused},
        // Names no module knows are refused, never passed on.
        {main, "plugin:nothing|at_all", Admission::refused},
        {main, "plugin:", Admission::refused},
        {main, "plugin:window|", Admission::refused},
        {main, "plugin:window|is_maximized ", Admission::refused},
        {main, "plugin:window", Admission::refused},
        {main, "PLUGIN:window|is_maximized", Admission::app_command},  // not the prefix: the handler's not-found
        {main, "unknown", Admission::app_command},
        {main, std::string(framework::channel_fetch_command), Admission::channel_data},
        // A label that only looks like "main".
        {local_page("main2"), "plugin:window|is_maximized", Admission::refused},
        {local_page("Main"), "plugin:event|listen", Admission::refused},
        {local_page(""), "plugin:event|listen", Admission::refused},
        {local_page("settings"), "plugin:window|is_maximized", Admission::refused},
        {remote_page("main"), "plugin:window|is_maximized", Admission::refused},
        {remote_page("main"), "plugin:event|listen", Admission::refused},
        {remote_page("main"), "plugin:nothing|at_all", Admission::refused},
        {remote_page("settings", "https://example.com/"), "plugin:event|listen", Admission::refused},
        {remote_page("main"), std::string(framework::channel_fetch_command), Admission::channel_data},
    };
    for (const auto& command : desktop_commands) {
        cases.push_back({main, command, Admission::app_command});
        cases.push_back({local_page("settings"), command, Admission::app_command});
        cases.push_back({remote_page("main"), command, Admission::refused});
        cases.push_back({remote_page("main", "app://localhost.example/index.html"), command, Admission::refused});
    }
    check(table, cases);
}

TEST(Admission, DenialsRemoteGrantsAndWebViewPatterns) {
    using framework::CommandEntry;
    using framework::ExecutionContext;
    framework::AccessTable table;
    // m|a: local pages in any window, and remote pages at any https address. Each CommandEntry
    // reads, in the order used here, context, address pattern, window patterns, web view patterns
    // and scope.
    table.allowed["plugin:m|a"] = {CommandEntry{ExecutionContext::local, "", {"*"}, {}, std::nullopt},
                                   CommandEntry{ExecutionContext::remote, "https://*", {"*"}, {}, std::nullopt}};
    // m|b: remote pages under any subdomain of example.com, in window main only, and no local page
    // at all.
    table.allowed["plugin:m|b"] = {
        CommandEntry{ExecutionContext::remote, "https://*.example.com/*", {"main"}, {}, std::nullopt}};
    // m|c is matched by web view label, not window: a local web view named panel- plus one
    // character, or any web view of a remote page at a.test.
    table.allowed["plugin:m|c"] = {CommandEntry{ExecutionContext::local, "", {}, {"panel-?"}, std::nullopt},
                                   CommandEntry{ExecutionContext::remote, "https://a.test/*", {}, {"*"}, std::nullopt}};
    // m|d starts with m|a's grants, so only the denials below tell the two apart.
    table.allowed["plugin:m|d"] = table.allowed["plugin:m|a"];
    // Denials name no window or web view: the page's kind and address are all that count.
    table.denied["plugin:m|a"] = {CommandEntry{ExecutionContext::local, "", {}, {}, std::nullopt}};
    table.denied["plugin:m|d"] = {CommandEntry{ExecutionContext::remote, "https://bad.test/*", {}, {}, std::nullopt}};

    // Window main, web view panel-1: the label matches panel-?, which the label main of
    // local_page("main") does not, so m|c admits this page and refuses that one.
    const CallOrigin panel{"main", "panel-1", true, "app://localhost/"};
    check(table, {
                     // A local denial takes the grant away from local pages in every window, and from no remote page.
                     {local_page("main"), "plugin:m|a", Admission::refused},
                     {local_page("other"), "plugin:m|a", Admission::refused},
                     {panel, "plugin:m|a", Admission::refused},
                     {remote_page("main", "https://a.test/p"), "plugin:m|a", Admission::module_command},
                     // A remote denial takes it from the pages its pattern accepts, whatever their labels.
                     {remote_page("main", "https://bad.test/p"), "plugin:m|d", Admission::refused},
                     {remote_page("x", "https://bad.test/p"), "plugin:m|d", Admission::refused},
                     {remote_page("main", "https://good.test/p"), "plugin:m|d", Admission::module_command},
                     {local_page("main"), "plugin:m|d", Admission::module_command},
                     {remote_page("main", "https://www.example.com/x"), "plugin:m|b", Admission::module_command},
                     {remote_page("other", "https://www.example.com/x"), "plugin:m|b", Admission::refused},
                     {remote_page("main", "https://example.org/x"), "plugin:m|b", Admission::refused},
                     {local_page("main"), "plugin:m|b", Admission::refused},  // a remote grant is no local one
                     {remote_page("main"), "plugin:m|b", Admission::refused},
                     {panel, "plugin:m|c", Admission::module_command},
                     {local_page("main"), "plugin:m|c", Admission::refused},
                     {remote_page("x", "https://a.test/p"), "plugin:m|c", Admission::module_command},
                 });

    // A denial does not keep a local page from the application's own commands without a manifest.
    table.denied["win_close"] = {CommandEntry{ExecutionContext::local, "", {}, {}, std::nullopt}};
    // A local page in window main, the very context the denial covers, still gets app_command.
    check(table, {{local_page("main"), "win_close", Admission::app_command}});

    // With a manifest for the application's commands, they need a grant like any other.
    table.has_app_manifest = true;
    // Once the flag is set, app_cmd is admitted only from a local page in window main, and
    // other_cmd, which has no entry, is refused.
    table.allowed["app_cmd"] = {CommandEntry{ExecutionContext::local, "", {"main"}, {}, std::nullopt}};
    check(table, {
                     {local_page("main"), "app_cmd", Admission::app_command},
                     {local_page("other"), "app_cmd", Admission::refused},
                     {local_page("main"), "other_cmd", Admission::refused},
                 });
}

// A page is the program's own when its address lies under the asset origin, as the web view reports it.
TEST(Admission, LocalPagesAreThoseUnderTheAssetOrigin) {
    // The origin is built from the framework's constants; the ASSERT pins its text so the cases
    // below keep their meaning.
    const std::string origin = std::string(framework::asset_scheme) + "://" + std::string(framework::asset_host);
    ASSERT_EQ(origin, "app://localhost");
    // As the cases show, a page is local only when its address is the origin followed by a slash.
    // Anything else before or after the host, such as a port, a user part, a suffix or a leading
    // space, makes it remote.
    const struct {
        const char* url;
        bool local;
    } cases[] = {
        {"app://localhost/", true},
        {"app://localhost/index.html", true},
        {"app://localhost/assets/index.js?v=1#top", true},
        {"app://localhost//double", true},
        // The origin alone, with no path: the navigation guard never lets a page stay there.
        {"app://localhost", false},
        {"app://localhost?x=1", false},
        {"app://localhost#top", false},
        {"app://localhost.evil/", false},
        {"app://localhost.evil/index.html", false},
        {"app://localhostx/", false},
        {"app://localhost:8080/", false},
        {"app://user@localhost/", false},
        {"app://evil/localhost/", false},
        {"app:///localhost/", false},
        {"http://localhost/", false},
        {"https://localhost/index.html", false},
        {"file:///index.html", false},
        {"about:blank", false},
        {"data:text/html,app://localhost/", false},
        {"", false},
        // Neither the scheme nor the host changes case on the way from the web view; the assets are
        // served for the lower-case host only.
        {"APP://localhost/", false},
        {"app://LOCALHOST/", false},
        {"App://LocalHost/index.html", false},
        {" app://localhost/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(framework::is_local_page(c.url, origin), c.local) << '"' << c.url << '"';
}

// The cases show a whole-text match: * takes any run of characters, including none, ? takes
// exactly one, and other characters match only themselves.
TEST(Admission, GlobPatterns) {
    struct GlobCase {
        const char* pattern;
        const char* text;
        bool matches;
    };
    for (const auto& c : std::vector<GlobCase>{
             {"main", "main", true},
             {"main", "main2", false},
             {"main", "mai", false},
             {"main", "", false},
             {"*", "", true},
             {"*", "anything", true},
             {"m*n", "main", true},
             {"m*n", "mainx", false},
             {"?ain", "main", true},
             {"?ain", "ain", false},
             {"a*b*c", "aXbYbZc", true},
             {"a*b*c", "aXbYbZ", false},
             {"https://*.example.com/*", "https://a.b.example.com/p", true},
             {"https://*.example.com/*", "https://example.com/p", false},
         }) {
        // The message shows the pattern and the text, so a failing case can be found among the
        // list.
        EXPECT_EQ(framework::glob_match(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
    }
}

}  // namespace
