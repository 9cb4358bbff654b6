#include "vault_agent/private_key_reader.hpp"

#include "sshkey/container_parts.hpp"
#include "sshkey/key_tools.hpp"
#include "sshkey/wire.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using namespace key_tools;
namespace cp = container_parts;
using vault_agent::KeyInput;

constexpr std::string_view unreadable = "私鑰格式錯誤：無法辨識的 PEM 內容";
constexpr std::string_view passphrase_missing = "這把私鑰有密碼，請在項目裡填上私鑰密碼";
constexpr std::string_view passphrase_wrong = "私鑰密碼不正確";
constexpr std::string_view legacy_hint = "有密碼的舊式 PEM 私鑰不支援，請先轉成 OpenSSH 格式：ssh-keygen -p -f <檔案>";
constexpr std::string_view ec_curve = "只支援 P-256 / P-384 的 EC 私鑰";

KeyInput input(std::string_view text, std::optional<std::string_view> passphrase = std::nullopt) {
    KeyInput in{"id-1", "key name", support::SecretString(text), std::nullopt, true};
    if (passphrase) in.passphrase.emplace(*passphrase);
    return in;
}

std::string error_of(const KeyInput& in) {
    auto key = vault_agent::parse_private_key(in);
    return key ? "loaded" : key.error();
}

std::string line_of(const KeyInput& in) {
    auto key = vault_agent::parse_private_key(in);
    return key ? key->private_key.public_key_line() : "error: " + key.error();
}

class PrivateKeyReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        auto& d = *dir_;
        keygen(d, "ed", "-t ed25519", "ed comment");
        keygen(d, "ed-locked", "-t ed25519", "inner comment", "correct horse", "aes256-ctr");
        keygen(d, "ed-3des", "-t ed25519", "c", "correct horse", "3des-cbc");
        keygen(d, "dsa", "-t dsa", "c");
        keygen(d, "dsa-locked", "-t dsa", "c", "pw");
        keygen(d, "p521", "-t ecdsa -b 521", "big curve");
        const auto f = [&](const char* name) { return d.file(name); };
        must_run({"openssl", "genrsa", "-traditional", "-out", f("rsa1.pem"), "2048"});
        must_run({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", f("rsa1.pem"), "-out", f("rsa8.pem")});
        must_run({"openssl", "genrsa", "-traditional", "-out", f("rsa512.pem"), "512"});
        must_run({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", f("rsa512.pem"), "-out", f("rsa512-8.pem")});
        must_run(
            {"openssl", "genrsa", "-aes128", "-traditional", "-passout", "pass:x", "-out", f("legacy.pem"), "1024"});
        must_run({"openssl", "pkcs8", "-topk8", "-v2", "aes256", "-passout", "pass:x", "-in", f("rsa1.pem"), "-out",
                  f("rsa8-enc.pem")});
        for (const char* curve : {"prime256v1", "secp384r1", "secp521r1"}) {
            const std::string name = curve;
            must_run({"openssl", "ecparam", "-name", name, "-genkey", "-noout", "-out", f((name + ".pem").c_str())});
            must_run({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", f((name + ".pem").c_str()), "-out",
                      f((name + "-8.pem").c_str())});
        }
        must_run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", f("ed-8.pem")});
        write_file(f("dsa-8.pem"), must_run({"openssl", "dsaparam", "-noout", "-genkey", "1024"}) + "\n");
        must_run({"openssl", "pkey", "-in", f("dsa-8.pem"), "-traditional", "-out", f("dsa-legacy.pem")});
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::string text(const char* name) { return read_file(dir_->file(name)); }
    static std::string reference(const char* name) { return must_run({"ssh-keygen", "-y", "-f", dir_->file(name)}); }
    static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> PrivateKeyReader::dir_;

TEST_F(PrivateKeyReader, OpensshEd25519LoadsWhateverThePassphraseSays) {
    for (std::optional<std::string_view> passphrase : {std::optional<std::string_view>{}, {""}, {"anything"}}) {
        auto key = vault_agent::parse_private_key(input(text("ed"), passphrase));
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(key->id, "id-1");
        EXPECT_EQ(key->name, "key name");
        EXPECT_TRUE(key->confirm);
        const std::vector<std::uint8_t> prefix{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9'};
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), key->public_key_blob.begin()));
        EXPECT_EQ(key->public_key_blob, key->private_key.public_key_blob());
        EXPECT_EQ(key->fingerprint.size(), 50u);
        EXPECT_EQ(key->fingerprint,
                  split_words(must_run({"ssh-keygen", "-l", "-E", "sha256", "-f", dir_->file("ed")}))[1]);
        EXPECT_EQ(key->private_key.public_key_line(), reference("ed"));
        EXPECT_EQ(key->private_key.comment(), "ed comment");
    }
}

TEST_F(PrivateKeyReader, WhiteSpaceAroundTheTextChangesNothing) {
    const auto bare = line_of(input(text("ed")));
    for (const std::string around : {"\n\n  ", " \t\r\n", "\u3000\u00a0", "\u2028\u0085\v\f"}) {
        EXPECT_EQ(line_of(input(around + text("ed") + around)), bare);
        EXPECT_EQ(line_of(input(around + text("prime256v1.pem") + around)), reference("prime256v1.pem"));
    }
}

TEST_F(PrivateKeyReader, EncryptedContainerNeedsTheRightPassphrase) {
    EXPECT_EQ(error_of(input(text("ed-locked"))), passphrase_missing);
    EXPECT_EQ(error_of(input(text("ed-locked"), "")), passphrase_missing);
    EXPECT_EQ(error_of(input(text("ed-locked"), "correct horse ")), passphrase_wrong);
    auto key = vault_agent::parse_private_key(input(text("ed-locked"), "correct horse"));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->private_key.comment(), "inner comment");
    EXPECT_EQ(key->private_key.public_key_line(),
              must_run({"ssh-keygen", "-y", "-P", "correct horse", "-f", dir_->file("ed-locked")}));
    // A cipher the reader cannot use reads as a wrong passphrase.
    EXPECT_EQ(error_of(input(text("ed-3des"), "correct horse")), passphrase_wrong);
}

TEST_F(PrivateKeyReader, ABcryptRoundCountBeyondWhatKeysUseIsAFormatError) {
    // The many rounds careful users give ssh-keygen -a still load.
    const auto hundred = keygen(*dir_, "ed-100", "-t ed25519", "a hundred rounds", "correct horse", "", 100);
    auto key = vault_agent::parse_private_key(input(read_file(hundred), "correct horse"));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->private_key.comment(), "a hundred rounds");

    // Far more, in a damaged or hostile file, are refused before any derivation, whatever the passphrase.
    const auto parts = cp::parse(text("ed-locked"));
    for (std::uint32_t rounds : {2000u, 0xFFFFFFFFu}) {
        const auto patched = cp::pem(cp::with_bcrypt_rounds(parts, rounds));
        for (std::optional<std::string_view> passphrase :
             {std::optional<std::string_view>{}, {"wrong"}, {"correct horse"}})
            EXPECT_EQ(error_of(input(patched, passphrase)), "私鑰格式錯誤：too many key derivation rounds") << rounds;
    }
}

