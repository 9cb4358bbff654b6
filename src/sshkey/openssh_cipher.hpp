// The ciphers of the OpenSSH private-key container, as OpenSSH uses them for it: one message,
// sequence number 0, no additional data; the tag follows the encrypted section.
#pragma once

#include "sshkey/error.hpp"
#include "support/secret.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sshkey::detail {

enum class CipherMode { cbc, ctr, gcm, chacha20_poly1305 };

struct CipherSpec {
    std::string_view name;
    std::string_view botan_name;
    CipherMode mode;
    std::size_t key_octets;
    std::size_t iv_octets;
    std::size_t block_octets;
    std::size_t tag_octets;
};

const CipherSpec* cipher_by_name(std::string_view name);

// key and IV as one buffer, key first.
Result<support::SecretBytes> decrypt_section(const CipherSpec& cipher, std::span<const std::uint8_t> key_iv,
                                             std::span<const std::uint8_t> ciphertext,
                                             std::span<const std::uint8_t> tag);

}  // namespace sshkey::detail
