/*
 * Tests Base64 encoding and PEM decoding in isolation. The Base64 vectors are checked both padded
 * and unpadded. A block wrapped in blank space and CRLF line ends must decode, and a table of
 * malformed inputs must each give the sshkey::Error that pem_decode returns for it. pem_decode
 * yields the label and the decoded octets of exactly one block.
 */
#include "sshkey/pem.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Views the text as octets without copying; here the text always comes from string literals, which
// live for the whole program.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// RFC 4648 section 10.
TEST(Base64, EncodesTheRfcVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(sshkey::base64_encode(as_bytes(plain)), encoded);
        // Unpadded output is the padded vector with its trailing = removed, for example Zm8=
        // becomes Zm8.
        std::string unpadded = encoded;
        while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
        EXPECT_EQ(sshkey::base64_encode(as_bytes(plain), false), unpadded);
    }
}

TEST(Pem, DecodesABlockWithLineBreaksAndSurroundingSpace) {
    const auto block =
        sshkey::pem_decode("\r\n  -----BEGIN TEST DATA-----\r\nZm9v\r\nYmFy\r\n-----END TEST DATA-----\r\n\n");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->label, "TEST DATA");
    EXPECT_EQ(std::string(block->der.begin(), block->der.end()), "foobar");

    // A block with no body decodes to empty octets rather than to an error.
    const auto empty = sshkey::pem_decode("-----BEGIN X-----\n-----END X-----");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->der.empty());
}

TEST(Pem, RefusesWhatIsNotOneWellFormedBlock) {
    // Text outside the block, a missing end line, or a marker sharing a line with Base64 gives
    // pem; a different end label gives pem_label; header lines, incomplete groups, padding in the
    // middle or characters outside the alphabet give base64.
    const std::pair<const char*, sshkey::Error> cases[] = {
        {"", sshkey::Error::pem},
        {"text before\n-----BEGIN X-----\nZm9v\n-----END X-----\n", sshkey::Error::pem},
        {"-----BEGIN X-----\nZm9v\n", sshkey::Error::pem},
        {"-----BEGIN X-----\nZm9v\n-----END Y-----\n", sshkey::Error::pem_label},
        {"-----BEGIN X-----\nZm9v\n-----END X-----\ntext after", sshkey::Error::pem},
        {"-----BEGIN X-----Zm9v\n-----END X-----\n", sshkey::Error::pem},
        {"-----BEGIN X-----\nZm9v-----END X-----\n", sshkey::Error::pem},
        {"-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\n\nZm9v\n-----END X-----\n", sshkey::Error::base64},
        {"-----BEGIN X-----\nZm9\n-----END X-----\n", sshkey::Error::base64},
        {"-----BEGIN X-----\nZg==Zg==\n-----END X-----\n", sshkey::Error::base64},
        {"-----BEGIN X-----\nZ===\n-----END X-----\n", sshkey::Error::base64},
        {"-----BEGIN X-----\nZm9v!\n-----END X-----\n", sshkey::Error::base64},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        const auto block = sshkey::pem_decode(text);
        ASSERT_FALSE(block);
        EXPECT_EQ(block.error(), error);
    }
}

}  // namespace
