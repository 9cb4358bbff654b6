/*
 * Turns the text of a pushed key into an AgentKey, or into a message the user can read. The
 * trimmed text is sorted by its PEM marker. An OpenSSH container takes its own path, and only that
 * path uses the passphrase. PKCS#1, SEC1 and PKCS#8 text each give a key pair, which
 * make_private_key turns into a key. Every failure is a string carried in support::expected, and
 * KV_TRY passes it up unchanged. At the end only the types in loads are accepted, and the result
 * takes the id, name and confirm flag from the input.
 */
#include "vault_agent/private_key_reader.hpp"

#include "sshkey/openssh_container.hpp"
#include "sshkey/pem.hpp"
#include "sshkey/pem_keys.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <array>

namespace vault_agent {

namespace {

constexpr std::string_view text_unreadable_pem = "私鑰格式錯誤：無法辨識的 PEM 內容";
constexpr std::string_view text_format_prefix = "私鑰格式錯誤：";
constexpr std::string_view text_passphrase_missing = "這把私鑰有密碼，請在項目裡填上私鑰密碼";
constexpr std::string_view text_passphrase_wrong = "私鑰密碼不正確";
constexpr std::string_view text_legacy_encrypted =
    "有密碼的舊式 PEM 私鑰不支援，請先轉成 OpenSSH 格式：ssh-keygen -p -f <檔案>";
constexpr std::string_view text_rsa_unusable_prefix = "RSA 私鑰無法使用：";
constexpr std::string_view text_ec_curve = "只支援 P-256 / P-384 的 EC 私鑰";
constexpr std::string_view text_key_unusable_prefix = "私鑰無法使用：";
constexpr std::string_view text_key_type_prefix = "不支援的金鑰類型 ";

// RFC 8410: version 0, algorithm 1.3.101.112, an OCTET STRING wrapping the 32-octet seed.
constexpr std::array<std::uint8_t, 16> ed25519_pkcs8_prefix{0x30, 0x2E, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                                            0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

using Failure = support::unexpected<std::string>;
using KeyPairResult = support::expected<sshkey::KeyPair, std::string>;

Failure failure(std::string_view text) { return Failure(std::string(text)); }
// The message is the prefix followed by sshkey::describe's text for the error.
Failure failure(std::string_view prefix, sshkey::Error error) {
    return Failure(std::string(prefix) + std::string(sshkey::describe(error)));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

support::expected<sshkey::PrivateKey, std::string> read_openssh(std::string_view text, const KeyInput& input) {
    auto container = sshkey::read_openssh_container(text);
    if (!container) return failure(text_format_prefix, container.error());
    // Unlocking refuses the rounds of a damaged or hostile container as if it could not be read at all.
    if (container->asks_too_many_rounds()) return failure(text_format_prefix, sshkey::Error::kdf_rounds);
    // An unencrypted container loads even when a passphrase was given; the passphrase is never
    // looked at.
    if (!container->encrypted()) return std::move(*container->take_key());
    // A missing passphrase and an empty one give the same message.
    if (!input.passphrase || input.passphrase->empty()) return failure(text_passphrase_missing);
    const auto passphrase = input.passphrase->view();
    // The passphrase's characters are handed over as octets through a view, without a copy.
    auto key = sshkey::decrypt_openssh_container(
        *container, std::span(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()));
    // Any failure to decrypt is reported as a wrong passphrase.
    if (!key) return failure(text_passphrase_wrong);
    return std::move(*key);
}

// A PEM block with exactly this label, or nothing.
std::optional<sshkey::PemBlock> pem_with_label(std::string_view text, std::string_view label) {
    auto block = sshkey::pem_decode(text);
    // A block that cannot be decoded and a block with another label both give nothing.
    if (!block || block->label != label) return std::nullopt;
    return std::move(*block);
}

KeyPairResult read_pkcs1(std::string_view text) {
    const auto block = pem_with_label(text, "RSA PRIVATE KEY");
    // A missing block and DER that will not decode give the same unreadable-PEM message.
    if (!block) return failure(text_unreadable_pem);
    const auto rsa = sshkey::decode_pkcs1_rsa(block->der);
    if (!rsa) return failure(text_unreadable_pem);
    auto pair = sshkey::rsa_key_pair(*rsa);
    if (!pair) return failure(text_rsa_unusable_prefix, pair.error());
    return std::move(*pair);
}

KeyPairResult read_sec1(std::string_view text) {
    const auto block = pem_with_label(text, "EC PRIVATE KEY");
    if (block) {
        // P-256 is tried first, then P-384, and the first to decode wins. A missing block also
        // ends with the curve message.
        for (auto curve : {sshkey::Curve::p256, sshkey::Curve::p384})
            if (auto pair = sshkey::decode_sec1_ec(block->der, curve)) return std::move(*pair);
    }
    return failure(text_ec_curve);
}

KeyPairResult read_pkcs8_ed25519(std::string_view text) {
    // The body is decoded by this reader's own base64 step, not by sshkey::pem_decode.
    const auto der = decode_base64_lenient(pem_body_text(text).view());
    // Exactly 48 octets are accepted: the 16-octet prefix followed by the 32-octet seed. Any other
    // size, or a different prefix, is unreadable.
    if (!der || der->size() != 48 ||
        !std::equal(ed25519_pkcs8_prefix.begin(), ed25519_pkcs8_prefix.end(), der->begin()))
        return failure(text_unreadable_pem);
    // The seed is the 32 octets at offset 16, just after the prefix.
    return sshkey::ed25519_key_pair(std::span<const std::uint8_t, 32>(der->data() + 16, 32));
}

KeyPairResult read_pkcs8(std::string_view text) {
    // The order of attempts is RSA, then EC P-256, then P-384, and finally the Ed25519 reading of
    // the same text.
    if (const auto block = pem_with_label(text, "PRIVATE KEY")) {
        if (const auto rsa = sshkey::decode_pkcs8_rsa(block->der)) {
            auto pair = sshkey::rsa_key_pair(*rsa);
            if (!pair) return failure(text_rsa_unusable_prefix, pair.error());
            return std::move(*pair);
        }
        for (auto curve : {sshkey::Curve::p256, sshkey::Curve::p384})
            if (auto pair = sshkey::decode_pkcs8_ec(block->der, curve)) return std::move(*pair);
    }
    // This is also reached when the block does not decode or carries another label.
    return read_pkcs8_ed25519(text);
}

support::expected<sshkey::PrivateKey, std::string> read_key(std::string_view text, const KeyInput& input) {
    // The OpenSSH marker is checked first, so an OpenSSH key is never caught by the ENCRYPTED test
    // below.
    if (contains(text, "BEGIN OPENSSH PRIVATE KEY")) return read_openssh(text, input);
    // Any other text that contains ENCRYPTED is refused here, before any PEM parsing.
    if (contains(text, "ENCRYPTED")) return failure(text_legacy_encrypted);

    // This starts as a failure, so text with none of the three markers ends with the
    // unreadable-PEM message through KV_TRY.
    KeyPairResult pair = failure(text_unreadable_pem);
    if (contains(text, "BEGIN RSA PRIVATE KEY")) {
        pair = read_pkcs1(text);
    } else if (contains(text, "BEGIN EC PRIVATE KEY")) {
        pair = read_sec1(text);
    } else if (contains(text, "BEGIN PRIVATE KEY")) {
        pair = read_pkcs8(text);
    }
    // KV_TRY returns the path's own message as it is; a pair that was read is turned into a
    // PrivateKey here.
    auto key = sshkey::make_private_key(KV_TRY(std::move(pair)), {});
    if (!key) return failure(text_key_unusable_prefix, key.error());
    return std::move(*key);
}

// Five key types are accepted; a key of any other type is refused after it has been read.
bool loads(sshkey::KeyType type) {
    using sshkey::KeyType;
    return type == KeyType::ed25519 || type == KeyType::ecdsa_p256 || type == KeyType::ecdsa_p384 ||
           type == KeyType::ecdsa_p521 || type == KeyType::rsa;
}

}  // namespace

support::expected<AgentKey, std::string> parse_private_key(const KeyInput& input) {
    // Trimming works on a view of the secret text and makes no copy. Leading or trailing white
    // space therefore does not reach the readers.
    auto key = KV_TRY(read_key(support::trim_white_space(input.private_key.view()), input));
    // The message is the prefix followed by the key's algorithm name.
    if (!loads(key.type())) return Failure(std::string(text_key_type_prefix) + std::string(key.algorithm_name()));

    // The blob and fingerprint are taken before the key is moved into the AgentKey. Inside the
    // braces, key would already have been moved from by the time they were read.
    auto blob = key.public_key_blob();
    auto fingerprint = key.fingerprint();
    return AgentKey{input.id, input.name, std::move(key), std::move(blob), std::move(fingerprint), input.confirm};
}

}  // namespace vault_agent
