/*
 * Builds a minimal perfect hash by hash-and-displace. build_perfect_hash checks the keys, then
 * tries seeds from attempt_seed until try_seed places every key. try_seed buckets the keys by
 * their g hash and finds, for each bucket, a displacement pair that sends all its keys to free
 * slots. The result holds the seed, one displacement per bucket and a slot-to-key-index order.
 */
#include "asset_gen/perfect_hash.hpp"

#include <algorithm>
#include <numeric>
#include <optional>

namespace asset_gen {

namespace {

// Keys per bucket on average; small buckets keep the search for displacements short.
constexpr std::size_t keys_per_bucket = 5;
// After this many failed seeds the build gives up with an error.
constexpr int max_attempts = 64;

std::uint64_t attempt_seed(int attempt) {
    // splitmix64 of the attempt number: fixed, so builds are reproducible.
    std::uint64_t z = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(attempt + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Hash-and-displace: buckets are placed largest first, each trying displacements until all its keys land
// on free slots that differ from one another.
std::optional<PerfectHash> try_seed(std::span<const std::string> keys, std::uint64_t seed) {
    const std::size_t n = keys.size();
    // Rounded up: 12 keys give (12 + 4) / 5 = 3 buckets. n is never zero here, so the modulo below
    // is defined.
    const std::size_t bucket_count = (n + keys_per_bucket - 1) / keys_per_bucket;
    std::vector<framework::AssetKeyHashes> hashes(n);
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = framework::asset_key_hashes(keys[i], seed);
        buckets[hashes[i].g % bucket_count].push_back(i);
    }
    std::vector<std::size_t> by_size(bucket_count);
    std::iota(by_size.begin(), by_size.end(), std::size_t{0});
    // The sort is stable, so buckets of equal size keep their index order and the search stays
    // deterministic.
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHash out{seed, std::vector<framework::AssetDisplacement>(bucket_count), std::vector<std::size_t>(n)};
    std::vector<bool> taken(n, false);
    std::vector<std::size_t> slots;
    for (std::size_t b : by_size) {
        const auto& members = buckets[b];
        if (members.empty()) continue;
        bool placed = false;
        // d1 and d2 each run over 0..n-1, which allows up to n² pairs per bucket.
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                const framework::AssetDisplacement d{d1, d2};
                slots.clear();
                for (std::size_t k : members) {
                    const std::size_t s = framework::asset_slot(hashes[k], d, n);
                    // A slot that is already taken, or repeated within this bucket, abandons this
                    // pair. The shorter slot list then fails the size check below.
                    if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) break;
                    slots.push_back(s);
                }
                if (slots.size() != members.size()) continue;
                // Slots are claimed only once the whole bucket fits.
                for (std::size_t j = 0; j < members.size(); ++j) {
                    taken[slots[j]] = true;
                    out.order[slots[j]] = members[j];
                }
                out.displacements[b] = d;
                placed = true;
            }
        }
        // One bucket that cannot be placed sinks the whole seed, and the caller tries the next
        // one.
        if (!placed) return std::nullopt;
    }
    return out;
}

}  // namespace

support::expected<PerfectHash, std::string> build_perfect_hash(std::span<const std::string> keys) {
    // With no keys the result is a default map: seed 0 and no displacements.
    if (keys.empty()) return PerfectHash{};
    std::vector<std::string_view> sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    // Equal keys share every hash, so they could never get distinct slots; rejecting them here
    // saves 64 futile attempts.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return support::unexpected(std::string("duplicate key in the asset table"));
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        if (auto found = try_seed(keys, attempt_seed(attempt))) return std::move(*found);
    }
    return support::unexpected(std::string("no perfect hash found for the asset keys"));
}

}  // namespace asset_gen
