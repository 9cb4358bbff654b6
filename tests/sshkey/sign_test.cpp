/*
 * Checks the signing layer against fixed vectors and outside tools. Ed25519 and ECDSA keys are
 * built from known scalars and signed through sshkey::sign. RSA keys come from openssl or
 * ssh-keygen, are signed through sshkey::rsa_sign and are compared byte for byte with openssl's
 * own signatures. The helpers lay out KeyPair fields: public key then secret for Ed25519, and
 * curve name, point, scalar for ECDSA, with integers stored as mpint bodies. Other tests feed
 * inconsistent keys and expect errors at signing time, and repeat signatures, also across threads,
 * to show they are deterministic. The RsaSign fixture shares one temporary directory and its keys
 * across all of its tests.
 */
#include "sshkey/sign.hpp"

#include "sshkey/key_tools.hpp"
#include "sshkey/openssh_container.hpp"
#include "sshkey/pem.hpp"
#include "sshkey/pem_keys.hpp"
#include "sshkey/wire.hpp"

#include <botan/bigint.h>
#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/hex.h>
#include <botan/pubkey.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using namespace key_tools;
using Bytes = std::vector<std::uint8_t>;

Bytes hex(const char* text) { return Botan::hex_decode(text); }
// Raw octets of the text with no terminating zero; used for messages and curve names.
Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }
support::SecretBytes secret(const Bytes& octets) { return {octets.begin(), octets.end()}; }

// An integer as the body of an SSH mpint: the writer adds the 4-octet length and any sign octet,
// then the first four octets are dropped. For 0x80 the writer gives 00 00 00 02 00 80, so the
// field is 00 80.
support::SecretBytes mpint_field(const Botan::BigInt& value) {
    sshkey::WireWriter w;
    w.mpint(Botan::BigInt::encode(value));
    const auto& out = w.bytes();
    return {out.begin() + 4, out.end()};
}

// Wraps a pair into a PrivateKey, reporting the error text through the test when make_private_key
// refuses it.
sshkey::PrivateKey make(sshkey::KeyPair pair) {
    auto key = sshkey::make_private_key(std::move(pair), "test");
    EXPECT_TRUE(key) << sshkey::describe(key.error());
    return std::move(*key);
}

// Field 0 is the public key and field 1 is the seed with the public key appended, so 32-octet
// inputs give a 64-octet secret whose octets 32 to 63 copy the public key.
sshkey::KeyPair ed25519_pair(const Bytes& seed, const Bytes& public_key) {
    auto full = secret(seed);
    full.insert(full.end(), public_key.begin(), public_key.end());
    return {sshkey::KeyType::ed25519, {secret(public_key), std::move(full)}};
}

// Field 0 holds the curve name, field 1 the uncompressed point base * point_of and field 2 the
// scalar x. A point_of different from x builds a key whose halves disagree. Only ecdsa_p256
// selects secp256r1; any other type gets secp384r1.
sshkey::KeyPair ecdsa_pair(sshkey::KeyType type, const char* curve, const Botan::BigInt& x,
                           const Botan::BigInt& point_of) {
    const Botan::EC_Group group(type == sshkey::KeyType::ecdsa_p256 ? "secp256r1" : "secp384r1");
    const auto point = (group.get_base_point() * point_of).encode(Botan::PointGFp::UNCOMPRESSED);
    return {type, {secret(bytes(curve)), secret(point), mpint_field(x)}};
}

// ECDSA signature octets are two mpints, r then s, with nothing after them; leading zero octets
// are stripped so both compare as plain magnitudes.
std::pair<Bytes, Bytes> ecdsa_rs(const sshkey::Signature& signature) {
    sshkey::WireReader r(signature.octets);
    auto a = r.mpint();
    auto b = r.mpint();
    EXPECT_TRUE(a && b && r.at_end());
    const auto strip = [](std::span<const std::uint8_t> s) {
        Bytes out(s.begin(), s.end());
        while (!out.empty() && out.front() == 0) out.erase(out.begin());
        return out;
    };
    return {strip(*a), strip(*b)};
}

