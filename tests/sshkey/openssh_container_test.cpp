/*
 * Tests the reader and decrypter of OpenSSH private-key containers against keys that ssh-keygen
 * makes in a temporary folder shared by the suite, and against copies altered through
 * container_parts. A test creates a file with keygen and reads it with read_openssh_container; for
 * an encrypted file it then calls decrypt_openssh_container with a passphrase. Results are
 * compared either with what ssh-keygen prints for the same file or with an expected sshkey::Error.
 * Altered copies come from parsing a real file into parts, changing one field and re-encoding with
 * cp::pem, so each case differs from a valid key in one place.
 */
#include "sshkey/openssh_container.hpp"

#include "sshkey/container_parts.hpp"
#include "sshkey/key_tools.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace key_tools;
namespace cp = container_parts;

// Views the characters as octets without copying, so the span is valid only while the string
// lives; callers pass it straight into one call, where even a temporary string lasts until the
// call returns.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One folder for the whole suite, created before the first test and removed after the last; since
// every test writes into it, each test gives its key files names of their own.
class OpensshContainer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = std::make_unique<TempDir>(); }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> OpensshContainer::dir_;

// One key kind to generate: the ssh-keygen type arguments, and the type and algorithm name the
// reader must report for the resulting file.
struct Kind {
    const char* args;
    sshkey::KeyType type;
    const char* algorithm;
};

// For each kind an unencrypted key is generated, and the container must agree with ssh-keygen on
// the same file: the public line from -y and the SHA-256 fingerprint from -l.
TEST_F(OpensshContainer, ReadsEveryKindAsTheToolsSeeIt) {
    const Kind kinds[] = {
        {"-t ed25519", sshkey::KeyType::ed25519, "ssh-ed25519"},
        {"-t ecdsa -b 256", sshkey::KeyType::ecdsa_p256, "ecdsa-sha2-nistp256"},
        {"-t ecdsa -b 384", sshkey::KeyType::ecdsa_p384, "ecdsa-sha2-nistp384"},
        {"-t ecdsa -b 521", sshkey::KeyType::ecdsa_p521, "ecdsa-sha2-nistp521"},
        {"-t rsa -b 2048", sshkey::KeyType::rsa, "ssh-rsa"},
        {"-t rsa -b 3072", sshkey::KeyType::rsa, "ssh-rsa"},
        {"-t dsa", sshkey::KeyType::dsa, "ssh-dss"},
    };
    // Gives each kind its own file name, kind0 upward, since the type arguments are not used in
    // the name.
    int n = 0;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.args);
        const auto path =
            keygen(*dir_, "kind" + std::to_string(n++), kind.args, "comment of " + std::string(kind.args));
        auto container = sshkey::read_openssh_container(read_file(path));
        ASSERT_TRUE(container) << sshkey::describe(container.error());
        EXPECT_FALSE(container->encrypted());
        ASSERT_TRUE(container->key().has_value());
        const auto& key = *container->key();
        EXPECT_EQ(key.type(), kind.type);
        EXPECT_EQ(key.algorithm_name(), kind.algorithm);
        EXPECT_EQ(key.comment(), "comment of " + std::string(kind.args));
        // The reference line is the tool's own -y output, with its trailing line end removed by
        // must_run.
        EXPECT_EQ(key.public_key_line(), must_run({"ssh-keygen", "-y", "-f", path}));
        EXPECT_EQ(container->public_key_line(), key.public_key_line());
        // The second word of the -l listing is the fingerprint, so at least two words are required
        // before indexing.
        const auto listing = split_words(must_run({"ssh-keygen", "-l", "-E", "sha256", "-f", path}));
        ASSERT_GE(listing.size(), 2u);
        EXPECT_EQ(key.fingerprint(), listing[1]);
        // The key's public blob must equal the blob the container holds in clear.
        EXPECT_EQ(key.public_key_blob(), container->public_key().blob);

        // Taken once: the container holds no key afterwards.
        const auto blob = key.public_key_blob();
        // take_key moves the key out: afterwards key() is empty and a second take finds nothing,
        // so a container hands its key out at most once.
        auto taken = container->take_key();
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(taken->public_key_blob(), blob);
        EXPECT_FALSE(container->key().has_value());
        EXPECT_FALSE(container->take_key().has_value());
    }
}