TEST_F(PrivateKeyReader, RefusesKindsItCannotSignWithAfterThePassphrase) {
    EXPECT_EQ(error_of(input(text("dsa"))), "不支援的金鑰類型 ssh-dss");
    EXPECT_EQ(error_of(input(text("dsa-locked"))), passphrase_missing);
    EXPECT_EQ(error_of(input(text("dsa-locked"), "nope")), passphrase_wrong);
    EXPECT_EQ(error_of(input(text("dsa-locked"), "pw")), "不支援的金鑰類型 ssh-dss");

    // A security-key container made by hand: the reader carries the kind and names it.
    sshkey::WireWriter blob, section;
    const std::vector<std::uint8_t> public_key(32, 7);
    blob.string(std::string_view("sk-ssh-ed25519@openssh.com"));
    blob.string(public_key);
    blob.string(std::string_view("ssh:"));
    section.u32(5);
    section.u32(5);
    section.raw(blob.bytes());
    section.u8(1);
    section.string(std::string_view("handle"));
    section.string(std::string_view(""));
    section.string(std::string_view("fido"));
    auto octets = section.bytes();
    for (std::uint8_t pad = 1; octets.size() % 8 != 0; ++pad) octets.push_back(pad);
    cp::Container c;
    c.public_blob = blob.bytes();
    c.section = octets;
    EXPECT_EQ(error_of(input(cp::pem(c))), "不支援的金鑰類型 sk-ssh-ed25519@openssh.com");
}

TEST_F(PrivateKeyReader, EcdsaP521FromAContainerLoads) {
    auto key = vault_agent::parse_private_key(input(text("p521")));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->private_key.algorithm_name(), "ecdsa-sha2-nistp521");
    EXPECT_EQ(key->private_key.public_key_line(), reference("p521"));
}

TEST_F(PrivateKeyReader, PemKeysLoadWithoutComment) {
    const char* files[] = {"rsa1.pem",      "rsa8.pem",         "prime256v1.pem",
                           "secp384r1.pem", "prime256v1-8.pem", "secp384r1-8.pem"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        auto key = vault_agent::parse_private_key(input(text(file)));
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(key->private_key.public_key_line(), reference(file));
        EXPECT_EQ(split_words(key->private_key.public_key_line()).size(), 2u);
        EXPECT_EQ(key->fingerprint,
                  split_words(must_run({"ssh-keygen", "-l", "-E", "sha256", "-f", dir_->file(file)}))[1]);
    }
    auto pkcs1 = vault_agent::parse_private_key(input(text("rsa1.pem")));
    auto pkcs8 = vault_agent::parse_private_key(input(text("rsa8.pem")));
    EXPECT_EQ(pkcs1->public_key_blob, pkcs8->public_key_blob);
    EXPECT_EQ(pkcs1->fingerprint, pkcs8->fingerprint);
}

