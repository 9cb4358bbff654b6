// The NIST curves of the SSH ECDSA kinds.
#pragma once

#include "sshkey/key_type.hpp"

#include <botan/ec_group.h>

#include <cstdint>
#include <optional>
#include <span>

namespace sshkey::detail {

const Botan::EC_Group& ec_group(KeyType type);

// An uncompressed point (SEC 1 section 2.3.3) on the type's curve.
std::optional<Botan::PointGFp> ec_point(KeyType type, std::span<const std::uint8_t> octets);
inline bool ec_point_valid(KeyType type, std::span<const std::uint8_t> octets) {
    return ec_point(type, octets).has_value();
}

std::vector<std::uint8_t> ec_point_octets(const Botan::PointGFp& point);

}  // namespace sshkey::detail