// Encrypts an Ed25519 key under each cipher the installed ssh lists with -Q cipher, so the set
// under test follows the local OpenSSH build; keygen's default of 4 rounds keeps the bcrypt step
// quick.
TEST_F(OpensshContainer, DecryptsEveryCipherTheToolsOffer) {
    const auto ciphers = split_words(must_run({"ssh", "-Q", "cipher"}));
    ASSERT_FALSE(ciphers.empty());
    for (const auto& cipher : ciphers) {
        SCOPED_TRACE(cipher);
        const auto path = keygen(*dir_, "cipher-" + cipher, "-t ed25519", "inside " + cipher, "pass phrase", cipher);
        const auto expected_line = must_run({"ssh-keygen", "-y", "-P", "pass phrase", "-f", path});
        auto container = sshkey::read_openssh_container(read_file(path));
        ASSERT_TRUE(container) << sshkey::describe(container.error());
        EXPECT_TRUE(container->encrypted());
        EXPECT_EQ(container->cipher_name(), cipher);
        EXPECT_EQ(container->kdf_name(), "bcrypt");
        EXPECT_FALSE(container->key().has_value());
        // Without decrypting, only the clear public key is known: no comment.
        const auto words = split_words(expected_line);
        // Before decryption the container's line is only the type and Base64 key, the first two
        // words of the tool's line.
        EXPECT_EQ(container->public_key_line(), words[0] + " " + words[1]);

        // A passphrase one letter off must fail, with no particular error required; an empty
        // passphrase must give passphrase_required specifically.
        auto wrong = sshkey::decrypt_openssh_container(*container, as_bytes("pass phrasf"));
        EXPECT_FALSE(wrong);
        auto none = sshkey::decrypt_openssh_container(*container, {});
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error(), sshkey::Error::passphrase_required);

        auto key = sshkey::decrypt_openssh_container(*container, as_bytes("pass phrase"));
        // ssh offers 3des-cbc, yet the decrypter reports it as cipher_unknown; the container
        // itself still read above, so only decryption ends this case early.
        if (cipher == "3des-cbc") {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error(), sshkey::Error::cipher_unknown);
            continue;
        }
        ASSERT_TRUE(key) << sshkey::describe(key.error());
        EXPECT_EQ(key->public_key_line(), expected_line);
        EXPECT_EQ(key->comment(), "inside " + cipher);
    }
}