TEST_F(PrivateKeyReader, Pkcs8Ed25519ReadsLeniently) {
    const auto pem = text("ed-8.pem");
    must_run({"openssl", "pkey", "-in", dir_->file("ed-8.pem"), "-pubout", "-outform", "DER", "-out",
              dir_->file("ed-8.der")});
    const auto public_der = read_bytes(dir_->file("ed-8.der"));
    auto key = vault_agent::parse_private_key(input(pem));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->private_key.algorithm_name(), "ssh-ed25519");
    // The blob ends with the 32 octets of the public key openssl derives.
    ASSERT_EQ(public_der.size(), 44u);
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(key->public_key_blob[key->public_key_blob.size() - 32 + i], public_der[12 + i]);

    auto crlf = pem;
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    auto spaced = pem;
    spaced.insert(spaced.find('\n') + 10, "  \t ");
    auto padded = pem;
    padded.insert(padded.rfind("\n-----END"), "==");
    for (const auto& variant : {crlf, spaced, padded}) EXPECT_EQ(line_of(input(variant)), line_of(input(pem)));

    // A longer PrivateKeyInfo, one that also carries the public key, is not read.
    const auto body = split_words(pem)[3];
    auto der = vault_agent::decode_base64_lenient(body);
    ASSERT_EQ(der->size(), 48u);
    std::vector<std::uint8_t> v2(der->begin(), der->end());
    v2[1] = 0x51;
    v2[4] = 0x01;
    v2.insert(v2.end(), {0x81, 0x21, 0x00});
    v2.insert(v2.end(), key->public_key_blob.end() - 32, key->public_key_blob.end());
    EXPECT_EQ(error_of(input(cp::pem(v2, "PRIVATE KEY"))), unreadable);
}

// Every text of the reader, each where it belongs.
TEST_F(PrivateKeyReader, GivesEachFailureItsText) {
    auto broken_container = text("ed");
    broken_container.replace(broken_container.find('\n') + 1, 4, "AAAA");
    auto broken_base64 = text("ed");
    broken_base64[broken_base64.find('\n') + 5] = '!';
    auto pkcs1_as_pkcs8 = text("rsa1.pem");
    for (auto at = pkcs1_as_pkcs8.find("RSA PRIVATE"); at != std::string::npos; at = pkcs1_as_pkcs8.find("RSA PRIVATE"))
        pkcs1_as_pkcs8.erase(at, 4);
    auto encrypted_in_body = text("rsa1.pem");
    encrypted_in_body.insert(encrypted_in_body.find('\n') + 1, "ENCRYPTED");
    auto broken_sec1 = text("prime256v1.pem");
    broken_sec1[broken_sec1.find('\n') + 8] ^= 1;
    auto broken_pkcs1 = text("rsa1.pem");
    broken_pkcs1[broken_pkcs1.find('\n') + 8] ^= 1;
    const std::string putty =
        "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: k\nPublic-Lines: 2\nAAAAC3NzaC1lZDI1NTE5\n";

    const std::pair<std::string, std::string_view> cases[] = {
        {broken_container, "私鑰格式錯誤：not an OpenSSH private key"},
        {broken_base64, "私鑰格式錯誤：Base64 encoding error"},
        {text("ed") + "trailing", "私鑰格式錯誤：PEM error in encapsulated text"},
        {text("legacy.pem"), legacy_hint},
        {text("rsa8-enc.pem"), legacy_hint},
        {encrypted_in_body, legacy_hint},
        {text("rsa512.pem"), "RSA 私鑰無法使用：key size invalid"},
        {text("rsa512-8.pem"), "RSA 私鑰無法使用：key size invalid"},
        {text("secp521r1.pem"), ec_curve},
        {broken_sec1, ec_curve},
        {pkcs1_as_pkcs8, unreadable},
        {broken_pkcs1, unreadable},
        {text("secp521r1-8.pem"), unreadable},
        {text("dsa-8.pem"), unreadable},
        {text("dsa-legacy.pem"), unreadable},
        {reference("ed") + "\n", unreadable},
        {putty, unreadable},
        {"", unreadable},
        {"-----BEGIN OPENSSH PRIVATE KEY-----", "私鑰格式錯誤：PEM error in encapsulated text"},
    };
    for (const auto& [key_text, expected] : cases) {
        SCOPED_TRACE(key_text.substr(0, 80));
        EXPECT_EQ(error_of(input(key_text, "x")), expected);
    }
}

TEST_F(PrivateKeyReader, TheInputIsLeftAsItWas) {
    const auto in = input(text("ed-locked"), "wrong");
    (void)vault_agent::parse_private_key(in);
    EXPECT_EQ(in.private_key.view(), text("ed-locked"));
    EXPECT_EQ(in.passphrase->view(), "wrong");
}

}  // namespace
