#include "sshkey/wire.hpp"

namespace sshkey {

Result<std::span<const std::uint8_t>> WireReader::take(std::size_t count) {
    if (count > remaining()) return fail(Error::length_invalid);
    auto out = data_.subspan(pos_, count);
    pos_ += count;
    return out;
}

Result<std::uint8_t> WireReader::u8() {
    auto octets = take(1);
    if (!octets) return fail(octets.error());
    return (*octets)[0];
}

Result<std::uint32_t> WireReader::u32() {
    auto octets = take(4);
    if (!octets) return fail(octets.error());
    const auto& b = *octets;
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

Result<std::span<const std::uint8_t>> WireReader::string() {
    auto length = u32();
    if (!length) return fail(length.error());
    return take(*length);
}

Result<std::string_view> WireReader::text() {
    auto octets = string();
    if (!octets) return fail(octets.error());
    return std::string_view(reinterpret_cast<const char*>(octets->data()), octets->size());
}

Result<std::span<const std::uint8_t>> WireReader::mpint() {
    auto octets = string();
    if (!octets) return fail(octets.error());
    if (octets->size() > max_mpint_octets) return fail(Error::key_size);
    if (!octets->empty() && ((*octets)[0] & 0x80) != 0) return fail(Error::integer_negative);
    return *octets;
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

void WireWriter::mpint(std::span<const std::uint8_t> magnitude) {
    std::size_t skip = 0;
    while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
    auto digits = magnitude.subspan(skip);
    const bool sign_octet = !digits.empty() && (digits[0] & 0x80) != 0;
    u32(static_cast<std::uint32_t>(digits.size() + (sign_octet ? 1 : 0)));
    if (sign_octet) out_.push_back(0);
    raw(digits);
}

void WireWriter::raw(std::span<const std::uint8_t> octets) { out_.insert(out_.end(), octets.begin(), octets.end()); }

}  // namespace sshkey
