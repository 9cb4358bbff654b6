/*
 * Maps OpenSSH cipher names to Botan algorithms and decrypts a private-key section with one of
 * them. cipher_by_name returns a pointer into a static table, or nullptr for an unknown name.
 * decrypt_section checks that the key-and-IV buffer and the tag have the table's sizes, splits the
 * buffer key first, and dispatches on the mode. Every Botan exception raised while decrypting
 * becomes Error::crypto.
 */
#include "sshkey/openssh_cipher.hpp"

#include <botan/cipher_mode.h>
#include <botan/exceptn.h>
#include <botan/mac.h>
#include <botan/mem_ops.h>
#include <botan/stream_cipher.h>

#include <array>

namespace sshkey::detail {

namespace {

using M = CipherMode;

// The columns are: OpenSSH name, Botan name, mode, then key, IV, block and tag sizes in octets.
// Callers require the section length to be a multiple of the block size. chacha20-poly1305 takes
// 64 key octets and no IV.
constexpr std::array<CipherSpec, 9> ciphers{{
    {"aes128-cbc", "AES-128/CBC/NoPadding", M::cbc, 16, 16, 16, 0},
    {"aes192-cbc", "AES-192/CBC/NoPadding", M::cbc, 24, 16, 16, 0},
    {"aes256-cbc", "AES-256/CBC/NoPadding", M::cbc, 32, 16, 16, 0},
    {"aes128-ctr", "CTR-BE(AES-128)", M::ctr, 16, 16, 16, 0},
    {"aes192-ctr", "CTR-BE(AES-192)", M::ctr, 24, 16, 16, 0},
    {"aes256-ctr", "CTR-BE(AES-256)", M::ctr, 32, 16, 16, 0},
    {"aes128-gcm@openssh.com", "AES-128/GCM", M::gcm, 16, 12, 16, 16},
    {"aes256-gcm@openssh.com", "AES-256/GCM", M::gcm, 32, 12, 16, 16},
    {"chacha20-poly1305@openssh.com", "ChaCha(20)", M::chacha20_poly1305, 64, 0, 8, 16},
}};

// PROTOCOL.chacha20poly1305: of the 64-octet key only the first half (K_2) serves the payload;
// the nonce is the sequence number (0) as 8 octets. Keystream block 0 gives the Poly1305 key,
// blocks from 1 on encrypt; the tag covers the ciphertext.
Result<support::SecretBytes> decrypt_chacha20_poly1305(std::span<const std::uint8_t> key,
                                                       std::span<const std::uint8_t> ciphertext,
                                                       std::span<const std::uint8_t> tag) {
    auto chacha = Botan::StreamCipher::create_or_throw("ChaCha(20)");
    chacha->set_key(key.data(), 32);
    const std::array<std::uint8_t, 8> nonce{};
    chacha->set_iv(nonce.data(), nonce.size());
    // Encrypting 64 zero octets yields keystream block 0, whose first 32 octets key Poly1305. It
    // also moves the stream on to block 1, which is where the payload decryption below must start,
    // so this step has to come first.
    support::SecretBytes block0(64, 0);
    chacha->cipher1(block0.data(), block0.size());

    auto poly1305 = Botan::MessageAuthenticationCode::create_or_throw("Poly1305");
    poly1305->set_key(block0.data(), 32);
    poly1305->update(ciphertext.data(), ciphertext.size());
    const auto expected = poly1305->final();
    // The size test comes first because the comparison reads tag.size() octets from both buffers.
    // Nothing is decrypted unless the tag matches.
    if (tag.size() != expected.size() || !Botan::constant_time_compare(expected.data(), tag.data(), tag.size()))
        return fail(Error::crypto);

    support::SecretBytes plain(ciphertext.begin(), ciphertext.end());
    chacha->cipher1(plain.data(), plain.size());
    return plain;
}

}  // namespace

const CipherSpec* cipher_by_name(std::string_view name) {
    for (const auto& cipher : ciphers)
        if (cipher.name == name) return &cipher;
    return nullptr;
}

Result<support::SecretBytes> decrypt_section(const CipherSpec& cipher, std::span<const std::uint8_t> key_iv,
                                             std::span<const std::uint8_t> ciphertext,
                                             std::span<const std::uint8_t> tag) {
    // For example, aes256-ctr needs 32 + 16 = 48 octets and an empty tag, while chacha20-poly1305
    // needs 64 + 0 octets and a 16-octet tag.
    if (key_iv.size() != cipher.key_octets + cipher.iv_octets || tag.size() != cipher.tag_octets)
        return fail(Error::length_invalid);
    const auto key = key_iv.first(cipher.key_octets);
    const auto iv = key_iv.subspan(cipher.key_octets);
    try {
        switch (cipher.mode) {
        case CipherMode::chacha20_poly1305: return decrypt_chacha20_poly1305(key, ciphertext, tag);
        case CipherMode::ctr: {
            auto ctr = Botan::StreamCipher::create_or_throw(std::string(cipher.botan_name));
            ctr->set_key(key.data(), key.size());
            ctr->set_iv(iv.data(), iv.size());
            support::SecretBytes plain(ciphertext.begin(), ciphertext.end());
            ctr->cipher1(plain.data(), plain.size());
            return plain;
        }
        case CipherMode::cbc:
        case CipherMode::gcm: {
            auto mode = Botan::Cipher_Mode::create_or_throw(std::string(cipher.botan_name), Botan::DECRYPTION);
            mode->set_key(key.data(), key.size());
            mode->start(iv.data(), iv.size());
            support::SecretBytes plain(ciphertext.begin(), ciphertext.end());
            // Botan's GCM decryption expects the tag at the end of the buffer passed to finish,
            // and it removes the tag after checking it. For CBC the tag is empty and nothing is
            // appended. A wrong tag throws and is reported as Error::crypto.
            plain.insert(plain.end(), tag.begin(), tag.end());
            mode->finish(plain);
            return plain;
        }
        }
    } catch (const Botan::Exception&) {
        return fail(Error::crypto);
    }
    return fail(Error::cipher_unknown);
}

}  // namespace sshkey::detail
