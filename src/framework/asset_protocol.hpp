// Serving the page's origin from the asset table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/asset_table.hpp"

namespace framework {

inline constexpr std::string_view asset_scheme = "app";
inline constexpr std::string_view asset_host = "localhost";

// "%xx" sequences become bytes; a '%' that starts no valid sequence stays as it is.
std::string percent_decode(std::string_view text);
// "/" followed by the path's non-empty parts joined with "/"; an empty path means "index.html".
std::string asset_key(std::string_view decoded_path);

struct ResolvedAsset {
    std::string key;
    std::vector<std::uint8_t> bytes;
};

// The key, then key + ".html", then key + "/index.html", then "/index.html"; nothing only when even
// the page cannot be produced.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path);

// By the key's extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view key);

// The policy with the hash sources appended to script-src (created from default-src's sources when the
// policy has no script-src).
std::string policy_with_hashes(std::string_view policy, std::span<const std::string> hashes);

struct AssetServing {
    const AssetTable* table = nullptr;
    std::string policy;  // empty: no policy header
    bool modify_policy = true;
    std::vector<std::pair<std::string, std::string>> extra_headers;
};

// Registers the scheme on the context as secure and CORS-enabled. `serving` must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetServing* serving);

}  // namespace framework
