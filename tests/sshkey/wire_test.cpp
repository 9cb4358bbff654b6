/*
 * Exercises the SSH wire reader's bounds checks and mpint rules, and the writer's mpint encoding,
 * on hand-built octet buffers.
 */
#include "sshkey/wire.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(WireReader, ChecksEveryLengthAgainstWhatIsLeft) {
    // The first string claims 3 octets and gets them; the second claims 5 with only 1 left, so it
    // fails with length_invalid.
    const Bytes data{0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 5, 'x'};
    sshkey::WireReader r(data);
    auto text = r.text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "abc");
    auto cut = r.string();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), sshkey::Error::length_invalid);

    // A length of 0xffffffff must be refused with only one octet behind it.
    const Bytes huge{0xff, 0xff, 0xff, 0xff, 1};
    sshkey::WireReader h(huge);
    EXPECT_FALSE(h.string());
    // Three octets cannot hold a u32.
    sshkey::WireReader short_u32(Bytes{0, 0, 1});
    EXPECT_FALSE(short_u32.u32());
}

TEST(WireReader, ReadsMpintsAsTheyStandAndRefusesNegativeOnes) {
    // 00 80 is a positive mpint and comes back with its zero octet; 80 alone has the sign bit set,
    // so it is negative.
    const Bytes data{0, 0, 0, 2, 0x00, 0x80, 0, 0, 0, 1, 0x80, 0, 0, 0, 0};
    sshkey::WireReader r(data);
    auto positive = r.mpint();
    ASSERT_TRUE(positive);
    EXPECT_EQ(Bytes(positive->begin(), positive->end()), (Bytes{0x00, 0x80}));
    auto negative = r.mpint();
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(), sshkey::Error::integer_negative);
}

TEST(WireReader, RefusesMpintsBeyondTheBound) {
    sshkey::WireWriter w;
    // The body is all in the buffer, so the refusal is key_size for the size bound, not
    // length_invalid.
    w.string(Bytes(sshkey::max_mpint_octets + 1, 1));
    sshkey::WireReader r(w.bytes());
    auto big = r.mpint();
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), sshkey::Error::key_size);
}

// RFC 4251 section 5 examples.
TEST(WireWriter, WritesMpintsAsRfc4251Shows) {
    // Empty and all-zero magnitudes become zero-length mpints, leading zeros are dropped, and 0x80
    // gets a zero octet so it stays positive.
    const std::pair<Bytes, Bytes> cases[] = {
        {{}, {0, 0, 0, 0}},
        {{0x00, 0x00}, {0, 0, 0, 0}},
        {{0x09, 0xa3, 0x78, 0xf9, 0xb2, 0xe3, 0x32, 0xa7},
         {0, 0, 0, 8, 0x09, 0xa3, 0x78, 0xf9, 0xb2, 0xe3, 0x32, 0xa7}},
        {{0x80}, {0, 0, 0, 2, 0x00, 0x80}},
        {{0x00, 0x00, 0x7f}, {0, 0, 0, 1, 0x7f}},
    };
    for (const auto& [magnitude, encoded] : cases) {
        sshkey::WireWriter w;
        w.mpint(magnitude);
        EXPECT_EQ(w.bytes(), encoded);
    }
}

}  // namespace
