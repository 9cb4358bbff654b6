// A private key held for listing and signing. Move-only. Its private fields live only in the signing
// engine's own key object, made once when the key is made; a key that cannot sign holds none.
#pragma once

#include "sshkey/error.hpp"
#include "sshkey/key_pair.hpp"
#include "sshkey/key_type.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sshkey {

namespace detail {
struct SigningState;
}

class PrivateKey {
public:
    PrivateKey(PrivateKey&&) noexcept;
    PrivateKey& operator=(PrivateKey&&) noexcept;
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;
    ~PrivateKey();

    KeyType type() const { return type_; }
    std::string_view algorithm_name() const;
    const std::string& comment() const { return comment_; }
    // The SSH wire encoding of the public key.
    const std::vector<std::uint8_t>& public_key_blob() const { return blob_; }
    // "algorithm base64[ comment]".
    std::string public_key_line() const;
    // "SHA256:" and 43 Base64 characters.
    std::string fingerprint() const;

    const detail::SigningState& signing_state() const { return *signing_; }

private:
    friend Result<PrivateKey> make_private_key(KeyPair pair, std::string comment);
    PrivateKey(KeyType type, std::string comment, std::vector<std::uint8_t> blob,
               std::unique_ptr<detail::SigningState> signing);

    KeyType type_;
    std::string comment_;
    std::vector<std::uint8_t> blob_;
    // Prepared once when the key is made; read-only afterwards, so signing may run on
    // several threads at once.
    std::unique_ptr<detail::SigningState> signing_;
};

// Checks the fields against the type's layout, encodes the public key and prepares signing.
// A key that cannot sign (a P-521 or DSA key, an RSA key that fails its check) is still made;
// signing it fails. Of the pair, which is zero-filled when released, only the signing engine keeps
// the private fields.
Result<PrivateKey> make_private_key(KeyPair pair, std::string comment);

}  // namespace sshkey
