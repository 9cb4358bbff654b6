// The web application's files, compiled into the program Brotli-compressed, and served from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The pair that moves one bucket's keys to free slots.
struct AssetDisplacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

// A constant perfect-hash map: a key's bucket picks a displacement, and the displacement its slot. The
// entries are stored in slot order, so a slot is an entry index.
struct AssetIndex {
    std::uint64_t seed = 0;
    std::span<const AssetDisplacement> displacements;  // one per bucket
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
    // Every entry, in table order.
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

// The generator and the lookup share these three functions, so a table always finds its own keys.

// 64-bit FNV-1a over the key, started from the seed, with a final avalanche.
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

// The three values a key needs: its bucket hash g and the two slot hashes f1, f2.
struct AssetKeyHashes {
    std::uint32_t g = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

constexpr AssetKeyHashes asset_key_hashes(std::string_view key, std::uint64_t seed) {
    const std::uint64_t h = asset_key_hash(key, seed);
    std::uint64_t m = h ^ 0x9e3779b97f4a7c15ull;
    m ^= m >> 31;
    m *= 0xbf58476d1ce4e5b9ull;
    m ^= m >> 29;
    return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(m)};
}

// The slot of a key among `size` entries, given its bucket's displacement (size > 0).
constexpr std::size_t asset_slot(AssetKeyHashes h, AssetDisplacement d, std::size_t size) {
    return static_cast<std::size_t>((std::uint64_t{h.f2} + std::uint64_t{h.f1} * d.d1 + d.d2) % size);
}

}  // namespace framework