// Any round count reads, since a listing needs only the clear part; decrypting refuses a count beyond the
// bound before anyone could derive a key with it.
TEST_F(OpensshContainer, RefusesToDecryptWithMoreBcryptRoundsThanRealKeysUse) {
    // A real aes256-ctr container, parsed once into parts so that each copy below changes only the
    // bcrypt round count.
    const auto parts = cp::parse(read_file(keygen(*dir_, "rounds", "-t ed25519", "c", "pw", "aes256-ctr")));
    const std::string wrong = "not the passphrase";
    // Counts up to and including max_bcrypt_rounds read without the too-many-rounds flag.
    for (std::uint32_t rounds : {1u, 100u, sshkey::max_bcrypt_rounds}) {
        auto container = sshkey::read_openssh_container(cp::pem(cp::with_bcrypt_rounds(parts, rounds)));
        ASSERT_TRUE(container) << rounds;
        EXPECT_FALSE(container->asks_too_many_rounds()) << rounds;
    }
    // Counts above the bound still read, still show as encrypted and still show the clear
    // ssh-ed25519 line. Decrypting with a wrong passphrase then gives kdf_rounds, not a passphrase
    // failure, which shows the bound is checked before any key is derived.
    for (std::uint32_t rounds : {sshkey::max_bcrypt_rounds + 1, 2000u, 0xFFFFFFFFu}) {
        auto container = sshkey::read_openssh_container(cp::pem(cp::with_bcrypt_rounds(parts, rounds)));
        ASSERT_TRUE(container) << rounds << ": " << sshkey::describe(container.error());
        EXPECT_TRUE(container->encrypted());
        EXPECT_TRUE(container->asks_too_many_rounds());
        // rfind starting at position 0 matches only a prefix, so this checks that the line begins
        // with the type name.
        EXPECT_EQ(container->public_key_line().rfind("ssh-ed25519 ", 0), 0u);
        auto key = sshkey::decrypt_openssh_container(*container, as_bytes(wrong));
        ASSERT_FALSE(key) << rounds;
        EXPECT_EQ(key.error(), sshkey::Error::kdf_rounds);
        EXPECT_EQ(sshkey::describe(key.error()), "too many key derivation rounds");
    }
}

// For both AEAD ciphers the 16 octets after the encrypted section are the tag. Flipping one bit in
// either the tag or the ciphertext leaves a container that reads but gives crypto on decryption.
TEST_F(OpensshContainer, RefusesATamperedAuthenticationTag) {
    for (const std::string cipher : {"aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
        SCOPED_TRACE(cipher);
        const auto path = keygen(*dir_, "tag-" + cipher, "-t ed25519", "c", "pw", cipher);
        auto parts = cp::parse(read_file(path));
        ASSERT_EQ(parts.tail.size(), 16u);
        // Each pass flips bit 0 of octet 3 in a fresh copy, so parts stays intact for the next
        // pass and for the short-tag case.
        for (auto* target : {&parts.tail, &parts.section}) {
            auto copy = parts;
            (target == &parts.tail ? copy.tail : copy.section)[3] ^= 1;
            auto container = sshkey::read_openssh_container(cp::pem(copy));
            ASSERT_TRUE(container);
            auto key = sshkey::decrypt_openssh_container(*container, as_bytes("pw"));
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error(), sshkey::Error::crypto);
        }
        // A 15-octet tag still reads as a container but must not decrypt; no specific error is
        // required.
        auto short_tag = parts;
        short_tag.tail.pop_back();
        auto container = sshkey::read_openssh_container(cp::pem(short_tag));
        ASSERT_TRUE(container);
        EXPECT_FALSE(sshkey::decrypt_openssh_container(*container, as_bytes("pw")));
    }
}

// Every prefix of the container body, from empty up to one octet short, must either fail to read
// or fail to decrypt, while the full body must both read and decrypt.
TEST_F(OpensshContainer, TruncationsFailAtEveryLength) {
    const auto plain = cp::parse(read_file(keygen(*dir_, "trunc-plain", "-t ecdsa -b 256", "t")));
    const auto locked = cp::parse(read_file(keygen(*dir_, "trunc-locked", "-t ed25519", "t", "pw", "aes256-ctr")));
    // One unencrypted ECDSA and one encrypted Ed25519 container; the whole-body check below
    // requires that decrypting the plain one with pw also succeeds.
    for (const auto* parts : {&plain, &locked}) {
        const auto der = cp::body(*parts);
        for (std::size_t length = 0; length < der.size(); ++length) {
            // The prefix of the given length; the cast turns the unsigned length into the
            // iterator's signed offset type.
            const cp::Bytes cut(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(length));
            auto container = sshkey::read_openssh_container(cp::pem(cut));
            if (container) {
                EXPECT_FALSE(sshkey::decrypt_openssh_container(*container, as_bytes("pw"))) << length;
            }
        }
        auto whole = sshkey::read_openssh_container(cp::pem(der));
        ASSERT_TRUE(whole);
        EXPECT_TRUE(sshkey::decrypt_openssh_container(*whole, as_bytes("pw")));
    }
}

