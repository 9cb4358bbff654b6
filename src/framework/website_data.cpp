#include <glib.h>

#include "framework/app_core.hpp"

namespace framework {

// GLib's user folders follow $XDG_DATA_HOME and $XDG_CACHE_HOME, else ~/.local/share and ~/.cache.
WebsiteDirs website_dirs(const std::string& identifier) {
    gchar* data = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    gchar* cache = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    WebsiteDirs dirs{data, cache};
    g_free(data);
    g_free(cache);
    return dirs;
}

}  // namespace framework
