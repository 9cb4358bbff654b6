// The key facility's RSA signatures (Botan on Windows) are byte for byte those of the system's CNG.
#include "agent_fixture.hpp"

#include "sshkey/openssh_container.hpp"
#include "sshkey/sign.hpp"

#include <botan/bigint.h>
#include <botan/hash.h>

#include <windows.h>
#include <bcrypt.h>

namespace agent_test {
namespace {

Bytes big_endian(const support::SecretBytes& mpint) {
    const auto out = Botan::BigInt::encode(Botan::BigInt(mpint.data(), mpint.size()));
    return Bytes(out.begin(), out.end());
}

// BCRYPT_RSAPRIVATE_BLOB: the header, then e, n, p and q.
BCRYPT_KEY_HANDLE import_cng(const sshkey::KeyPair& pair, BCRYPT_ALG_HANDLE algorithm) {
    const Bytes e = big_endian(pair.fields[1]), n = big_endian(pair.fields[0]), p = big_endian(pair.fields[4]),
                q = big_endian(pair.fields[5]);
    BCRYPT_RSAKEY_BLOB header{BCRYPT_RSAPRIVATE_MAGIC, static_cast<ULONG>(n.size() * 8), static_cast<ULONG>(e.size()),
                              static_cast<ULONG>(n.size()), static_cast<ULONG>(p.size()), static_cast<ULONG>(q.size())};
    Bytes blob(reinterpret_cast<const std::uint8_t*>(&header), reinterpret_cast<const std::uint8_t*>(&header + 1));
    for (const Bytes* part : {&e, &n, &p, &q}) blob.insert(blob.end(), part->begin(), part->end());
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_RSAPRIVATE_BLOB, &key, blob.data(),
                                            static_cast<ULONG>(blob.size()), 0)))
        return nullptr;
    return key;
}

Bytes cng_sign(BCRYPT_KEY_HANDLE key, sshkey::RsaHash hash, const Bytes& data) {
    const bool sha256 = hash == sshkey::RsaHash::sha256;
    auto function = Botan::HashFunction::create_or_throw(sha256 ? "SHA-256" : "SHA-512");
    function->update(data.data(), data.size());
    auto digest = function->final_stdvec();
    BCRYPT_PKCS1_PADDING_INFO padding{sha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_SHA512_ALGORITHM};
    Bytes signature(1024);
    ULONG size = 0;
    if (!BCRYPT_SUCCESS(BCryptSignHash(key, &padding, digest.data(), static_cast<ULONG>(digest.size()),
                                       signature.data(), static_cast<ULONG>(signature.size()), &size,
                                       BCRYPT_PAD_PKCS1)))
        return {};
    signature.resize(size);
    return signature;
}

TEST(RsaAgainstCng, SignaturesAreTheSystemsOwn) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    ASSERT_TRUE(BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0)));
    for (KeyKind kind : {KeyKind::rsa2048, KeyKind::rsa3072, KeyKind::rsa4096}) {
        SCOPED_TRACE(kind_label(kind));
        auto container = sshkey::read_openssh_container(shared_key(kind).private_text);
        ASSERT_TRUE(container);
        auto key = sshkey::decrypt_openssh_container(*container, {});
        ASSERT_TRUE(key);
        BCRYPT_KEY_HANDLE cng_key = import_cng(key->key_pair(), algorithm);
        ASSERT_NE(cng_key, nullptr);
        for (auto hash : {sshkey::RsaHash::sha256, sshkey::RsaHash::sha512}) {
            for (const Bytes& data : {Bytes{}, bytes_of("session data"), Bytes(5000, 0xA5)}) {
                auto ours = sshkey::rsa_sign(*key, hash, data);
                ASSERT_TRUE(ours);
                const Bytes theirs = cng_sign(cng_key, hash, data);
                ASSERT_FALSE(theirs.empty());
                EXPECT_EQ(ours->octets, theirs);
            }
        }
        BCryptDestroyKey(cng_key);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
}

}  // namespace
}  // namespace agent_test
