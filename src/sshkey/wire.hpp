// SSH wire encoding (RFC 4251 section 5): uint32, string and mpint, read with every length
// checked against what is left.
#pragma once

#include "sshkey/error.hpp"
#include "support/secret.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sshkey {

// OpenSSH's bound on an mpint (16384 bits and a sign octet).
inline constexpr std::size_t max_mpint_octets = 16384 / 8 + 1;

// A big-endian uint32 from its four octets.
std::uint32_t read_uint32(std::span<const std::uint8_t, 4> octets);

// A non-negative big-endian magnitude's octets as they appear inside an mpint's string: no leading
// zeros but one sign octet when the top bit is set. Zero is the empty string.
support::SecretBytes mpint_octets(std::span<const std::uint8_t> magnitude);

class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> data) : data_(data) {}

    Result<std::uint8_t> u8();
    Result<std::uint32_t> u32();
    // A string's octets, viewed in place.
    Result<std::span<const std::uint8_t>> string();
    Result<std::string_view> text();
    // An mpint's octets as they stand (leading zero octet included), after checking that it is
    // not negative and not longer than max_mpint_octets.
    Result<std::span<const std::uint8_t>> mpint();
    Result<std::span<const std::uint8_t>> take(std::size_t count);

    std::size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }
    std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

class WireWriter {
public:
    void u8(std::uint8_t value);
    void u32(std::uint32_t value);
    void string(std::span<const std::uint8_t> octets);
    void string(std::string_view text);
    // Writes a non-negative big-endian magnitude as an mpint (see mpint_octets).
    void mpint(std::span<const std::uint8_t> magnitude);
    void raw(std::span<const std::uint8_t> octets);

    const std::vector<std::uint8_t>& bytes() const& { return out_; }
    std::vector<std::uint8_t> bytes() && { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

}  // namespace sshkey
