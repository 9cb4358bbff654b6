// A key pair as the OpenSSH private-key encoding lists it, before it becomes a PrivateKey.
#pragma once

#include "sshkey/key_type.hpp"
#include "support/secret.hpp"

#include <vector>

namespace sshkey {

// The fields in the order of the OpenSSH private-key encoding of the type (for RSA: n, e, d,
// iqmp, p, q; ECDSA: curve name, point, scalar; Ed25519: public key, seed and public key).
// An mpint field holds its octets as encoded (possibly with a leading zero octet).
// The name is the design's: a pair holds every field of the key, public and private alike.
struct KeyPair {
    KeyType type = KeyType::ed25519;
    std::vector<support::SecretBytes> fields;
};

}  // namespace sshkey
