/*
 * Maps each key type to its SSH algorithm name and back by a linear search of one table of eight
 * pairs.
 */
#include "sshkey/key_type.hpp"

#include "support/unreachable.hpp"

#include <array>
#include <utility>

namespace sshkey {

namespace {

constexpr std::array<std::pair<KeyType, std::string_view>, 8> names{{
    {KeyType::ed25519, "ssh-ed25519"},
    {KeyType::ecdsa_p256, "ecdsa-sha2-nistp256"},
    {KeyType::ecdsa_p384, "ecdsa-sha2-nistp384"},
    {KeyType::ecdsa_p521, "ecdsa-sha2-nistp521"},
    {KeyType::rsa, "ssh-rsa"},
    {KeyType::dsa, "ssh-dss"},
    {KeyType::sk_ed25519, "sk-ssh-ed25519@openssh.com"},
    {KeyType::sk_ecdsa_p256, "sk-ecdsa-sha2-nistp256@openssh.com"},
}};

}  // namespace

std::string_view algorithm_name(KeyType type) {
    for (const auto& [t, name] : names)
        if (t == type) return name;
    // A type missing from the table is a fatal stop rather than a made-up name.
    support::unreachable("a key type without a name");
}

std::optional<KeyType> key_type_from_name(std::string_view name) {
    for (const auto& [t, n] : names)
        if (n == name) return t;
    // The match is exact and case-sensitive; any other name, including an empty one, yields
    // nothing.
    return std::nullopt;
}

}  // namespace sshkey
