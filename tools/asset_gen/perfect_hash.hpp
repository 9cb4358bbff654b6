// Builds the constant perfect-hash map that framework::AssetTable looks keys up in.
#pragma once

#include "framework/asset_table.hpp"
#include "support/expected.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace asset_gen {

struct PerfectHash {
    std::uint64_t seed = 0;
    std::vector<framework::AssetDisplacement> displacements;  // one per bucket
    std::vector<std::size_t> order;                           // slot -> index into the given keys
};

// Places every key in its own slot; the keys must be distinct. Deterministic: the same keys give the same map.
support::expected<PerfectHash, std::string> build_perfect_hash(std::span<const std::string> keys);

}  // namespace asset_gen
