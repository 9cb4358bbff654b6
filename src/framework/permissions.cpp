/*
 * Decides whether a page may call a command, using an access table of denied and allowed entries
 * keyed by command name. admit_call first looks for a denial whose context fits the page. It then
 * looks for a grant whose context and window or web view label also fit. glob_match compares URL
 * patterns and labels with "*" and "?". Module commands need a grant, apart from
 * channel_fetch_command. App commands are also admitted for local pages when the table has no app
 * manifest.
 */
#include "framework/permissions.hpp"

#include <algorithm>

namespace framework {
namespace {

bool context_matches(const CommandEntry& entry, const CallOrigin& origin) {
    if (entry.context == ExecutionContext::local) return origin.local;
    // A remote entry never matches a local page, and its URL pattern is checked only against
    // remote pages.
    return !origin.local && glob_match(entry.url_pattern, origin.url);
}

bool labels_match(const CommandEntry& entry, const CallOrigin& origin) {
    const auto matches = [](const std::vector<std::string>& patterns, const std::string& label) {
        return std::ranges::any_of(patterns, [&](const std::string& p) { return glob_match(p, label); });
    };
    // One matching label is enough, whether from the web view patterns or the window patterns.
    return matches(entry.webviews, origin.webview_label) || matches(entry.windows, origin.window_label);
}

template <class Counts>
bool any_entry(const CommandEntries& entries, std::string_view command, Counts counts) {
    auto found = entries.find(command);
    return found != entries.end() && std::ranges::any_of(found->second, counts);
}

}  // namespace

bool is_local_page(std::string_view page_url, std::string_view asset_origin) {
    return page_url.size() > asset_origin.size() && page_url.starts_with(asset_origin) &&
           page_url[asset_origin.size()] == '/';
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtrack point: linear in practice, never exponential.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the star and the text position. On a later mismatch, the star takes one
            // more character and matching resumes after it. "a*c" against "abbc" backtracks twice
            // before it matches.
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

Admission admit_call(const AccessTable& table, const CallOrigin& origin, std::string_view command) {
    // A denial needs only the page's kind and address; the labels decide grants alone.
    const bool denied =
        any_entry(table.denied, command, [&](const CommandEntry& e) { return context_matches(e, origin); });
    const bool granted = !denied && any_entry(table.allowed, command, [&](const CommandEntry& e) {
        return context_matches(e, origin) && labels_match(e, origin);
    });
    if (!command.starts_with(module_command_prefix)) {
        if (granted || (origin.local && !table.has_app_manifest)) return Admission::app_command;
        return Admission::refused;
    }
    // channel_fetch_command is admitted whatever the table's grants or denials say, once it
    // carries the module prefix.
    if (command == channel_fetch_command) return Admission::channel_data;
    return granted ? Admission::module_command : Admission::refused;
}

}  // namespace framework
