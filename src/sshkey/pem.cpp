#include "sshkey/pem.hpp"

#include <array>

namespace sshkey {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view begin_marker = "-----BEGIN ";
constexpr std::string_view end_marker = "-----END ";
constexpr std::string_view dashes = "-----";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

constexpr std::array<std::int8_t, 256> decode_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

// RFC 4648 section 4 with the padding required; white space between characters is allowed
// (RFC 7468 section 3, laxbase64text).
Result<support::SecretBytes> decode_base64(std::string_view text) {
    static constexpr auto table = decode_table();
    support::SecretBytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    std::size_t count = 0;  // alphabet characters and padding seen
    std::size_t padding = 0;
    for (char c : text) {
        if (is_space(c)) continue;
        if (c == '=') {
            ++padding;
            ++count;
            continue;
        }
        const auto value = table[static_cast<unsigned char>(c)];
        if (value < 0 || padding != 0) return fail(Error::base64);
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        if (++count % 4 == 0) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
        }
    }
    if (count % 4 != 0 || padding > 2) return fail(Error::base64);
    if (padding == 1) {
        out.push_back(static_cast<std::uint8_t>(bits >> 10));
        out.push_back(static_cast<std::uint8_t>(bits >> 2));
    } else if (padding == 2) {
        out.push_back(static_cast<std::uint8_t>(bits >> 4));
    }
    bits = 0;
    return out;
}

}  // namespace

// RFC 7468 section 2: pre-encapsulation boundary, the Base64 text, post-encapsulation boundary
// with the same label. Headers (RFC 1421) are not part of the format and are refused.
Result<PemBlock> pem_decode(std::string_view text) {
    text = trim(text);
    if (!text.starts_with(begin_marker)) return fail(Error::pem);
    text.remove_prefix(begin_marker.size());
    const auto label_end = text.find(dashes);
    if (label_end == std::string_view::npos) return fail(Error::pem);
    const auto label = text.substr(0, label_end);
    if (label.find_first_of("\r\n") != std::string_view::npos) return fail(Error::pem);
    text.remove_prefix(label_end + dashes.size());
    if (text.empty() || (text.front() != '\n' && text.front() != '\r')) return fail(Error::pem);

    const auto end_at = text.rfind(end_marker);
    if (end_at == std::string_view::npos) return fail(Error::pem);
    auto trailer = text.substr(end_at + end_marker.size());
    if (!trailer.ends_with(dashes)) return fail(Error::pem);
    trailer.remove_suffix(dashes.size());
    if (trailer != label) return fail(Error::pem_label);
    const auto body = text.substr(0, end_at);
    if (!body.empty() && body.back() != '\n' && body.back() != '\r') return fail(Error::pem);

    auto der = decode_base64(body);
    if (!der) return fail(der.error());
    return PemBlock{std::string(label), std::move(*der)};
}

std::string base64_encode(std::span<const std::uint8_t> octets, bool padded) {
    std::string out;
    out.reserve((octets.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= octets.size(); i += 3) {
        const std::uint32_t v = std::uint32_t{octets[i]} << 16 | std::uint32_t{octets[i + 1]} << 8 | octets[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(v >> shift) & 63]);
    }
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

}  // namespace sshkey
