/*
 * Gives each Error a short English text for messages.
 */
#include "sshkey/error.hpp"

namespace sshkey {

std::string_view describe(Error error) {
    // The switch has no default, so a compiler that warns on unhandled enumerators flags any Error
    // left out here.
    switch (error) {
    case Error::length_invalid: return "length invalid";
    case Error::trailing_data: return "unexpected trailing data";
    case Error::encoding: return "format encoding error";
    case Error::pem: return "PEM error in encapsulated text";
    case Error::pem_label: return "unexpected PEM label";
    case Error::base64: return "Base64 encoding error";
    case Error::magic: return "not an OpenSSH private key";
    case Error::algorithm_unknown: return "unknown algorithm";
    case Error::cipher_unknown: return "unknown cipher";
    case Error::kdf_unknown: return "unknown key derivation function";
    case Error::kdf_rounds: return "too many key derivation rounds";
    case Error::key_count: return "unsupported number of keys";
    case Error::crypto: return "cryptographic error";
    case Error::check_mismatch: return "check integers differ";
    case Error::padding: return "padding invalid";
    case Error::public_key_incorrect: return "public key is incorrect";
    case Error::point_invalid: return "invalid elliptic curve point";
    case Error::scalar_invalid: return "invalid private scalar";
    case Error::key_size: return "key size invalid";
    case Error::curve_mismatch: return "unexpected elliptic curve";
    case Error::integer_negative: return "negative integer";
    case Error::integer_empty: return "empty integer";
    case Error::rsa_key_invalid: return "RSA key check failed";
    case Error::modulus_too_short: return "modulus too short for the digest";
    case Error::signing_unsupported: return "signing not supported for this key kind";
    case Error::verification_failed: return "signature verification failed";
    case Error::passphrase_required: return "passphrase required";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown error";
}

}  // namespace sshkey
