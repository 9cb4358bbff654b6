/*
 * Builds the application's fixed AppContext from compile-time values: one main window, the content
 * security policy, tray names, identity, the package version, the page's permission rules, the
 * embedded assets and the window icon. build_app_context gathers all of these in one call.
 * package_info ends the process through fail_fast when the built-in version string does not parse
 * as SemVer.
 */
#include "main/app_config.hpp"
#include "main/page_permissions.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "main/embedded_assets.hpp"
#include "support/fail_fast.hpp"

namespace kivlomar {
namespace {

// Every value of the configuration lives here.
constexpr const char* identifier = "app.vornalde.desktop";
constexpr const char* product_name = "Kivlomar";
constexpr const char* version = KV_VERSION;  // the project version in CMake; the page gets the same

// Pictures from other hosts must be fetched (connect-src) and shown from blob: or data: addresses; only
// the map tiles load by address. default-src does not cover form-action: without it a form could post
// the page's data to any host.
constexpr const char* content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https://*.amap.com https://*.autonavi.com; "
    "connect-src 'self' http: https: ws: wss:; font-src 'self' data:; form-action 'self'";

// The window is centred, undecorated and created at start-up. Its minimum keeps it at least
// 380x480 logical pixels.
framework::WindowConfig main_window() {
    framework::WindowConfig window;
    window.label = "main";
    window.url = "index.html";
    window.title = "Kivlomar";
    window.width = 1180;
    window.height = 780;
    window.min_width = 380;
    window.min_height = 480;
    window.center = true;
    window.decorations = false;
    window.resizable = window.maximizable = window.minimizable = window.closable = true;
    window.visible = window.focus = window.focusable = true;
    window.create = true;
    window.incognito = false;
    return window;
}

framework::AppConfig app_config() {
    framework::AppConfig config;
    // The same version string is parsed again in package_info.
    config.identity = {identifier, product_name, version};
    config.windows = {main_window()};
    config.security.csp = content_security_policy;
    config.security.modify_csp = true;
    config.tray = {"kivlomar-", "kivlomar"};
    return config;
}

framework::PackageInfo package_info() {
    auto parsed = framework::SemVer::parse(version);
    // fail_fast does not return, so the dereference below always has a value.
    if (!parsed) support::fail_fast("the built-in version does not parse: " + parsed.error());
    framework::PackageInfo info;
    info.name = product_name;
    info.version = *parsed;
    return info;
}

}  // namespace

// Only 8-bit-per-sample RGB images are turned into pixels; any other PNG, or bytes the loader
// rejects, give nothing. An alpha channel is added when missing (no colour is keyed to
// transparent), so a 32x32 icon becomes 4096 bytes.
std::optional<framework::RgbaImage> decode_window_icon(std::span<const std::uint8_t> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return std::nullopt;
    // Both the write and the close must succeed, because close reports truncated data.
    const bool read = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<framework::RgbaImage> image;
    if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
        gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
        // add_alpha returns a new four-channel pixbuf that this code owns and unrefs after
        // copying.
        GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
        const int width = gdk_pixbuf_get_width(rgba);
        const int height = gdk_pixbuf_get_height(rgba);
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
        framework::RgbaImage out;
        out.width = static_cast<std::uint32_t>(width);
        out.height = static_cast<std::uint32_t>(height);
        out.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
        for (int row = 0; row < height; ++row) {
            // The row stride can exceed width times 4, so only width times 4 bytes of each row are
            // copied and the padding is dropped.
            const guint8* line = pixels + static_cast<std::size_t>(row) * stride;
            out.rgba.insert(out.rgba.end(), line, line + static_cast<std::size_t>(width) * 4);
        }
        g_object_unref(rgba);
        image = std::move(out);
    }
    // The loader owns the decoded pixbuf, so this single unref releases it as well.
    g_object_unref(loader);
    return image;
}

framework::AppContext build_app_context(framework::AssetTable assets) {
    framework::AppContext context;
    context.config = app_config();
    context.assets = std::move(assets);
    context.default_window_icon = decode_window_icon(embedded_window_icon_png());
    context.package_info = package_info();
    context.permissions = page_permissions();
    return context;
}

}  // namespace kivlomar
