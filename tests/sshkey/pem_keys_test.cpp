/*
 * Tests the readers for PKCS#1, PKCS#8 and SEC1 private keys by comparing them with ssh-keygen -y
 * on the same files, which openssl generates. Decoded DER becomes a KeyPair through rsa_key_pair
 * or a decode_*_ec call, then a private key with an empty comment. line_of turns that key into an
 * OpenSSH public line, and any failure into error text, so success and failure compare as plain
 * strings. A last test builds ECPrivateKey structures by hand with Botan's DER encoder to check
 * the rules on the secret and the public point.
 */
#include "sshkey/pem_keys.hpp"

#include "sshkey/key_tools.hpp"
#include "sshkey/pem.hpp"
#include "sshkey/private_key.hpp"

#include <botan/bigint.h>
#include <botan/der_enc.h>
#include <botan/ec_group.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace key_tools;

// An error at either step becomes error: plus its description, so a failure shows up inside the
// EXPECT_EQ message; the key is made with an empty comment, and the test checks that it stays
// empty.
std::string line_of(sshkey::Result<sshkey::KeyPair> pair) {
    if (!pair) return "error: " + std::string(sshkey::describe(pair.error()));
    auto key = sshkey::make_private_key(std::move(*pair), {});
    if (!key) return "error: " + std::string(sshkey::describe(key.error()));
    EXPECT_EQ(key->comment(), "");
    return key->public_key_line();
}

class PemKeys : public ::testing::Test {
protected:
    // Every file the suite uses is made once: a traditional PKCS#1 RSA key, SEC1 keys on three
    // curves, and a PKCS#8 copy of each of these.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        must_run({"openssl", "genrsa", "-traditional", "-out", dir_->file("rsa1.pem"), "2048"});
        must_run(
            {"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", dir_->file("rsa1.pem"), "-out", dir_->file("rsa8.pem")});
        must_run({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", dir_->file("p256.pem")});
        must_run({"openssl", "ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", dir_->file("p384.pem")});
        must_run({"openssl", "ecparam", "-name", "secp521r1", "-genkey", "-noout", "-out", dir_->file("p521.pem")});
        for (const char* name : {"p256", "p384", "p521"})
            must_run({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", dir_->file(std::string(name) + ".pem"), "-out",
                      dir_->file(std::string(name) + "-8.pem")});
    }
    static void TearDownTestSuite() { dir_.reset(); }
    // The expected public line, read by ssh-keygen -y from the PEM file itself.
    static std::string reference(const char* name) { return must_run({"ssh-keygen", "-y", "-f", dir_->file(name)}); }
    static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> PemKeys::dir_;

TEST_F(PemKeys, RsaFromPkcs1AndPkcs8GivesTheSameSshKey) {
    const auto expected = reference("rsa1.pem");
    auto pkcs1 = sshkey::decode_pkcs1_rsa(der_of(dir_->file("rsa1.pem")));
    ASSERT_TRUE(pkcs1);
    EXPECT_EQ(line_of(sshkey::rsa_key_pair(*pkcs1)), expected);
    auto pkcs8 = sshkey::decode_pkcs8_rsa(der_of(dir_->file("rsa8.pem")));
    ASSERT_TRUE(pkcs8);
    EXPECT_EQ(line_of(sshkey::rsa_key_pair(*pkcs8)), expected);

    // Each form only under its own reader.
    EXPECT_FALSE(sshkey::decode_pkcs1_rsa(der_of(dir_->file("rsa8.pem"))));
    EXPECT_FALSE(sshkey::decode_pkcs8_rsa(der_of(dir_->file("rsa1.pem"))));
    // An EC key in PKCS#8 has the right outer structure but names another algorithm, so the error
    // is algorithm_unknown.
    auto ec_as_rsa = sshkey::decode_pkcs8_rsa(der_of(dir_->file("p256-8.pem")));
    ASSERT_FALSE(ec_as_rsa);
    EXPECT_EQ(ec_as_rsa.error(), sshkey::Error::algorithm_unknown);
}

TEST_F(PemKeys, RsaKeyPairChecksSizeAndNumbers) {
    // A 512-bit key decodes, but rsa_key_pair refuses it with key_size.
    must_run({"openssl", "genrsa", "-traditional", "-out", dir_->file("rsa512.pem"), "512"});
    auto small = sshkey::decode_pkcs1_rsa(der_of(dir_->file("rsa512.pem")));
    ASSERT_TRUE(small);
    auto refused = sshkey::rsa_key_pair(*small);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sshkey::Error::key_size);

    auto key = *sshkey::decode_pkcs1_rsa(der_of(dir_->file("rsa1.pem")));
    // Putting dp in place of d keeps the structure but breaks the numbers, which rsa_key_pair
    // reports as rsa_key_invalid.
    auto swapped = key;
    swapped.d = key.dp;
    auto bad = sshkey::rsa_key_pair(swapped);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), sshkey::Error::rsa_key_invalid);
    auto even_e = key;
    // Big-endian 0x010000 is 65536, an even public exponent; only failure is required.
    even_e.e = {0x01, 0x00, 0x00};
    EXPECT_FALSE(sshkey::rsa_key_pair(even_e));
}

