/*
 * Turns PKCS #1, PKCS #8 and SEC 1 DER encodings of RSA and ECDSA P-256/P-384 keys, and a raw
 * Ed25519 seed, into KeyPair fields in the order the layout table gives for each kind. The helpers
 * parse with Botan's BER decoder and throw on any deviation. The DER entry points catch those
 * exceptions and return Error::encoding, while rsa_key_pair returns Error::crypto. EC point fields
 * are computed from the scalar, and a stored point is only compared with the computed one.
 */
#include "sshkey/pem_keys.hpp"

#include "sshkey/ec.hpp"
#include "sshkey/layout.hpp"
#include "sshkey/rsa_key.hpp"
#include "sshkey/wire.hpp"

#include <botan/alg_id.h>
#include <botan/asn1_oid.h>
#include <botan/ber_dec.h>
#include <botan/bigint.h>
#include <botan/ecdsa.h>
#include <botan/ed25519.h>
#include <botan/exceptn.h>
#include <botan/numthry.h>
#include <botan/system_rng.h>

namespace sshkey {

namespace {

const Botan::OID rsa_encryption("1.2.840.113549.1.1.1");
const Botan::OID ec_public_key("1.2.840.10045.2.1");
const Botan::OID prime256v1("1.2.840.10045.3.1.7");
const Botan::OID secp384r1("1.3.132.0.34");

// The secret octet string must be between 24 octets and the group order's length, for example 24
// to 32 octets for P-256.
constexpr std::size_t min_ec_secret_octets = 24;

// Any curve other than p256 is taken as P-384.
KeyType key_type_of(Curve curve) { return curve == Curve::p256 ? KeyType::ecdsa_p256 : KeyType::ecdsa_p384; }

// Produces big-endian unsigned octets and drops the sign, which is why negative components are
// refused before this is applied.
support::SecretBytes magnitude(const Botan::BigInt& value) { return Botan::BigInt::encode_locked(value); }

// RFC 8017 appendix A.1.2, two-prime form (version 0).
RsaPrivateKey decode_rsa_private_key(std::span<const std::uint8_t> der) {
    std::size_t version = 0;
    Botan::BigInt n, e, d, p, q, dp, dq, qinv;
    Botan::BER_Decoder outer(der.data(), der.size());
    outer.start_cons(Botan::SEQUENCE)
        .decode(version)
        .decode(n)
        .decode(e)
        .decode(d)
        .decode(p)
        .decode(q)
        .decode(dp)
        .decode(dq)
        .decode(qinv)
        .verify_end()
        .end_cons();
    outer.verify_end();
    // Only version 0 is accepted. This check comes after the full parse, so a structurally broken
    // key throws earlier.
    if (version != 0) throw Botan::Decoding_Error("multi-prime RSA key");
    for (const auto* value : {&n, &e, &d, &p, &q, &dp, &dq, &qinv})
        if (value->is_negative()) throw Botan::Decoding_Error("negative RSA component");
    return RsaPrivateKey{magnitude(n), magnitude(e),  magnitude(d),  magnitude(p),
                         magnitude(q), magnitude(dp), magnitude(dq), magnitude(qinv)};
}

// RFC 5208 section 5, version 0, attributes allowed and ignored. Gives the privateKey octets.
support::SecretBytes decode_private_key_info(std::span<const std::uint8_t> der, Botan::AlgorithmIdentifier& algorithm) {
    std::size_t version = 0;
    support::SecretBytes private_key;
    Botan::BER_Decoder outer(der.data(), der.size());
    auto info = outer.start_cons(Botan::SEQUENCE);
    info.decode(version).decode(algorithm).decode(private_key, Botan::OCTET_STRING);
    auto next = info.get_next_object();
    // An optional [0] attributes field is skipped unread, and any other field after privateKey
    // throws.
    if (next.is_a(0, Botan::ASN1_Tag(Botan::CONSTRUCTED | Botan::CONTEXT_SPECIFIC))) next = info.get_next_object();
    if (next.is_set()) throw Botan::Decoding_Error("unexpected field in PrivateKeyInfo");
    info.end_cons();
    outer.verify_end();
    if (version != 0) throw Botan::Decoding_Error("PrivateKeyInfo version");
    return private_key;
}

struct EcSecret {
    support::SecretBytes secret;
    std::vector<std::uint8_t> public_key;  // empty when absent
};

// RFC 5915 section 3; the parameters are skipped.
EcSecret decode_ec_private_key(std::span<const std::uint8_t> der) {
    std::size_t version = 0;
    EcSecret out;
    Botan::BER_Decoder outer(der.data(), der.size());
    auto key = outer.start_cons(Botan::SEQUENCE);
    key.decode(version).decode(out.secret, Botan::OCTET_STRING);
    const auto tagged = Botan::ASN1_Tag(Botan::CONSTRUCTED | Botan::CONTEXT_SPECIFIC);
    auto next = key.get_next_object();
    // [0] parameters are skipped if present. [1] may only follow them, and its bit string is kept
    // as the stated public point.
    if (next.is_a(0, tagged)) next = key.get_next_object();
    if (next.is_a(1, tagged)) {
        Botan::BER_Decoder(next).decode(out.public_key, Botan::BIT_STRING).verify_end();
        next = key.get_next_object();
    }
    if (next.is_set()) throw Botan::Decoding_Error("unexpected field in ECPrivateKey");
    key.end_cons();
    outer.verify_end();
    if (version != 1) throw Botan::Decoding_Error("ECPrivateKey version");
    return out;
}

Result<KeyPair> ec_key_pair(const EcSecret& key, Curve curve) {
    const auto type = key_type_of(curve);
    const auto& group = detail::ec_group(type);
    const auto octets = group.get_order_bytes();
    // For example, on P-384 (48-octet order) a 20-octet or 49-octet secret is refused. The scalar
    // must then lie between 1 and order - 1.
    if (key.secret.size() > octets || key.secret.size() < min_ec_secret_octets) return fail(Error::length_invalid);
    const Botan::BigInt scalar(key.secret.data(), key.secret.size());
    if (scalar < 1 || scalar >= group.get_order()) return fail(Error::scalar_invalid);
    // Building the key from the scalar derives the public point, and that point is what goes into
    // the fields.
    const Botan::ECDSA_PrivateKey pair(Botan::system_rng(), group, scalar);
    if (!key.public_key.empty()) {
        const auto given = group.OS2ECP(key.public_key);
        // A point that cannot be decoded throws, and the callers turn that into Error::encoding. A
        // valid point that differs gives Error::public_key_incorrect.
        if (given != pair.public_point()) return fail(Error::public_key_incorrect);
    }
    const auto curve_id = detail::layout_of(type).curve_id;
    KeyPair out{type, {}};
    out.fields.emplace_back(curve_id.begin(), curve_id.end());
    const auto point = detail::ec_point_octets(pair.public_point());
    out.fields.emplace_back(point.begin(), point.end());
    // The scalar is written at the order's fixed length and then passed through mpint_octets,
    // filling the mpint field of the ECDSA layout.
    out.fields.push_back(mpint_octets(Botan::BigInt::encode_1363(scalar, octets)));
    return out;
}

bool algorithm_is(const Botan::AlgorithmIdentifier& algorithm, const Botan::OID& oid, const Botan::OID* curve) {
    if (algorithm.get_oid() != oid) return false;
    const auto& parameters = algorithm.get_parameters();
    // Without a curve, the parameters must be absent or a DER NULL. With a curve, they must be
    // exactly one OID equal to it. Anything else either throws from the decoder or returns false.
    if (!curve) return parameters.empty() || parameters == std::vector<std::uint8_t>{0x05, 0x00};
    Botan::OID named;
    Botan::BER_Decoder(parameters).decode(named).verify_end();
    return named == *curve;
}

}  // namespace

Result<RsaPrivateKey> decode_pkcs1_rsa(std::span<const std::uint8_t> der) {
    try {
        return decode_rsa_private_key(der);
    } catch (const Botan::Exception&) {
        return fail(Error::encoding);
    }
}

Result<RsaPrivateKey> decode_pkcs8_rsa(std::span<const std::uint8_t> der) {
    try {
        Botan::AlgorithmIdentifier algorithm;
        const auto inner = decode_private_key_info(der, algorithm);
        if (!algorithm_is(algorithm, rsa_encryption, nullptr)) return fail(Error::algorithm_unknown);
        return decode_rsa_private_key(inner);
    } catch (const Botan::Exception&) {
        return fail(Error::encoding);
    }
}

Result<KeyPair> rsa_key_pair(const RsaPrivateKey& key) {
    try {
        const Botan::BigInt n(key.n.data(), key.n.size()), e(key.e.data(), key.e.size()), d(key.d.data(), key.d.size()),
            p(key.p.data(), key.p.size()), q(key.q.data(), key.q.size());
        // The bounds come from layout.hpp: for example, a 2048-bit n passes and a 512-bit n gives
        // Error::key_size.
        if (n.bits() < detail::min_rsa_bits || n.bits() > detail::max_rsa_bits) return fail(Error::key_size);
        if (!detail::rsa_numbers_sound(n, e, d, p, q)) return fail(Error::rsa_key_invalid);
        // iqmp is recomputed from p and q rather than taken from key.qinv. A zero result means q
        // has no inverse modulo p.
        const Botan::BigInt iqmp = Botan::inverse_mod(q, p);
        if (iqmp.is_zero()) return fail(Error::rsa_key_invalid);
        KeyPair out{KeyType::rsa, {}};
        // The order n, e, d, iqmp, p, q matches rsa_fields in the layout table.
        for (const auto* value : {&n, &e, &d, &iqmp, &p, &q}) out.fields.push_back(mpint_octets(magnitude(*value)));
        return out;
    } catch (const Botan::Exception&) {
        return fail(Error::crypto);
    }
}

Result<KeyPair> decode_sec1_ec(std::span<const std::uint8_t> der, Curve curve) {
    try {
        return ec_key_pair(decode_ec_private_key(der), curve);
    } catch (const Botan::Exception&) {
        return fail(Error::encoding);
    }
}

Result<KeyPair> decode_pkcs8_ec(std::span<const std::uint8_t> der, Curve curve) {
    try {
        Botan::AlgorithmIdentifier algorithm;
        const auto inner = decode_private_key_info(der, algorithm);
        if (!algorithm_is(algorithm, ec_public_key, curve == Curve::p256 ? &prime256v1 : &secp384r1))
            return fail(Error::curve_mismatch);
        return ec_key_pair(decode_ec_private_key(inner), curve);
    } catch (const Botan::Exception&) {
        return fail(Error::encoding);
    }
}

// The 32-octet seed fixes the key. The fields become the 32-octet public key and the 64-octet
// string that the ed25519 layout requires.
KeyPair ed25519_key_pair(std::span<const std::uint8_t, 32> seed) {
    const Botan::Ed25519_PrivateKey key(support::SecretBytes(seed.begin(), seed.end()));
    const auto public_key = key.get_public_key();
    KeyPair out{KeyType::ed25519, {}};
    out.fields.emplace_back(public_key.begin(), public_key.end());
    out.fields.push_back(key.get_private_key());  // seed, then the public key
    return out;
}

}  // namespace sshkey
