// The key facility's RSA signatures (Botan on Windows) are byte for byte those of the system's CNG.
#include "agent_fixture.hpp"

#include "sshkey/openssh_container.hpp"
#include "sshkey/sign.hpp"

#include "support/cng_rsa.hpp"

namespace agent_test {
namespace {

using test_support::cng_sign;
using test_support::import_cng;

// Uses the Windows BCrypt API. For each RSA size, two hashes and three data sizes (including empty
// and 5,000 octets), the signature from sshkey must equal the CNG signature for the same key octet
// for octet. This only works because the signatures are deterministic.
TEST(RsaAgainstCng, SignaturesAreTheSystemsOwn) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    ASSERT_TRUE(BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0)));
    for (KeyKind kind : {KeyKind::rsa2048, KeyKind::rsa3072, KeyKind::rsa4096}) {
        SCOPED_TRACE(kind_label(kind));
        auto container = sshkey::read_openssh_container(shared_key(kind).private_text);
        ASSERT_TRUE(container);
        // {} is an empty passphrase, for the unencrypted shared test keys.
        auto key = sshkey::decrypt_openssh_container(*container, {});
        ASSERT_TRUE(key);
        // The key pair read from the container is what import_cng() loads into CNG, so both sides
        // sign with the same key.
        auto pair = sshkey::read_openssh_key_pair(*container);
        ASSERT_TRUE(pair);
        BCRYPT_KEY_HANDLE cng_key = import_cng(*pair, algorithm);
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
        // Each CNG key is destroyed before the next size, and the algorithm provider is closed
        // once after the loop.
        BCryptDestroyKey(cng_key);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
}

}  // namespace
}  // namespace agent_test