TEST_F(PemKeys, EcFromSec1AndPkcs8MatchesTheTools) {
    struct Case {
        const char* sec1;
        const char* pkcs8;
        sshkey::Curve curve;
        sshkey::Curve other;
    };
    // For each key, other is a curve the key is not on, so reading under it must fail; the SEC1
    // reader given PKCS#8 DER must fail too.
    for (const auto& c : {Case{"p256.pem", "p256-8.pem", sshkey::Curve::p256, sshkey::Curve::p384},
                          Case{"p384.pem", "p384-8.pem", sshkey::Curve::p384, sshkey::Curve::p256}}) {
        SCOPED_TRACE(c.sec1);
        const auto expected = reference(c.sec1);
        EXPECT_EQ(line_of(sshkey::decode_sec1_ec(der_of(dir_->file(c.sec1)), c.curve)), expected);
        EXPECT_EQ(line_of(sshkey::decode_pkcs8_ec(der_of(dir_->file(c.pkcs8)), c.curve)), expected);
        EXPECT_FALSE(sshkey::decode_pkcs8_ec(der_of(dir_->file(c.pkcs8)), c.other));
        EXPECT_FALSE(sshkey::decode_sec1_ec(der_of(dir_->file(c.pkcs8)), c.curve));
    }
    EXPECT_FALSE(sshkey::decode_sec1_ec(der_of(dir_->file("p384.pem")), sshkey::Curve::p256));
    // P-521 keys are refused under either smaller curve, in both forms.
    for (auto curve : {sshkey::Curve::p256, sshkey::Curve::p384}) {
        EXPECT_FALSE(sshkey::decode_sec1_ec(der_of(dir_->file("p521.pem")), curve));
        EXPECT_FALSE(sshkey::decode_pkcs8_ec(der_of(dir_->file("p521-8.pem")), curve));
    }
}

TEST_F(PemKeys, Sec1WithoutPublicKeyOrWithExplicitParametersStillReads) {
    // openssl writes one copy without the optional public key and one with the curve parameters
    // spelled out; both must give the original's public line.
    must_run({"openssl", "ec", "-in", dir_->file("p256.pem"), "-no_public", "-out", dir_->file("p256-np.pem")});
    must_run(
        {"openssl", "ec", "-in", dir_->file("p256.pem"), "-param_enc", "explicit", "-out", dir_->file("p256-ex.pem")});
    const auto expected = reference("p256.pem");
    EXPECT_EQ(line_of(sshkey::decode_sec1_ec(der_of(dir_->file("p256-np.pem")), sshkey::Curve::p256)), expected);
    EXPECT_EQ(line_of(sshkey::decode_sec1_ec(der_of(dir_->file("p256-ex.pem")), sshkey::Curve::p256)), expected);
}

// ECPrivateKey made by hand: version, secret, optional [1] public key.
std::vector<std::uint8_t> be32(const Botan::BigInt& value) {
    // Left-pads the value with zeros to exactly 32 octets, the P-256 scalar width.
    const auto octets = Botan::BigInt::encode_1363(value, 32);
    return {octets.begin(), octets.end()};
}

std::vector<std::uint8_t> ec_private_key(std::size_t version, const std::vector<std::uint8_t>& secret,
                                         const std::vector<std::uint8_t>& point, bool trailing = false) {
    // Writes a SEQUENCE of version and OCTET STRING secret, then, if a point is given, a
    // constructed field tagged 1 holding it as a BIT STRING.
    std::vector<std::uint8_t> out;
    Botan::DER_Encoder der(out);
    der.start_cons(Botan::SEQUENCE).encode(version).encode(secret, Botan::OCTET_STRING);
    if (!point.empty()) {
        der.start_cons(Botan::ASN1_Tag(1), Botan::PRIVATE).encode(point, Botan::BIT_STRING).end_cons();
    }
    // trailing adds an INTEGER 5 inside the sequence after the public key, giving the reader a
    // field it must refuse.
    if (trailing) der.encode(std::size_t{5});
    der.end_cons();
    return out;
}

// Each case pairs a rule on the secret or public point with whether decode_sec1_ec must accept it.
TEST(PemKeysByHand, Sec1SecretRules) {
    const Botan::EC_Group group("secp256r1");
    // The group order as octets; a secret equal to it lies outside the valid range 1 to n-1.
    const auto order = Botan::BigInt::encode(group.get_order());
    const Botan::BigInt small_secret("0x00000000000000000000000000000000112233445566778899aabbccddeeff01");
    const auto point_of = [&](const Botan::BigInt& x) {
        return (group.get_base_point() * x).encode(Botan::PointGFp::UNCOMPRESSED);
    };
    // A 24-octet secret is accepted, while the same value with its first octet dropped (23 octets)
    // is refused, so the reader limits the secret's encoded length from below as well as checking
    // its value.
    const auto secret24 = Botan::BigInt::encode(Botan::BigInt("0x112233445566778899aabbccddeeff001122334455667788"));

    struct Case {
        const char* what;
        std::vector<std::uint8_t> der;
        bool loads;
    };
    const Case cases[] = {
        {"24 octets, taken with leading zeros", ec_private_key(1, secret24, {}), true},
        {"23 octets", ec_private_key(1, std::vector<std::uint8_t>(secret24.begin() + 1, secret24.end()), {}), false},
        {"zero", ec_private_key(1, std::vector<std::uint8_t>(32, 0), {}), false},
        {"the group order", ec_private_key(1, order, {}), false},
        {"public key of another secret", ec_private_key(1, be32(small_secret), point_of(small_secret + 1)), false},
        {"its own public key", ec_private_key(1, be32(small_secret), point_of(small_secret)), true},
        {"version 2", ec_private_key(2, be32(small_secret), {}), false},
        {"field after the public key", ec_private_key(1, be32(small_secret), point_of(small_secret), true), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sshkey::decode_sec1_ec(c.der, sshkey::Curve::p256).has_value(), c.loads);
    }
}

}  // namespace
