#include "vault_agent/private_key_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> decoded(std::string_view text) {
    auto out = vault_agent::decode_base64_lenient(text);
    if (!out) return std::nullopt;
    return Bytes(out->begin(), out->end());
}

TEST(DecodeBase64Lenient, SkipsSpaceAndPaddingAndDropsLeftoverBits) {
    const std::pair<std::string_view, std::optional<Bytes>> cases[] = {
        {"QQ==", Bytes{0x41}},
        {"QQ", Bytes{0x41}},
        {"Q", Bytes{}},
        {"QQ=QQ", Bytes{0x41, 0x04, 0x10}},
        {"QQ.Q", std::nullopt},
        {"", Bytes{}},
        {" \t\r\n\f==", Bytes{}},
        {"Zm9v\r\nYmFy", Bytes{'f', 'o', 'o', 'b', 'a', 'r'}},
        {"Z m 9 v", Bytes{'f', 'o', 'o'}},
        {"=Zm9v=", Bytes{'f', 'o', 'o'}},
        {"+/+/", Bytes{0xfb, 0xff, 0xbf}},
        {"Zm9v\v", std::nullopt},  // vertical tab is not skipped
        {"Zm9v-_", std::nullopt},  // the URL alphabet is not Base64's
        {std::string_view("Zm\0v", 4), std::nullopt},
        {"Zm9v\xc3\xa9", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(decoded(text), expected);
    }
}

TEST(PemBodyText, DropsMarkerLinesAndLineEndsOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"-----BEGIN X-----\nab\ncd\n-----END X-----\n", "abcd"},
        {"-----BEGIN X-----\r\nab\r\ncd\r\n-----END X-----", "abcd"},
        {"-----\n----\nab", "----ab"},
        {"a b\tc\nd", "a b\tcd"},
        {"ab\rcd", "ab\rcd"},  // a CR alone is not a line end
        {"ab\r", "ab\r"},      // nor at the end without LF
        {"\n\nab\n\n", "ab"},
        {"", ""},
        {"-----BEGIN-----", ""},
        {"x-----\n-----x", "x-----"},
    };
    for (const auto& [text, body] : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(vault_agent::pem_body_text(text).view(), body);
    }
}

}  // namespace
