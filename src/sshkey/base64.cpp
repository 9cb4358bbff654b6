/*
 * Encodes octets as base64 and decodes it back in two ways: a strict decoder that needs whole
 * four-character groups with at most two trailing "=", and a lenient one that skips white space
 * and "=" anywhere. Both decoders look up each character's six bits in one table built at compile
 * time from the alphabet. Any byte outside the alphabet maps to -1 there and makes decoding fail.
 * Decoded octets go into SecretBytes.
 */
#include "sshkey/base64.hpp"

#include <array>

namespace sshkey {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's six bits, or -1 for a character outside the alphabet.
constexpr std::array<std::int8_t, 256> values = [] {
    std::array<std::int8_t, 256> table{};
    // Filling with -1 first leaves every byte not in the alphabet marked invalid; only the 64
    // alphabet characters are then overwritten with their index.
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}();

// The cast to unsigned char makes bytes above 127 index 128 to 255 rather than a negative slot.
int value_of(char c) { return values[static_cast<unsigned char>(c)]; }

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> octets, bool padded) {
    std::string out;
    // Rounds up to whole groups, the padded length: 4 octets give (4 + 2) / 3 * 4 = 8 characters.
    // Unpadded output is never longer.
    out.reserve((octets.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full group of three octets is packed into 24 bits and written as four six-bit
    // characters, highest first.
    for (; i + 3 <= octets.size(); i += 3) {
        const std::uint32_t v = std::uint32_t{octets[i]} << 16 | std::uint32_t{octets[i + 1]} << 8 | octets[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(v >> shift) & 63]);
    }
    // Here left is 0, 1 or 2. One octet 0xFF gives v = 0xFF0000, so the characters use bits 23 to
    // 18 (63, "/") and 17 to 12 (48, "w"), then "==".
    const auto left = octets.size() - i;
    if (left != 0) {
        std::uint32_t v = std::uint32_t{octets[i]} << 16;
        if (left == 2) v |= std::uint32_t{octets[i + 1]} << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        if (left == 2) out.push_back(alphabet[(v >> 6) & 63]);
        if (padded) out.append(left == 1 ? "==" : "=");
    }
    return out;
}

Result<support::SecretBytes> decode_base64(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    support::SecretBytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    // Padding is counted too, so "=" completes a group for the multiple-of-four check below.
    std::size_t count = 0;  // alphabet characters and padding seen
    std::size_t padding = 0;
    for (char c : text) {
        if (is_space(c)) continue;
        if (c == '=') {
            ++padding;
            ++count;
            continue;
        }
        const auto value = value_of(c);
        // Any alphabet character after an "=" fails, so padding can only end the text.
        if (value < 0 || padding != 0) return fail(Error::base64);
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        // Every fourth character flushes the 24 gathered bits as three octets. Bits is then
        // cleared so it never holds more than 18 bits.
        if (++count % 4 == 0) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
        }
    }
    // Empty text passes with count 0 and yields no octets. "A===" fails on padding 3.
    if (count % 4 != 0 || padding > 2) return fail(Error::base64);
    if (padding == 1) {
        // Three characters left 18 bits: the octets are bits 17 to 10 and 9 to 2, and the low two
        // bits are dropped. With two "=", 12 bits give one octet from bits 11 to 4.
        out.push_back(static_cast<std::uint8_t>(bits >> 10));
        out.push_back(static_cast<std::uint8_t>(bits >> 2));
    } else if (padding == 2) {
        out.push_back(static_cast<std::uint8_t>(bits >> 4));
    }
    return out;
}

std::optional<support::SecretBytes> decode_base64_lenient(std::string_view text) {
    const auto skipped = [](char c) {
        return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=';
    };
    support::SecretBytes out;
    // An upper estimate when nothing is skipped: 6 characters give 3 + 2 * 3 / 4 = 4 octets,
    // matching 36 bits.
    out.reserve(text.size() / 4 * 3 + text.size() % 4 * 3 / 4);
    std::uint32_t pending = 0;
    int pending_bits = 0;
    for (char c : text) {
        if (skipped(c)) continue;
        const auto value = value_of(c);
        if (value < 0) return std::nullopt;
        pending = pending << 6 | static_cast<std::uint32_t>(value);
        pending_bits += 6;
        // Pending bits run 6, 12, 10 and 8 and drop back to 4, 2 and 0 after each emit. So pending
        // never exceeds 12 bits and only the bits below the emitted octet are kept.
        if (pending_bits >= 8) {
            pending_bits -= 8;
            out.push_back(static_cast<std::uint8_t>(pending >> pending_bits));
            pending &= (1u << pending_bits) - 1;
        }
    }
    // Fewer than 8 leftover bits are dropped; text of only skipped characters yields no octets.
    return out;
}

}  // namespace sshkey
