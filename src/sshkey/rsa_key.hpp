// An RSA key checked and prepared for the private-key operation.
#pragma once

#include "sshkey/error.hpp"
#include "sshkey/key_pair.hpp"

#include <botan/bigint.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sshkey::detail {

class RsaKey {
public:
    struct Impl;
    explicit RsaKey(std::unique_ptr<Impl> impl);
    ~RsaKey();

    std::size_t modulus_octets() const;
    // EM (modulus_octets() octets, below the modulus) raised to d modulo n by CRT, then checked by
    // raising the result to e. Exactly modulus_octets() octets.
    Result<std::vector<std::uint8_t>> private_operation(std::span<const std::uint8_t> em) const;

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
Result<std::unique_ptr<RsaKey>> prepare_rsa(const KeyPair& pair);

}  // namespace sshkey::detail
