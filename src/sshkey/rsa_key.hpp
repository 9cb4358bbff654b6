// An RSA key checked and prepared for the private-key operation.
#pragma once

#include "sshkey/error.hpp"
#include "sshkey/key_pair.hpp"
#include "sshkey/sign.hpp"

#include <botan/bigint.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sshkey::detail {

// Whether a k-octet modulus holds an RSASSA-PKCS1-v1_5 encoding: the DigestInfo (19 octets of DER
// for SHA-2, then the digest) and at least 11 octets of padding (RFC 8017 section 9.2).
constexpr bool modulus_holds_digest_info(std::size_t k, RsaHash hash) {
    return k >= 19 + (hash == RsaHash::sha256 ? 32u : 64u) + 11;
}

class RsaKey {
public:
    struct Impl;
    explicit RsaKey(std::unique_ptr<Impl> impl);
    ~RsaKey();

    std::size_t modulus_octets() const;
    // RSASSA-PKCS1-v1_5 over the data's digest (the engine hashes, builds the DigestInfo and pads),
    // the result checked against the public key before it is handed out. Exactly modulus_octets() octets.
    Result<std::vector<std::uint8_t>> sign(RsaHash hash, std::span<const std::uint8_t> data) const;

private:
    std::unique_ptr<Impl> impl_;
};

// 2 <= e < 2^33, e odd, n odd and greater than e, p and q greater than 1, p * q = n,
// d * e = 1 modulo p - 1 and modulo q - 1.
bool rsa_numbers_sound(const Botan::BigInt& n, const Botan::BigInt& e, const Botan::BigInt& d, const Botan::BigInt& p,
                       const Botan::BigInt& q);

// n, e, d, p and q of an RSA key pair, and the CRT values derived from them.
struct RsaNumbers {
    Botan::BigInt n, e, d, p, q, dp, dq, qinv;
};

// Reads n, e, d, p and q of an OpenSSH RSA key pair as non-negative integers, checks them
// (rsa_numbers_sound) and derives the CRT values. The stored iqmp is not used.
Result<RsaNumbers> read_rsa_numbers(const KeyPair& pair);

// Reads n, e, d, p and q of an OpenSSH RSA key pair as non-negative integers and checks that
// they form a usable key. The stored iqmp is not used.
// On Linux the engine is OpenSSL's libcrypto (rsa_key.cpp); where it is not at hand, Botan
// (rsa_key_botan.cpp).
Result<std::unique_ptr<RsaKey>> prepare_rsa(const KeyPair& pair);

}  // namespace sshkey::detail
