// The reader's own way through a PKCS#8 Ed25519 block, without the key facility's PEM decoder.
#include "vault_agent/private_key_reader.hpp"

#include <array>
#include <cstdint>

namespace vault_agent {

std::string pem_body_text(std::string_view text) {
    std::string body;
    body.reserve(text.size());  // one allocation, so that no stray copy of the key is left behind
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with("-----")) body.append(line);
    }
    return body;
}

std::optional<support::SecretBytes> decode_base64_lenient(std::string_view text) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr auto values = [] {
        std::array<std::int8_t, 256> table{};
        table.fill(-1);
        for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
        for (unsigned char skipped : {'\t', '\n', '\f', '\r', ' ', '='}) table[skipped] = -2;
        return table;
    }();

    support::SecretBytes out;
    out.reserve(text.size() / 4 * 3 + text.size() % 4 * 3 / 4);
    std::uint32_t pending = 0;
    int pending_bits = 0;
    for (char c : text) {
        const auto value = values[static_cast<unsigned char>(c)];
        if (value == -2) continue;
        if (value < 0) return std::nullopt;
        pending = pending << 6 | static_cast<std::uint32_t>(value);
        pending_bits += 6;
        if (pending_bits >= 8) {
            pending_bits -= 8;
            out.push_back(static_cast<std::uint8_t>(pending >> pending_bits));
            pending &= (1u << pending_bits) - 1;
        }
    }
    pending = 0;
    return out;
}

}  // namespace vault_agent