// RFC 8032 section 7.1, tests 1 and 2.
TEST(Sign, Ed25519MatchesRfc8032) {
    struct Vector {
        const char* seed;
        const char* public_key;
        const char* message;
        const char* signature;
    };
    const Vector vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
         "e24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302"
         "aeeb00d291612bb0c00"},
    };
    for (const auto& v : vectors) {
        const auto key = make(ed25519_pair(hex(v.seed), hex(v.public_key)));
        // The first vector's message is empty text, so hex gives an empty buffer and signing zero
        // octets is covered.
        auto signature = sshkey::sign(key, hex(v.message));
        ASSERT_TRUE(signature);
        EXPECT_EQ(signature->algorithm, "ssh-ed25519");
        // Ed25519 uses no random nonce, so the whole signature must match exactly.
        EXPECT_EQ(signature->octets, hex(v.signature));
    }
}

TEST(Sign, Ed25519RefusesAPublicKeyItsSeedDoesNotGive) {
    const auto seed = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const auto other = hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    // The seed derives a public key different from `other`, so sign has to recompute it and
    // compare before signing.
    auto signature = sshkey::sign(make(ed25519_pair(seed, other)), bytes("data"));
    ASSERT_FALSE(signature);
    EXPECT_EQ(signature.error(), sshkey::Error::public_key_incorrect);

    // The public key is right, the copy inside the secret half is not.
    auto pair = ed25519_pair(seed, hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    // Octet 40 lies in the appended public-key copy (octets 32 to 63). Flipping its lowest bit
    // leaves field 0 correct, so only a check of the copy itself can catch it. Only failure is
    // required here, not a particular error.
    pair.fields[1][40] ^= 1;
    EXPECT_FALSE(sshkey::sign(make(std::move(pair)), bytes("data")));
}

// RFC 6979 appendix A.2.5 (P-256, SHA-256) and A.2.6 (P-384, SHA-384).
TEST(Sign, EcdsaNoncesAreRfc6979s) {
    struct Vector {
        sshkey::KeyType type;
        const char* curve;
        const char* x;
        const char* message;
        const char* r;
        const char* s;
    };
    const Vector vectors[] = {
        {sshkey::KeyType::ecdsa_p256, "nistp256", "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
         "sample", "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
         "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
        {sshkey::KeyType::ecdsa_p256, "nistp256", "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
         "test", "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
         "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
        {sshkey::KeyType::ecdsa_p384, "nistp384",
         "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5", "sample",
         "94EDBB92A5ECB8AAD4736E56C691916B3F88140666CE9FA73D64C4EA95AD133C81A648152E44ACF96E36DD1E80FABE46",
         "99EF4AEB15F178CEA1FE40DB2603138F130E740A19624526203B6351D0A3A94FA329C145786E679E7B82C71A38628AC8"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.message);
        // The 0x prefix makes the BigInt constructor read the text as hexadecimal.
        const Botan::BigInt x(std::string("0x") + v.x);
        // The same value serves as the scalar and as the multiplier of the point, so the key is
        // consistent.
        const auto key = make(ecdsa_pair(v.type, v.curve, x, x));
        auto signature = sshkey::sign(key, bytes(v.message));
        ASSERT_TRUE(signature);
        EXPECT_EQ(signature->algorithm,
                  v.type == sshkey::KeyType::ecdsa_p256 ? "ecdsa-sha2-nistp256" : "ecdsa-sha2-nistp384");
        // The mpints carry a zero octet where the top bit is set.
        sshkey::WireReader raw(signature->octets);
        // Reads r's mpint body raw, without ecdsa_rs's stripping; each r in the table has its top
        // bit set, so a zero octet must lead it.
        EXPECT_EQ(raw.string()->front(), 0x00);
        const auto [r, s] = ecdsa_rs(*signature);
        auto strip = [](Bytes b) {
            while (!b.empty() && b.front() == 0) b.erase(b.begin());
            return b;
        };
        // Both sides are stripped, so the comparison holds whatever leading zeros either one
        // carries.
        EXPECT_EQ(r, strip(hex(v.r)));
        EXPECT_EQ(s, strip(hex(v.s)));
    }
}

TEST(Sign, EcdsaSignaturesVerifyAndRepeat) {
    for (auto type : {sshkey::KeyType::ecdsa_p256, sshkey::KeyType::ecdsa_p384}) {
        const bool p256 = type == sshkey::KeyType::ecdsa_p256;
        // The one scalar is used on both curves; it is below either group's order.
        const Botan::BigInt x("0x3a1f00c0ffee1234567890abcdef1234567890abcdef1234567890abcdef1234");
        const auto key = make(ecdsa_pair(type, p256 ? "nistp256" : "nistp384", x, x));
        const Botan::EC_Group group(p256 ? "secp256r1" : "secp384r1");
        // Botan's own ECDSA verifier over the same point, independent of the code under test.
        const Botan::ECDSA_PublicKey public_key(group, group.get_base_point() * x);
        Botan::PK_Verifier verifier(public_key, p256 ? "EMSA1(SHA-256)" : "EMSA1(SHA-384)", Botan::IEEE_1363);
        // An empty, a short and a 5000-octet message.
        for (const auto& data : {Bytes{}, bytes("agent data"), Bytes(5000, 0xa5)}) {
            auto first = sshkey::sign(key, data);
            auto second = sshkey::sign(key, data);
            ASSERT_TRUE(first && second);
            // Two signatures over the same data are identical, which needs a deterministic nonce.
            EXPECT_EQ(first->octets, second->octets);
            auto [r, s] = ecdsa_rs(*first);
            // IEEE_1363 expects r and s each left-padded to the order's width and concatenated.
            // For P-256 the width is 32, so a 31-octet r is copied at offset 1 of a 64-octet
            // buffer and s fills the last octets.
            const auto width = group.get_order_bytes();
            Bytes rs(2 * width, 0);
            std::copy(r.begin(), r.end(), rs.begin() + static_cast<std::ptrdiff_t>(width - r.size()));
            std::copy(s.begin(), s.end(), rs.end() - static_cast<std::ptrdiff_t>(s.size()));
            EXPECT_TRUE(verifier.verify_message(data, rs));
        }
    }
}

TEST(Sign, EcdsaRefusesAScalarThatIsNotTheKeys) {
    const Botan::BigInt x("0x1234");
    // The point comes from x + 1 while the secret scalar is x, so the recomputed public key
    // differs.
    auto mismatched = sshkey::sign(make(ecdsa_pair(sshkey::KeyType::ecdsa_p256, "nistp256", x, x + 1)), bytes("d"));
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error(), sshkey::Error::public_key_incorrect);
    const Botan::EC_Group group("secp256r1");
    // order + x gives the same point as x, since the base point times the order is the identity.
    // The public-key comparison therefore passes, and only a range check on the scalar can refuse
    // it with scalar_invalid.
    auto beyond =
        sshkey::sign(make(ecdsa_pair(sshkey::KeyType::ecdsa_p256, "nistp256", group.get_order() + x, x)), bytes("d"));
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), sshkey::Error::scalar_invalid);
}

