// Types whose memory is zero-filled when released, so that the type says what is secret.
#pragma once

#include <botan/secmem.h>

#include <cstdint>
#include <string_view>

namespace support {

using SecretBytes = Botan::secure_vector<std::uint8_t>;

// Text that is wiped on release. Not copyable by accident: copies are explicit.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text) : bytes_(text.begin(), text.end()) {}
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    SecretString(SecretString&&) noexcept = default;
    SecretString& operator=(SecretString&&) noexcept = default;

    SecretString clone() const { return SecretString(view()); }
    // Room for the text to grow to, so that appending does not move it around.
    void reserve(std::size_t size) { bytes_.reserve(size); }
    void append(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }

private:
    Botan::secure_vector<char> bytes_;
};

}  // namespace support
