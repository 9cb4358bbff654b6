/*
 * Implements the path module's commands. Most are string operations on slash-separated paths:
 * normalize, join, dirname, basename, extname, is_absolute and resolve. resolve_directory looks up
 * well-known user folders by name. handle reads arguments with take_arg, which has already
 * rejected the request when decoding fails, so each branch just returns true and resolves only
 * when its arguments are there. join, resolve and resolve_directory glue parts with join_parts and
 * then collapse them with normalize_path.
 */
#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/core_modules.hpp"
#include "framework/module_support.hpp"

namespace framework {
namespace {

// One slash is always kept, so "/" stays "/" while "a/b//" becomes "a/b".
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

std::string join_parts(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        // Empty parts add nothing, and a slash is added only when out does not already end in one.
        // ["a/", "b"] gives "a/b", and ["/", "x"] gives "/x".
        if (part.empty()) continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    }
    return out;
}

// GLib can return null for a folder it does not know. That becomes the empty string, which
// resolve_directory reports as not known on this system.
std::string owned(const gchar* text) { return text == nullptr ? std::string() : std::string(text); }

std::string user_special(GUserDirectory which) { return owned(g_get_user_special_dir(which)); }

// The folders the page may ask for, by name; empty when the system does not know the folder.
std::optional<std::string> base_directory(std::string_view kind, const std::string& identifier) {
    // The application identifier is appended as one more folder. appLog adds "logs" below the
    // application's data folder.
    const auto app_folder = [&](const gchar* base) { return owned(base) + "/" + identifier; };
    if (kind == "home") return owned(g_get_home_dir());
    if (kind == "config") return owned(g_get_user_config_dir());
    if (kind == "data" || kind == "localData") return owned(g_get_user_data_dir());
    if (kind == "cache") return owned(g_get_user_cache_dir());
    if (kind == "runtime") return owned(g_get_user_runtime_dir());
    if (kind == "temp") return owned(g_get_tmp_dir());
    if (kind == "desktop") return user_special(G_USER_DIRECTORY_DESKTOP);
    if (kind == "document") return user_special(G_USER_DIRECTORY_DOCUMENTS);
    if (kind == "download") return user_special(G_USER_DIRECTORY_DOWNLOAD);
    if (kind == "audio") return user_special(G_USER_DIRECTORY_MUSIC);
    if (kind == "picture") return user_special(G_USER_DIRECTORY_PICTURES);
    if (kind == "video") return user_special(G_USER_DIRECTORY_VIDEOS);
    if (kind == "public") return user_special(G_USER_DIRECTORY_PUBLIC_SHARE);
    if (kind == "template") return user_special(G_USER_DIRECTORY_TEMPLATES);
    if (kind == "appConfig") return app_folder(g_get_user_config_dir());
    if (kind == "appData" || kind == "appLocalData") return app_folder(g_get_user_data_dir());
    if (kind == "appCache") return app_folder(g_get_user_cache_dir());
    if (kind == "appLog") return app_folder(g_get_user_data_dir()) + "/logs";
    // nullopt means the name is not one of the kinds above. handle reports this apart from an
    // empty, known-but-unset folder.
    return std::nullopt;
}

}  // namespace

// Splits on "/" and walks the parts. Empty parts and "." vanish, and ".." removes the previous
// part. A ".." with nothing to remove is kept in a relative path but dropped at the root. For
// example, "a/../../b" gives "../b", "/../x" gives "/x", and "" or "a/.." gives ".".
std::string normalize_path(std::string_view path) {
    const bool absolute = path.starts_with('/');
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    // An input made only of slashes, such as "///", leaves no parts and gives "/".
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

// Trailing slashes are trimmed both before and after the cut. "a/b//" gives "a", "a//b" gives "a",
// "/a" and "/" give "/", and "b" gives ".".
std::string dirname_of(std::string_view path) {
    path = without_trailing_slashes(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    const std::string_view parent = without_trailing_slashes(path.substr(0, slash));
    return parent.empty() ? "/" : std::string(parent);
}

// The extension is removed only when it is a proper suffix. basename("x.txt", ".txt") is "x", but
// ".txt" with ".txt" stays ".txt". The root gives an empty name.
std::string basename_of(std::string_view path, std::string_view extension) {
    path = without_trailing_slashes(path);
    if (path == "/") return "";
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!extension.empty() && name.size() > extension.size() && name.ends_with(extension))
        name.remove_suffix(extension.size());
    return std::string(name);
}

// From the last "." of the last part, unless that dot begins the part (".profile" has none; ".." neither).
std::string extname_of(std::string_view path) {
    const std::string name = basename_of(path);
    // The name ".." has its last dot at position 1, not 0, so it needs its own case to give no
    // extension.
    if (name == "..") return "";
    const auto dot = name.rfind('.');
    // "archive.tar.gz" gives ".gz", and "name." gives ".".
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot);
}