// Generates two RSA keys once for the whole suite, shared by its tests through the static dir_;
// openssl must be on the search path.
class RsaSign : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        // -traditional makes openssl write the PKCS#1 "RSA PRIVATE KEY" form, which
        // decode_pkcs1_rsa parses.
        must_run({"openssl", "genrsa", "-traditional", "-out", dir_->file("rsa.pem"), "2048"});
        must_run({"openssl", "genrsa", "-traditional", "-out", dir_->file("rsa1024.pem"), "1024"});
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Decodes a PEM file into a PrivateKey; pair_of stops one step earlier so a test can edit the
    // fields before make_private_key.
    static sshkey::PrivateKey load_pem(const std::string& path) {
        auto block = sshkey::pem_decode(read_file(path));
        auto rsa = sshkey::decode_pkcs1_rsa(block->der);
        return make(*sshkey::rsa_key_pair(*rsa));
    }
    static sshkey::KeyPair pair_of(const std::string& path) {
        auto block = sshkey::pem_decode(read_file(path));
        return *sshkey::rsa_key_pair(*sshkey::decode_pkcs1_rsa(block->der));
    }
    // openssl's RSASSA-PKCS1-v1_5 signature of the file.
    static Bytes openssl_signature(const std::string& key, const char* digest, const std::string& data) {
        // Every call writes the same "sig" file in dir_, replacing the previous signature.
        must_run({"openssl", "dgst", "-" + std::string(digest), "-sign", key, "-out", dir_->file("sig"), data});
        return read_bytes(dir_->file("sig"));
    }
    static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> RsaSign::dir_;

