/*
 * Serves the page's own origin from the asset table through a custom URI scheme of the web engine.
 * register_asset_scheme installs serve as the handler. serve checks the host, maps the path to an
 * asset with resolve_asset, chooses a content type from the key's extension, adds a
 * content-security policy for HTML pages (with the page's script hashes when asked) and the
 * configured extra headers, and answers with the bytes. Paths go through percent_decode, then
 * asset_key, then a fixed list of fallback keys. Every request reads the AssetServing given at
 * registration.
 */
#include "framework/asset_protocol.hpp"

#include <libsoup/soup.h>

#include "framework/ui_thread.hpp"

namespace framework {
namespace {

// -1 marks a character that is not a hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Splits on ';', trims spaces (spaces only) at both ends and drops empty parts: "a ;; b c ;" gives
// "a" and "b c".
std::vector<std::string_view> split_directives(std::string_view policy) {
    std::vector<std::string_view> out;
    while (!policy.empty()) {
        const auto semi = policy.find(';');
        std::string_view part = policy.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (!part.empty()) out.push_back(part);
        if (semi == std::string_view::npos) break;
        policy.remove_prefix(semi + 1);
    }
    return out;
}

// The name is the text before the first space, or the whole directive when there is none.
std::string_view directive_name(std::string_view directive) { return directive.substr(0, directive.find(' ')); }

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    KV_ASSERT_UI_THREAD();
    const auto* serving = static_cast<const AssetServing*>(data);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    // The host must equal asset_host exactly; a URI that does not parse or has no host is answered
    // not found.
    const bool own_host = uri != nullptr && g_uri_get_host(uri) != nullptr && asset_host == g_uri_get_host(uri);
    // The path stays percent-encoded because of G_URI_FLAGS_ENCODED; resolve_asset decodes it.
    const std::string path = uri != nullptr ? g_uri_get_path(uri) : "";
    if (uri != nullptr) g_uri_unref(uri);
    if (!own_host) return finish_not_found(request);

    auto asset = resolve_asset(*serving->table, path);
    if (!asset) return finish_not_found(request);

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Once headers are set the engine takes the content type from them alone.
    soup_message_headers_append(headers, "Content-Type", std::string(content_type_for(asset->key)).c_str());
    // A policy header goes only on keys ending in ".html", and only when a policy is configured.
    if (ends_with(asset->key, ".html") && !serving->policy.empty()) {
        std::string policy = serving->policy;
        if (serving->modify_policy) {
            const auto hashes = serving->table->asset_csp_hashes(asset->key);
            policy = policy_with_hashes(policy, hashes);
        }
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    for (const auto& [name, value] : serving->extra_headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());

    // The bytes move to the heap and the GBytes free function deletes the vector when its last
    // reference goes, so the response may outlive this call.
    auto* owned = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Only local references are released; the request and response keep their own.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the '%': "a%2Fb" becomes "a/b", while "%zz" and a trailing
        // "%4" stay as they are.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Runs after decoding, so an encoded "%2F" separates parts like a plain slash. Empty parts are
// dropped: "//a///b/" gives "/a/b", and "/" or "" gives "/index.html".
std::string asset_key(std::string_view decoded_path) {
    std::string key;
    std::string_view rest = decoded_path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (!part.empty()) {
            key += '/';
            key += part;
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return key.empty() ? std::string("/index.html") : key;
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path) {
    const std::string key = asset_key(percent_decode(request_path));
    // Example: "/docs" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html", so an
    // unknown path gets the main page. The candidate is a copy so it can be moved into the result.
    for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto bytes = table.get_asset(candidate)) return ResolvedAsset{std::move(candidate), std::move(*bytes)};
    }
    return std::nullopt;
}

std::string_view content_type_for(std::string_view key) {
    struct Type {
        std::string_view extension, type;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    };
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension and gets
    // the default.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    const std::string_view extension = key.substr(dot);
    // Matching is case-sensitive, so ".PNG" also falls back to "application/octet-stream".
    for (const auto& t : types)
        if (t.extension == extension) return t.type;
    return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, std::span<const std::string> hashes) {
    auto directives = split_directives(policy);
    std::string appended;
    for (const auto& hash : hashes) appended += " " + hash;

    std::string out;
    bool found = false;
    std::string_view default_sources;
    for (auto d : directives)
        if (directive_name(d) == "default-src") default_sources = d.substr(std::string_view("default-src").size());
    for (auto d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
        // The hashes are appended to every script-src directive there is.
        if (directive_name(d) == "script-src") {
            out += appended;
            found = true;
        }
    }
    // Example: "default-src 'self'; img-src *" with hash H gives "default-src 'self'; img-src *;
    // script-src 'self' H". With no hashes and no script-src the directives come back unchanged,
    // rejoined with "; ".
    if (!found && !hashes.empty()) {
        if (!out.empty()) out += "; ";
        out += "script-src";
        out += default_sources;
        out += appended;
    }
    return out;
}

void register_asset_scheme(WebKitWebContext* context, const AssetServing* serving) {
    const std::string scheme(asset_scheme);
    // No destroy function is passed, so the context never frees serving.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, const_cast<AssetServing*>(serving), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure lets pages of this origin count as a secure context; CORS-enabled lets requests to it
    // use cross-origin rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace framework
