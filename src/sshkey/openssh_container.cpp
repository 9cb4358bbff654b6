/*
 * Reads the OpenSSH key container from PEM text and turns its private section into a key, with or
 * without a passphrase. read_openssh_container parses the clear header, the public blob, the
 * section and any trailing tag, and reads the section immediately when the cipher is none.
 * decrypt_openssh_container derives key and IV with bcrypt-pbkdf from the stored options, decrypts
 * through decrypt_section and reads the result. Every path ends in read_private_section, which
 * accepts a pair only if it re-encodes to the clear public blob.
 */
#include "sshkey/openssh_container.hpp"

#include "sshkey/layout.hpp"
#include "sshkey/openssh_cipher.hpp"
#include "sshkey/pem.hpp"
#include "sshkey/wire.hpp"

#include <botan/exceptn.h>
#include <botan/pwdhash.h>

#include <algorithm>

namespace sshkey {

namespace {

// PROTOCOL.key: "openssh-key-v1" and a zero octet.
constexpr std::string_view magic{"openssh-key-v1\0", 15};
constexpr std::string_view pem_label = "OPENSSH PRIVATE KEY";
// This is the block size for an unencrypted section: its length must be a nonzero multiple of 8,
// and its padding must be shorter than 8.
constexpr std::size_t clear_block_octets = 8;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct PrivateSection {
    KeyPair pair;
    std::string comment;
};

// The private section: two equal check integers, the key pair, the comment, then padding
// 1, 2, 3, ... shorter than one cipher block. The pair's public half must be the clear one.
Result<PrivateSection> read_private_section(std::span<const std::uint8_t> section, const PublicKey& clear_key,
                                            std::size_t block_octets) {
    if (section.size() < block_octets || section.size() % block_octets != 0) return fail(Error::length_invalid);
    WireReader reader(section);
    auto check1 = KV_TRY(reader.u32());
    auto check2 = KV_TRY(reader.u32());
    // In a sound section the two copies are equal. After decryption with a wrong key they come out
    // as unrelated bytes and differ with near certainty, which is the only sign of a wrong
    // passphrase for the modes without a tag.
    if (check1 != check2) return fail(Error::check_mismatch);

    auto name = KV_TRY(reader.text());
    const auto type = key_type_from_name(name);
    if (!type) return fail(Error::algorithm_unknown);
    auto fields = KV_TRY(detail::read_fields(reader, detail::layout_of(*type).private_fields));
    auto comment = KV_TRY(reader.text());

    const auto padding = reader.rest();
    // For example, with 16-octet blocks, 3 leftover octets must be 01 02 03, and 16 or more
    // leftover octets fail.
    if (padding.size() >= block_octets) return fail(Error::padding);
    for (std::size_t i = 0; i < padding.size(); ++i)
        if (padding[i] != static_cast<std::uint8_t>(i + 1)) return fail(Error::padding);

    KeyPair pair{*type, std::move(fields)};
    // The public half is re-encoded and compared byte for byte, so a section holding a different
    // key from the clear part is refused.
    if (detail::encode_public_blob(pair) != clear_key.blob) return fail(Error::public_key_incorrect);
    return PrivateSection{std::move(pair), std::string(comment)};
}

Result<PrivateKey> read_private_key(std::span<const std::uint8_t> section, const PublicKey& clear_key,
                                    std::size_t block_octets) {
    auto read = KV_TRY(read_private_section(section, clear_key, block_octets));
    return make_private_key(std::move(read.pair), std::move(read.comment));
}

}  // namespace

// Malformed options are left to decryption, which refuses them before deriving anything.
bool OpensshContainer::asks_too_many_rounds() const {
    if (kdf_ != "bcrypt") return false;
    WireReader options(kdf_options_);
    if (!options.string()) return false;
    const auto rounds = options.u32();
    // For example, rounds of 16 give false and 1001 give true.
    return rounds && *rounds > max_bcrypt_rounds;
}

std::string OpensshContainer::public_key_line() const {
    if (key_) return key_->public_key_line();
    return sshkey::public_key_line(public_key_.type, public_key_.blob, {});
}

Result<OpensshContainer> read_openssh_container(std::string_view text) {
    auto pem = KV_TRY(pem_decode(text));
    if (pem.label != pem_label) return fail(Error::pem_label);

    WireReader reader(pem.der);
    auto head = reader.take(magic.size());
    // The comparison covers all 15 octets including the trailing zero, so a header that only
    // shares the text fails.
    if (!head || !std::ranges::equal(*head, bytes_of(magic))) return fail(Error::magic);
    auto cipher = KV_TRY(reader.text());
    auto kdf = KV_TRY(reader.text());
    auto kdf_options = KV_TRY(reader.string());
    auto key_count = KV_TRY(reader.u32());
    if (key_count != 1) return fail(Error::key_count);
    auto public_blob = KV_TRY(reader.string());
    auto public_key = KV_TRY(read_public_key_blob(public_blob));
    auto section = KV_TRY(reader.string());

    OpensshContainer container;
    container.cipher_ = std::string(cipher);
    container.kdf_ = std::string(kdf);
    container.kdf_options_.assign(kdf_options.begin(), kdf_options.end());
    container.public_key_ = std::move(public_key);
    container.private_section_.assign(section.begin(), section.end());
    // Whatever follows the section is kept as the tag. Only the encrypted path checks its length,
    // against the cipher's tag size.
    container.tag_.assign(reader.rest().begin(), reader.rest().end());

    // An unencrypted container must name kdf none, carry empty options and have no tag. Its key is
    // read here, so a damaged section fails the whole read rather than a later call.
    if (!container.encrypted()) {
        if (container.kdf_ != "none") return fail(Error::kdf_unknown);
        if (!container.kdf_options_.empty()) return fail(Error::encoding);
        if (!container.tag_.empty()) return fail(Error::trailing_data);
        auto key = KV_TRY(read_private_key(container.private_section_, container.public_key_, clear_block_octets));
        container.key_.emplace(std::move(key));
    }
    return container;
}

Result<PrivateKey> decrypt_openssh_container(const OpensshContainer& container,
                                             std::span<const std::uint8_t> passphrase) {
    if (!container.encrypted())
        return read_private_key(container.private_section_, container.public_key_, clear_block_octets);
    if (passphrase.empty()) return fail(Error::passphrase_required);
    // This runs before the cipher and the options are validated, so an excessive count is reported
    // as Error::kdf_rounds even when other fields would also fail.
    if (container.asks_too_many_rounds()) return fail(Error::kdf_rounds);

    const auto* cipher = detail::cipher_by_name(container.cipher_);
    if (!cipher) return fail(Error::cipher_unknown);
    if (container.kdf_ != "bcrypt") return fail(Error::kdf_unknown);
    WireReader options(container.kdf_options_);
    auto salt = KV_TRY(options.string());
    auto rounds = KV_TRY(options.u32());
    if (!options.at_end()) return fail(Error::trailing_data);
    // An empty salt or a round count of zero is refused as malformed before any key derivation.
    if (salt.empty() || rounds == 0) return fail(Error::encoding);

    const auto& section = container.private_section_;
    if (section.size() < cipher->block_octets || section.size() % cipher->block_octets != 0)
        return fail(Error::length_invalid);
    if (container.tag_.size() != cipher->tag_octets) return fail(Error::length_invalid);

    // The buffer is sized for both parts: for example, 48 octets for aes256-ctr (32 key + 16 IV)
    // and 64 for chacha20-poly1305.
    support::SecretBytes key_iv(cipher->key_octets + cipher->iv_octets);
    try {
        auto family = Botan::PasswordHashFamily::create_or_throw("Bcrypt-PBKDF");
        family->from_iterations(rounds)->derive_key(key_iv.data(), key_iv.size(),
                                                    reinterpret_cast<const char*>(passphrase.data()), passphrase.size(),
                                                    salt.data(), salt.size());
    } catch (const Botan::Exception&) {
        return fail(Error::crypto);
    }
    auto plain = KV_TRY(detail::decrypt_section(*cipher, key_iv, section, container.tag_));
    // Padding is checked against the cipher's own block size, for example 16 for AES and 8 for
    // chacha20-poly1305.
    return read_private_key(plain, container.public_key_, cipher->block_octets);
}

Result<KeyPair> read_openssh_key_pair(const OpensshContainer& container) {
    if (container.encrypted()) return fail(Error::passphrase_required);
    auto read = KV_TRY(read_private_section(container.private_section_, container.public_key_, clear_block_octets));
    return std::move(read.pair);
}

}  // namespace sshkey
