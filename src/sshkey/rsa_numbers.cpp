/*
 * Turns an RSA key pair's fields into checked Botan integers. read_rsa_numbers reads n, e, d, p
 * and q, tests them with rsa_numbers_sound, then derives the CRT values that prepare_rsa hands to
 * the signing engine.
 */
#include "sshkey/rsa_key.hpp"

#include <botan/numthry.h>

namespace sshkey::detail {

namespace {

// An SSH mpint as a non-negative integer: empty and negative values are refused.
Result<Botan::BigInt> read_component(const support::SecretBytes& octets) {
    if (octets.empty()) return fail(Error::integer_empty);
    if ((octets[0] & 0x80) != 0) return fail(Error::integer_negative);
    return Botan::BigInt(octets.data(), octets.size());
}

}  // namespace

bool rsa_numbers_sound(const Botan::BigInt& n, const Botan::BigInt& e, const Botan::BigInt& d, const Botan::BigInt& p,
                       const Botan::BigInt& q) {
    const Botan::BigInt one(1);
    // Example: e = 65537 has 17 bits, is odd and passes; e = 2^33 + 1 has 34 bits and fails.
    if (e < 2 || e.bits() > 33 || !e.is_odd() || !n.is_odd() || n <= e || p <= one || q <= one) return false;
    if (p * q != n) return false;
    const Botan::BigInt de = d * e;
    return de % (p - 1) == one && de % (q - 1) == one;
}

Result<RsaNumbers> read_rsa_numbers(const KeyPair& pair) {
    // Fields: n, e, d, iqmp, p, q.
    auto n = KV_TRY(read_component(pair.fields[0]));
    auto e = KV_TRY(read_component(pair.fields[1]));
    auto d = KV_TRY(read_component(pair.fields[2]));
    auto p = KV_TRY(read_component(pair.fields[4]));
    auto q = KV_TRY(read_component(pair.fields[5]));

    if (!rsa_numbers_sound(n, e, d, p, q)) return fail(Error::rsa_key_invalid);

    RsaNumbers numbers{n, e, d, p, q, d % (p - 1), d % (q - 1), Botan::inverse_mod(q, p)};
    // Botan's inverse_mod gives zero when q has no inverse modulo p.
    if (numbers.qinv.is_zero()) return fail(Error::rsa_key_invalid);
    return numbers;
}

}  // namespace sshkey::detail