TEST_F(RsaSign, EqualsOpensslsSignatureForBothHashes) {
    const auto key = load_pem(dir_->file("rsa.pem"));
    const auto data = bytes("some data the agent is asked to sign\n");
    // openssl signs a file, so the data is written out first.
    write_file(dir_->file("data"), std::string(data.begin(), data.end()));
    for (auto [hash, digest, name] : {std::tuple{sshkey::RsaHash::sha256, "sha256", "rsa-sha2-256"},
                                      std::tuple{sshkey::RsaHash::sha512, "sha512", "rsa-sha2-512"}}) {
        auto signature = sshkey::rsa_sign(key, hash, data);
        ASSERT_TRUE(signature) << sshkey::describe(signature.error());
        EXPECT_EQ(signature->algorithm, name);
        // PKCS#1 v1.5 signing uses no randomness, so the output must equal openssl's octet for
        // octet, and a second call must equal the first.
        EXPECT_EQ(signature->octets, openssl_signature(dir_->file("rsa.pem"), digest, dir_->file("data")));
        EXPECT_EQ(sshkey::rsa_sign(key, hash, data)->octets, signature->octets);
    }
}

TEST_F(RsaSign, KeyFromAnOpensshContainerSignsAsItsPemForm) {
    const auto path = keygen(*dir_, "container-rsa", "-t rsa -b 3072", "c");
    auto container = sshkey::read_openssh_container(read_file(path));
    ASSERT_TRUE(container);
    std::filesystem::copy_file(path, path + ".pem");
    // -p with an empty new passphrase and -m PEM rewrites the copied key in place in the PEM form
    // openssl reads.
    must_run({"ssh-keygen", "-q", "-p", "-N", "", "-m", "PEM", "-f", path + ".pem"});
    write_file(dir_->file("data"), "x");
    auto signature = sshkey::rsa_sign(*container->key(), sshkey::RsaHash::sha512, bytes("x"));
    ASSERT_TRUE(signature);
    // A 3072-bit modulus is 384 octets, the length every signature under it has.
    EXPECT_EQ(signature->octets.size(), 384u);
    EXPECT_EQ(signature->octets, openssl_signature(path + ".pem", "sha512", dir_->file("data")));
}

TEST_F(RsaSign, KeepsTheLeadingZeroOctetsOfTheModulusLength) {
    const auto key = load_pem(dir_->file("rsa1024.pem"));
    // A signature whose value has a zero top octet turns up only now and then, so up to 5000
    // messages are tried; the loop stops at the first one found.
    for (int i = 0;; ++i) {
        ASSERT_LT(i, 5000) << "no signature with a leading zero octet";
        const auto data = bytes("message " + std::to_string(i));
        auto signature = sshkey::rsa_sign(key, sshkey::RsaHash::sha256, data);
        ASSERT_TRUE(signature);
        // 1024 bits is 128 octets; the size must stay 128 even when the value's top octet is zero.
        ASSERT_EQ(signature->octets.size(), 128u);
        if (signature->octets[0] != 0) continue;
        write_file(dir_->file("data"), std::string(data.begin(), data.end()));
        EXPECT_EQ(signature->octets, openssl_signature(dir_->file("rsa1024.pem"), "sha256", dir_->file("data")));
        break;
    }
}

