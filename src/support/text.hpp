// UTF-8 text helpers: validity, replacing broken sequences, and white space in the Unicode sense.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace support {

namespace detail {

struct Utf8Step {
    bool valid;
    std::size_t length;  // the whole sequence when valid, else its longest valid beginning (at least 1)
};

// RFC 3629 section 4: no overlong forms, no surrogates, nothing above U+10FFFF.
inline Utf8Step utf8_step(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {true, 1};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {false, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) return {false, i};
        const unsigned char c = byte(i);
        if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return {false, i};
    }
    return {true, length};
}

// Unicode White_Space beyond ASCII, in UTF-8: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
inline constexpr std::array<std::string_view, 19> wide_spaces{
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

inline bool ascii_space(char c) { return (c >= '\t' && c <= '\r') || c == ' '; }

}  // namespace detail

// How much of the text fits in `room` bytes without cutting a UTF-8 character in two.
inline std::size_t whole_characters(std::string_view text, std::size_t room) noexcept {
    if (text.size() <= room) return text.size();
    while (room > 0 && (static_cast<unsigned char>(text[room]) & 0xC0) == 0x80) --room;
    return room;
}

inline bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const auto step = detail::utf8_step(text);
        if (!step.valid) return false;
        text.remove_prefix(step.length);
    }
    return true;
}

// The text with every broken sequence (its longest valid beginning, or one byte) replaced by U+FFFD.
inline std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto step = detail::utf8_step(text);
        if (step.valid) out.append(text.substr(0, step.length));
        else out.append("\uFFFD");
        text.remove_prefix(step.length);
    }
    return out;
}

// The length of the white-space character that begins the text, or 0.
inline std::size_t leading_white_space(std::string_view text) {
    if (!text.empty() && detail::ascii_space(text.front())) return 1;
    for (auto space : detail::wide_spaces)
        if (text.starts_with(space)) return space.size();
    return 0;
}

inline std::size_t trailing_white_space(std::string_view text) {
    if (!text.empty() && detail::ascii_space(text.back())) return 1;
    for (auto space : detail::wide_spaces)
        if (text.ends_with(space)) return space.size();
    return 0;
}

// Leading and trailing white space removed: ASCII 9 to 13 and space, and the other Unicode White_Space.
inline std::string_view trim_white_space(std::string_view text) {
    while (auto n = leading_white_space(text)) text.remove_prefix(n);
    while (auto n = trailing_white_space(text)) text.remove_suffix(n);
    return text;
}

}  // namespace support
