// The OpenSSH private-key container ("openssh-key-v1", PEM label "OPENSSH PRIVATE KEY"), read
// without and with decryption.
#pragma once

#include "sshkey/error.hpp"
#include "sshkey/private_key.hpp"
#include "sshkey/public_key.hpp"
#include "support/secret.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sshkey {

// The most bcrypt rounds a container may ask for. ssh-keygen writes 16 unless told otherwise; those who
// raise it with -a mostly choose 64 to 128, and a few some hundreds. A round costs about 7 ms here for the
// 48 octets of key and IV of ssh-keygen's default cipher, aes256-ctr (3.5 ms for 32 octets or fewer), so
// 1,000 rounds are some 7 s per unlock (6.5 s for ssh-keygen itself), already more than anyone lets
// ssh-add take for a key they use. Beyond that a count is damage or an attack (2^32-1 rounds would take
// most of a year), and the wait for a wrong passphrase must end.
inline constexpr std::uint32_t max_bcrypt_rounds = 1000;

class OpensshContainer {
public:
    bool encrypted() const { return cipher_ != "none"; }
    const std::string& cipher_name() const { return cipher_; }
    const std::string& kdf_name() const { return kdf_; }
    // The KDF's options as stored (for bcrypt: string salt, uint32 rounds).
    const std::vector<std::uint8_t>& kdf_options() const { return kdf_options_; }
    // The public key of the container's clear part.
    const PublicKey& public_key() const { return public_key_; }
    // The key of an unencrypted container; empty when encrypted.
    const std::optional<PrivateKey>& key() const { return key_; }
    // Moves the key out; the container holds none afterwards.
    std::optional<PrivateKey> take_key() { return std::exchange(key_, std::nullopt); }
    // The one-line public key: with the key's comment when the container is not encrypted.
    std::string public_key_line() const;
    // Whether well-formed bcrypt options ask for more than max_bcrypt_rounds. Such a container still
    // reads (its clear part says all a listing needs); decrypting it fails before any key is derived.
    bool asks_too_many_rounds() const;

private:
    friend Result<OpensshContainer> read_openssh_container(std::string_view text);
    friend Result<PrivateKey> decrypt_openssh_container(const OpensshContainer&, std::span<const std::uint8_t>);
    friend Result<KeyPair> read_openssh_key_pair(const OpensshContainer&);

    std::string cipher_;
    std::string kdf_;
    std::vector<std::uint8_t> kdf_options_;
    PublicKey public_key_;
    support::SecretBytes private_section_;  // ciphertext when encrypted
    std::vector<std::uint8_t> tag_;         // the authentication tag after the section
    std::optional<PrivateKey> key_;
};

// Reads the PEM text and the container's clear part; an unencrypted container's private
// section is read too. Fails with the facility's description.
Result<OpensshContainer> read_openssh_container(std::string_view text);

// Derives key and IV with bcrypt-pbkdf, decrypts and reads the private section: check
// integers, the key pair (public half equal to the clear public key), comment and padding.
// An unencrypted container gives its key back whatever the passphrase; one that asks for more than
// max_bcrypt_rounds fails with Error::kdf_rounds before anything is derived.
Result<PrivateKey> decrypt_openssh_container(const OpensshContainer& container,
                                             std::span<const std::uint8_t> passphrase);

// The key pair of an unencrypted container as its private section lists it, read as for its key but not
// made into one, for what needs the fields themselves: a PrivateKey gives none of them back.
Result<KeyPair> read_openssh_key_pair(const OpensshContainer& container);

}  // namespace sshkey