// Damaged and unusual containers, each with the description the facility gives.
TEST_F(OpensshContainer, DescribesEachDamage) {
    // Unencrypted Ed25519 container whose private section is walked to recover the real public key
    // and secret strings, so hand-built sections can reuse them.
    const auto base = cp::parse(read_file(keygen(*dir_, "damage", "-t ed25519", "d")));
    // The two check integers and the key type name are skipped, in the order the section stores
    // them, to reach the public key and then the secret.
    sshkey::WireReader r(base.section);
    (void)r.u32();
    (void)r.u32();
    (void)r.text();
    const auto public_key = cp::bytes(*r.string());
    const auto secret = cp::bytes(*r.string());

    // Builds a section from an Ed25519Section with only the named fields set; an empty public key
    // or secret falls back to the real one, so each case changes one thing.
    auto with_section = [&](cp::Ed25519Section s) {
        s.public_key = s.public_key.empty() ? public_key : s.public_key;
        s.secret = s.secret.empty() ? secret : s.secret;
        auto c = base;
        c.section = cp::section(s);
        return cp::pem(c);
    };
    // Applies the given change to a copy of the parsed parts and re-encodes the result as PEM.
    auto with = [&](auto change) {
        auto c = base;
        change(c);
        return cp::pem(c);
    };
    // Flipping bit 5 of octet 5 makes a public half that no longer matches the container's clear
    // public blob.
    auto other_key = public_key;
    other_key[5] ^= 0x20;
    // The uncompressed-point prefix 0x04 followed by 64 octets of 0x01, the length of a P-256
    // point but not a point on the curve.
    cp::Bytes off_curve{0x04};
    off_curve.resize(65, 0x01);
    sshkey::WireWriter ecdsa_blob;
    ecdsa_blob.string(std::string_view("ecdsa-sha2-nistp256"));
    ecdsa_blob.string(std::string_view("nistp256"));
    ecdsa_blob.string(off_curve);
    // The same point in a blob whose algorithm names nistp256 while its curve field names
    // nistp384.
    sshkey::WireWriter wrong_curve;
    wrong_curve.string(std::string_view("ecdsa-sha2-nistp256"));
    wrong_curve.string(std::string_view("nistp384"));
    wrong_curve.string(off_curve);

    struct Case {
        const char* what;
        std::string text;
        sshkey::Error error;
    };
    // Every case must fail to read, with its error compared by description.
    const Case cases[] = {
        {"not PEM", "openssh-key-v1", sshkey::Error::pem},
        {"other label", cp::pem(cp::body(base), "OPENSSH PUBLIC KEY"), sshkey::Error::pem_label},
        {"end label differs",
         [&] {
             auto t = cp::pem(base);
             // Replaces the 11 characters END OPENSSH with END OPENSSX, so the end label alone
             // differs from the begin label.
             return t.replace(t.find("END OPENSSH"), 11, "END OPENSSX");
         }(),
         sshkey::Error::pem_label},
        {"Base64 broken",
         [&] {
             auto t = cp::pem(base);
             // Offset 60 lies past the begin line, inside the Base64 body, and * is outside the
             // Base64 alphabet.
             t[60] = '*';
             return t;
         }(),
         sshkey::Error::base64},
        {"magic", with([](auto& c) { c.magic[3] = 'X'; }), sshkey::Error::magic},
        {"two keys", with([](auto& c) { c.key_count = 2; }), sshkey::Error::key_count},
        {"no keys", with([](auto& c) { c.key_count = 0; }), sshkey::Error::key_count},
        {"unknown public algorithm", with([&](auto& c) { c.public_blob = cp::ed25519_blob(public_key, "ssh-foo"); }),
         sshkey::Error::algorithm_unknown},
        {"public key too short", with([&](auto& c) { c.public_blob = cp::ed25519_blob(cp::Bytes(31, 1)); }),
         sshkey::Error::length_invalid},
        {"public blob with trailing octet", with([&](auto& c) { c.public_blob.push_back(0); }),
         sshkey::Error::trailing_data},
        {"point off the curve", with([&](auto& c) { c.public_blob = ecdsa_blob.bytes(); }),
         sshkey::Error::point_invalid},
        {"curve name differs", with([&](auto& c) { c.public_blob = wrong_curve.bytes(); }),
         sshkey::Error::curve_mismatch},
        {"kdf without cipher", with([](auto& c) { c.kdf = "bcrypt"; }), sshkey::Error::kdf_unknown},
        {"kdf options without cipher", with([](auto& c) { c.kdf_options = {0}; }), sshkey::Error::encoding},
        {"octets after the section", with([](auto& c) { c.tail = {1}; }), sshkey::Error::trailing_data},
        {"section not a whole block", with([](auto& c) { c.section.push_back(9); }), sshkey::Error::length_invalid},
        {"check integers differ", with_section({.check2 = 0x11223345}), sshkey::Error::check_mismatch},
        {"padding not 1, 2, 3", with_section({.comment = "ab", .break_padding = true}), sshkey::Error::padding},
        {"padding of a whole block", with_section({.comment = "ab", .extra_padding_blocks = 1}),
         sshkey::Error::padding},
        {"public halves differ", with_section({.public_key = other_key}), sshkey::Error::public_key_incorrect},
        {"unknown private algorithm", with_section({.type = "ssh-foo"}), sshkey::Error::algorithm_unknown},
    };
    // The errors are compared through describe, so two errors with the same description count as a
    // match.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto container = sshkey::read_openssh_container(c.text);
        ASSERT_FALSE(container);
        EXPECT_EQ(sshkey::describe(container.error()), sshkey::describe(c.error));
    }
    // The section made by hand reads when nothing is damaged.
    auto fine = sshkey::read_openssh_container(with_section({}));
    // The expected comment hand made must be cp::Ed25519Section's default, because
    // with_section({}) sets no field and the base key's comment was d.
    ASSERT_TRUE(fine) << sshkey::describe(fine.error());
    EXPECT_EQ(fine->key()->comment(), "hand made");
}

