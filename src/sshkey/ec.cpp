/*
 * Maps the ECDSA key types to their curve groups and turns public-point octets into a checked
 * point, or a point back into uncompressed octets. The groups are function-local statics, built
 * once on first use.
 */
#include "sshkey/ec.hpp"

#include "support/unreachable.hpp"

#include <botan/exceptn.h>

namespace sshkey::detail {

const Botan::EC_Group& ec_group(KeyType type) {
    static const Botan::EC_Group p256("secp256r1");
    static const Botan::EC_Group p384("secp384r1");
    static const Botan::EC_Group p521("secp521r1");
    switch (type) {
    case KeyType::ecdsa_p256:
    case KeyType::sk_ecdsa_p256: return p256;
    case KeyType::ecdsa_p384: return p384;
    case KeyType::ecdsa_p521: return p521;
    default: support::unreachable("an elliptic-curve group for a key type without a curve");
    }
}

std::optional<Botan::PointGFp> ec_point(KeyType type, std::span<const std::uint8_t> octets) {
    const auto& group = ec_group(type);
    const auto field = group.get_p_bytes();
    // Only the uncompressed form is accepted: 0x04, then x and y, each as many octets as the
    // field. For P-256 that is 1 + 2 * 32 = 65 octets.
    if (octets.size() != 1 + 2 * field || octets[0] != 0x04) return std::nullopt;
    try {
        auto point = group.OS2ECP(octets.data(), octets.size());
        // A Botan decoding exception, the point at infinity or a point off the curve all yield
        // nothing.
        if (point.is_zero() || !point.on_the_curve()) return std::nullopt;
        return point;
    } catch (const Botan::Exception&) {
        return std::nullopt;
    }
}

std::vector<std::uint8_t> ec_point_octets(const Botan::PointGFp& point) {
    return point.encode(Botan::PointGFp::UNCOMPRESSED);
}

}  // namespace sshkey::detail
