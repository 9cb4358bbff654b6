#include "framework/permissions.hpp"

#include <algorithm>

namespace framework {
namespace {

bool entry_counts(const CommandEntry& entry, const CallOrigin& origin) {
    if (entry.context == ExecutionContext::local) {
        if (!origin.local) return false;
    } else if (origin.local || !glob_match(entry.url_pattern, origin.url)) {
        return false;
    }
    const auto matches = [](const std::vector<std::string>& patterns, const std::string& label) {
        return std::ranges::any_of(patterns, [&](const std::string& p) { return glob_match(p, label); });
    };
    return matches(entry.webviews, origin.webview_label) || matches(entry.windows, origin.window_label);
}

bool any_entry_counts(const CommandEntries& entries, const CallOrigin& origin, std::string_view command) {
    auto found = entries.find(command);
    if (found == entries.end()) return false;
    return std::ranges::any_of(found->second, [&](const CommandEntry& e) { return entry_counts(e, origin); });
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtrack point: linear in practice, never exponential.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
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
    const bool denied = any_entry_counts(table.denied, origin, command);
    const bool granted = !denied && any_entry_counts(table.allowed, origin, command);
    if (!command.starts_with(module_command_prefix)) {
        if (granted || (origin.local && !table.has_app_manifest)) return Admission::app_command;
        return Admission::refused;
    }
    if (command == channel_fetch_command) return Admission::channel_data;
    return granted ? Admission::module_command : Admission::refused;
}

}  // namespace framework