// An encrypted container whose cipher or KDF the decrypter cannot handle still reads, so its clear
// public key stays visible; only decryption fails.
TEST_F(OpensshContainer, ReadsEncryptedContainersWhoseCipherItCannotUse) {
    const auto path = keygen(*dir_, "odd-cipher", "-t ed25519", "c", "pw", "aes256-ctr");
    auto parts = cp::parse(read_file(path));
    parts.cipher = "twofish256-cbc";
    auto container = sshkey::read_openssh_container(cp::pem(parts));
    ASSERT_TRUE(container);
    EXPECT_TRUE(container->encrypted());
    auto key = sshkey::decrypt_openssh_container(*container, as_bytes("pw"));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), sshkey::Error::cipher_unknown);

    // Each variant starts again from a fresh parse of the same file, so the changes do not
    // accumulate.
    parts = cp::parse(read_file(path));
    parts.kdf = "scrypt";
    container = sshkey::read_openssh_container(cp::pem(parts));
    ASSERT_TRUE(container);
    key = sshkey::decrypt_openssh_container(*container, as_bytes("pw"));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), sshkey::Error::kdf_unknown);

    parts = cp::parse(read_file(path));
    parts.kdf_options = {0, 0, 0, 0, 0, 0, 0, 16};  // empty salt
    container = sshkey::read_openssh_container(cp::pem(parts));
    ASSERT_TRUE(container);
    // Options with an empty salt read as a container but must not decrypt; no specific error is
    // required.
    EXPECT_FALSE(sshkey::decrypt_openssh_container(*container, as_bytes("pw")));
}

}  // namespace
