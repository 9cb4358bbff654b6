// The web application's files, compiled into the program Brotli-compressed, and served from memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {

class App;

// One file of the table: its absolute path within the page's origin and its complete Brotli stream.
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> brotli;
};

// A page's extra hash sources for its inline scripts and styles.
struct PageHashes {
    std::string_view page;
    std::span<const std::string_view> sources;
};

// A constant perfect-hash map over the entries: slot = (h(key, seed) + displacement) mod size.
struct AssetIndex {
    std::uint64_t seed = 0;
    std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;  // (d1, d2) per bucket
    std::span<const std::uint32_t> slots;  // slot -> entry index
};

// The three constant parts made at build time: the file map with its index, the sorted script hash
// sources ('sha256-…'), and the per-page hash table.
class AssetTable {
public:
    AssetTable() = default;
    AssetTable(std::span<const AssetEntry> entries, AssetIndex index, std::span<const std::string_view> script_hashes,
               std::span<const PageHashes> page_hashes)
        : entries_(entries), index_(index), script_hashes_(script_hashes), page_hashes_(page_hashes) {}

    // Called once when the event loop is ready; does nothing.
    void setup_assets(App&) const {}
    // The whole uncompressed file, or nothing when the key is unknown or its stream is damaged.
    std::optional<std::vector<std::uint8_t>> get_asset(std::string_view key) const;
    std::span<const AssetEntry> list_assets() const { return entries_; }
    // The script hashes, then the page's own ones (none for a page that is not in the per-page map).
    std::vector<std::string> asset_csp_hashes(std::string_view page) const;

    // The entry index of a key, by the perfect-hash map and an exact comparison.
    std::optional<std::size_t> find(std::string_view key) const;

private:
    std::span<const AssetEntry> entries_;
    AssetIndex index_;
    std::span<const std::string_view> script_hashes_;
    std::span<const PageHashes> page_hashes_;
};

// The hash the generator and the lookup share (64-bit FNV-1a mixed with the seed).
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

}  // namespace framework