bool PathModule::handle(CommandRequest& request) {
    const std::string_view command = module_command(request);
    auto& responder = request.responder();
    // with_path runs answer only when the path decoded. It returns true either way, because
    // take_arg has already rejected a failed request.
    const auto with_path = [&](auto answer) {
        auto path = take_arg<std::string>(request, "path");
        if (path) responder.resolve(answer(*path));
        return true;
    };

    if (command == "normalize") return with_path([](const std::string& p) { return normalize_path(p); });
    if (command == "dirname") return with_path([](const std::string& p) { return dirname_of(p); });
    if (command == "extname") return with_path([](const std::string& p) { return extname_of(p); });
    // Only a leading slash is checked; nothing is resolved against the current folder.
    if (command == "is_absolute") return with_path([](const std::string& p) { return p.starts_with('/'); });
    if (command == "basename") {
        auto path = take_arg<std::string>(request, "path");
        if (!path) return true;
        // ext is read only after path succeeded, so a request gets at most one rejection.
        auto extension = take_arg<std::optional<std::string>>(request, "ext");
        if (extension) responder.resolve(basename_of(*path, extension->value_or("")));
        return true;
    }
    if (command == "join") {
        auto paths = take_arg<std::vector<std::string>>(request, "paths");
        // An absolute part in the middle does not restart the path: ["a", "/b"] joins to "a//b"
        // and normalises to "a/b".
        if (paths) responder.resolve(normalize_path(join_parts(*paths)));
        return true;
    }
    if (command == "resolve") {
        // From the last absolute path on; the current folder goes in front of a relative result.
        auto paths = take_arg<std::vector<std::string>>(request, "paths");
        if (!paths) return true;
        std::vector<std::string> used;
        // Walks backwards, putting each part in front, until an absolute part is reached. ["/x",
        // "y", "/z", "w"] keeps "/z" and "w" and gives "/z/w".
        for (auto it = paths->rbegin(); it != paths->rend(); ++it) {
            used.insert(used.begin(), *it);
            if (it->starts_with('/')) break;
        }
        // With no absolute part, or an empty list, the current folder goes in front, so ["a"] run
        // from "/home/u" gives "/home/u/a". The GLib string is copied into the vector before
        // g_free.
        if (used.empty() || !used.front().starts_with('/')) {
            gchar* current = g_get_current_dir();
            used.insert(used.begin(), current);
            g_free(current);
        }
        responder.resolve(normalize_path(join_parts(used)));
        return true;
    }
    if (command == "resolve_directory") {
        auto kind = take_arg<std::string>(request, "directory");
        if (!kind) return true;
        auto below = take_arg<std::optional<std::string>>(request, "path");
        if (!below) return true;
        auto base = base_directory(*kind, request.app().context().config.identity.identifier);
        if (!base) {
            responder.reject_text("unknown directory " + quoted_text(*kind));
            return true;
        }
        if (base->empty()) {
            responder.reject_text("the directory " + quoted_text(*kind) + " is not known on this system");
            return true;
        }
        // A missing path adds an empty part, which join_parts skips, so the base folder itself is
        // returned. An absolute path is appended below the base rather than replacing it: "/etc"
        // under "/home" gives "/home/etc".
        responder.resolve(normalize_path(join_parts({*base, below->value_or("")})));
        return true;
    }
    return false;
}

}  // namespace framework
