// The system's own RSA (Windows CNG) with a key from the key facility, for comparing signatures byte for byte.
#pragma once

#include "sshkey/key_pair.hpp"
#include "sshkey/sign.hpp"

#include <botan/bigint.h>
#include <botan/hash.h>

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <vector>

namespace test_support {

// An mpint field's value, big-endian without leading zeros.
inline std::vector<std::uint8_t> big_endian(const support::SecretBytes& mpint) {
    const auto out = Botan::BigInt::encode(Botan::BigInt(mpint.data(), mpint.size()));
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

// BCRYPT_RSAPRIVATE_BLOB: the header, then e, n, p and q.
inline BCRYPT_KEY_HANDLE import_cng(const sshkey::KeyPair& pair, BCRYPT_ALG_HANDLE algorithm) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes e = big_endian(pair.fields[1]), n = big_endian(pair.fields[0]), p = big_endian(pair.fields[4]),
                q = big_endian(pair.fields[5]);
    BCRYPT_RSAKEY_BLOB header{BCRYPT_RSAPRIVATE_MAGIC,      static_cast<ULONG>(n.size() * 8),
                              static_cast<ULONG>(e.size()), static_cast<ULONG>(n.size()),
                              static_cast<ULONG>(p.size()), static_cast<ULONG>(q.size())};
    Bytes blob(reinterpret_cast<const std::uint8_t*>(&header), reinterpret_cast<const std::uint8_t*>(&header + 1));
    for (const Bytes* part : {&e, &n, &p, &q}) blob.insert(blob.end(), part->begin(), part->end());
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_RSAPRIVATE_BLOB, &key, blob.data(),
                                            static_cast<ULONG>(blob.size()), 0)))
        return nullptr;
    return key;
}

// RSASSA-PKCS1-v1_5 by CNG; empty on failure.
inline std::vector<std::uint8_t> cng_sign(BCRYPT_KEY_HANDLE key, sshkey::RsaHash hash,
                                          const std::vector<std::uint8_t>& data) {
    const bool sha256 = hash == sshkey::RsaHash::sha256;
    auto function = Botan::HashFunction::create_or_throw(sha256 ? "SHA-256" : "SHA-512");
    function->update(data.data(), data.size());
    auto digest = function->final_stdvec();
    BCRYPT_PKCS1_PADDING_INFO padding{sha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_SHA512_ALGORITHM};
    std::vector<std::uint8_t> signature(1024);
    ULONG size = 0;
    if (!BCRYPT_SUCCESS(BCryptSignHash(key, &padding, digest.data(), static_cast<ULONG>(digest.size()),
                                       signature.data(), static_cast<ULONG>(signature.size()), &size,
                                       BCRYPT_PAD_PKCS1)))
        return {};
    signature.resize(size);
    return signature;
}

}  // namespace test_support