TEST_F(RsaSign, ChecksTheKeyBeforeUse) {
    const auto base = pair_of(dir_->file("rsa.pem"));  // n, e, d, iqmp, p, q
    const auto plus_two = [](const support::SecretBytes& field) {
        Botan::BigInt v(field.data(), field.size());
        return mpint_field(v + 2);
    };
    struct Case {
        const char* what;
        std::size_t field;
        support::SecretBytes value;
        sshkey::Error error;
    };
    // Each case replaces one field: q with nothing, p with p + 2 so that p times q is not n, d
    // with d + 2, e with the even 65536, and e with 2^33 + 1, which is odd, so evenness cannot be
    // why it fails.
    const Case cases[] = {
        {"empty q", 5, {}, sshkey::Error::integer_empty},
        {"p times q is not n", 4, plus_two(base.fields[4]), sshkey::Error::rsa_key_invalid},
        {"d does not invert e", 2, plus_two(base.fields[2]), sshkey::Error::rsa_key_invalid},
        {"even e", 1, mpint_field(Botan::BigInt(65536)), sshkey::Error::rsa_key_invalid},
        {"e of 2^33", 1, mpint_field(Botan::BigInt::power_of_2(33) + 1), sshkey::Error::rsa_key_invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy, so each case changes only its own field.
        auto pair = base;
        pair.fields[c.field] = c.value;
        auto key = sshkey::make_private_key(std::move(pair), "");
        ASSERT_TRUE(key);  // it loads; it cannot sign
        auto signature = sshkey::rsa_sign(*key, sshkey::RsaHash::sha256, bytes("d"));
        ASSERT_FALSE(signature);
        EXPECT_EQ(signature.error(), c.error);
    }
    // The stored coefficient is not used.
    auto pair = base;
    // A wrong iqmp of 7 must not stop signing.
    pair.fields[3] = mpint_field(Botan::BigInt(7));
    EXPECT_TRUE(sshkey::rsa_sign(make(std::move(pair)), sshkey::RsaHash::sha256, bytes("d")));
}

TEST_F(RsaSign, EachSigningFunctionServesOnlyItsKinds) {
    const auto rsa = load_pem(dir_->file("rsa.pem"));
    // sign refuses an RSA key with signing_unsupported; RSA goes through rsa_sign, which takes the
    // hash.
    auto wrong_way = sshkey::sign(rsa, bytes("d"));
    ASSERT_FALSE(wrong_way);
    EXPECT_EQ(wrong_way.error(), sshkey::Error::signing_unsupported);

    const auto ed = make(ed25519_pair(hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"),
                                      hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
    // The reverse direction is refused as well; which error is not checked.
    EXPECT_FALSE(sshkey::rsa_sign(ed, sshkey::RsaHash::sha256, bytes("d")));

    // P-521 ECDSA and DSA keys load from the container, but sign refuses them.
    for (const char* args : {"-t ecdsa -b 521", "-t dsa"}) {
        // args[4] is 'c' for "-t ecdsa -b 521" and 's' for "-t dsa", so the two key files get
        // distinct names.
        const auto path = keygen(*dir_, std::string("unsigned") + args[4], args, "c");
        auto container = sshkey::read_openssh_container(read_file(path));
        ASSERT_TRUE(container);
        auto signature = sshkey::sign(*container->key(), bytes("d"));
        ASSERT_FALSE(signature);
        EXPECT_EQ(signature.error(), sshkey::Error::signing_unsupported);
    }
}

// Four threads each sign 50 times with each key and count any result that differs from the one
// made before the threads started.
TEST_F(RsaSign, SigningFromSeveralThreadsGivesTheSameBytes) {
    const auto rsa = load_pem(dir_->file("rsa1024.pem"));
    const auto ecdsa = make(ecdsa_pair(sshkey::KeyType::ecdsa_p256, "nistp256", Botan::BigInt(99), Botan::BigInt(99)));
    const auto data = bytes("shared");
    const auto rsa_expected = sshkey::rsa_sign(rsa, sshkey::RsaHash::sha512, data)->octets;
    const auto ecdsa_expected = sshkey::sign(ecdsa, data)->octets;
    // Atomic since all four threads increment it.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (sshkey::rsa_sign(rsa, sshkey::RsaHash::sha512, data)->octets != rsa_expected) ++mismatches;
                if (sshkey::sign(ecdsa, data)->octets != ecdsa_expected) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(Sign, SignatureBlobIsAlgorithmThenOctets) {
    const sshkey::Signature signature{"ssh-ed25519", Bytes(64, 7)};
    const auto blob = sshkey::signature_blob(signature);
    // A 4-octet length, the 11 octets of "ssh-ed25519", a 4-octet length and 64 octets: 83 in all.
    ASSERT_EQ(blob.size(), 4u + 11 + 4 + 64);
    sshkey::WireReader r(blob);
    EXPECT_EQ(*r.text(), "ssh-ed25519");
    EXPECT_EQ(r.string()->size(), 64u);
    EXPECT_TRUE(r.at_end());
}

}  // namespace
