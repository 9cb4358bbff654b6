/*
 * Implements the SSH wire encoding. WireReader walks a span by a position that take moves forward,
 * and each typed read is built on take; WireWriter appends big-endian fields to a vector that
 * bytes() releases. mpint_octets turns a magnitude into the canonical mpint body.
 */
#include "sshkey/wire.hpp"

namespace sshkey {

std::uint32_t read_uint32(std::span<const std::uint8_t, 4> o) {
    // Example: 00 00 01 00 gives 256.
    return std::uint32_t{o[0]} << 24 | std::uint32_t{o[1]} << 16 | std::uint32_t{o[2]} << 8 | o[3];
}

support::SecretBytes mpint_octets(std::span<const std::uint8_t> magnitude) {
    std::size_t skip = 0;
    while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
    auto digits = magnitude.subspan(skip);
    support::SecretBytes out;
    out.reserve(digits.size() + 1);
    // Example: 00 00 80 01 loses its two zeros and gains one sign octet, giving 00 80 01; all
    // zeros give an empty string.
    if (!digits.empty() && (digits[0] & 0x80) != 0) out.push_back(0);
    out.insert(out.end(), digits.begin(), digits.end());
    return out;
}

Result<std::span<const std::uint8_t>> WireReader::take(std::size_t count) {
    // A count beyond what is left fails without moving the position.
    if (count > remaining()) return fail(Error::length_invalid);
    auto out = data_.subspan(pos_, count);
    pos_ += count;
    return out;
}

Result<std::uint8_t> WireReader::u8() {
    auto octets = KV_TRY(take(1));
    return octets[0];
}

Result<std::uint32_t> WireReader::u32() {
    const auto octets = KV_TRY(take(4));
    return read_uint32(octets.first<4>());
}

Result<std::span<const std::uint8_t>> WireReader::string() {
    auto length = KV_TRY(u32());
    // The four length octets stay consumed even when the body then proves too long.
    return take(length);
}

Result<std::string_view> WireReader::text() {
    auto octets = KV_TRY(string());
    return std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size());
}

Result<std::span<const std::uint8_t>> WireReader::mpint() {
    auto octets = KV_TRY(string());
    // max_mpint_octets is 2049, a 16384-bit magnitude plus its sign octet.
    if (octets.size() > max_mpint_octets) return fail(Error::key_size);
    if (!octets.empty() && (octets[0] & 0x80) != 0) return fail(Error::integer_negative);
    return octets;
}

void WireWriter::u8(std::uint8_t value) { out_.push_back(value); }

void WireWriter::u32(std::uint32_t value) {
    out_.push_back(static_cast<std::uint8_t>(value >> 24));
    out_.push_back(static_cast<std::uint8_t>(value >> 16));
    out_.push_back(static_cast<std::uint8_t>(value >> 8));
    out_.push_back(static_cast<std::uint8_t>(value));
}

void WireWriter::string(std::span<const std::uint8_t> octets) {
    u32(static_cast<std::uint32_t>(octets.size()));
    raw(octets);
}

void WireWriter::string(std::string_view text) {
    string(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void WireWriter::mpint(std::span<const std::uint8_t> magnitude) { string(mpint_octets(magnitude)); }

void WireWriter::raw(std::span<const std::uint8_t> octets) { out_.insert(out_.end(), octets.begin(), octets.end()); }

}  // namespace sshkey
