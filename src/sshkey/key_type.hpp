// The kinds of SSH key the facility reads. Only some of them sign; the rest are carried so that
// a reader can name them when it refuses them.
#pragma once

#include <optional>
#include <string_view>

namespace sshkey {

enum class KeyType {
    ed25519,
    ecdsa_p256,
    ecdsa_p384,
    ecdsa_p521,
    rsa,
    dsa,
    sk_ed25519,
    sk_ecdsa_p256,
};

// The SSH algorithm name, e.g. "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", "ssh-dss".
std::string_view algorithm_name(KeyType type);
std::optional<KeyType> key_type_from_name(std::string_view name);

}  // namespace sshkey
