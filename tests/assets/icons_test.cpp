// The program's icon set: sizes and containers as the packaging expects them.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <span>

using namespace asset_test;

namespace {

const std::filesystem::path icons = KV_ICONS_DIR;

// Reads four bytes at position at as a big-endian unsigned value. Callers check the length before
// reading.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Reads n bytes at position at as little-endian, building the value from the highest byte down.
// Here n is 2 or 4.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

// The side of a square 8-bit RGBA PNG, or 0 when the bytes are not one.
std::uint32_t rgba_png_side(std::span<const std::uint8_t> png) {
    static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 33 bytes is the smallest prefix holding the 8-byte signature and the IHDR chunk's 4-byte
    // length, 4-byte type, 13 data bytes and 4-byte CRC.
    if (png.size() < 33 || !std::equal(std::begin(signature), std::end(signature), png.begin())) return 0;
    // The first chunk must be IHDR with length 13. Width and height follow at offsets 16 and 20.
    if (be32(png, 8) != 13 || std::string(png.begin() + 12, png.begin() + 16) != "IHDR") return 0;
    const std::uint32_t w = be32(png, 16), h = be32(png, 20);
    // Byte 24 is the bit depth and byte 25 the color type; 8 and 6 mean 8-bit RGBA.
    if (w != h || png[24] != 8 || png[25] != 6) return 0;
    return w;
}

TEST(Icons, PngFilesHaveTheirNamedSizes) {
    const std::pair<const char*, std::uint32_t> files[] = {
        {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
    for (const auto& [name, side] : files) EXPECT_EQ(rgba_png_side(read_bytes(icons / name)), side) << name;
}

TEST(Icons, IcoHoldsSixPngImagesOf32Bits) {
    const Bytes ico = read_bytes(icons / "icon.ico");
    // A 6-byte header plus six 16-byte directory entries, 102 bytes in all, must be present before
    // any entry is read.
    ASSERT_GE(ico.size(), 6u + 6 * 16);
    // Reserved 0, type 1 for an icon, then an image count of 6.
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u);
    ASSERT_EQ(le(ico, 4, 2), 6u);
    const std::uint32_t sides[] = {16, 24, 32, 48, 64, 256};
    for (int i = 0; i < 6; ++i) {
        const std::size_t e = 6 + 16 * i;
        // In ICO a width byte of 0 stands for 256.
        EXPECT_EQ(ico[e] == 0 ? 256u : ico[e], sides[i]);
        // The bit count sits at offset 6 of each entry, and the image size and offset at 8 and 12.
        EXPECT_EQ(le(ico, e + 6, 2), 32u);
        const std::uint32_t size = le(ico, e + 8, 4), offset = le(ico, e + 12, 4);
        // The sum is widened to 64 bits so offset plus size cannot wrap before the bounds check.
        ASSERT_LE(std::uint64_t{offset} + size, ico.size());
        EXPECT_EQ(rgba_png_side(std::span(ico).subspan(offset, size)), sides[i]);
    }
}

TEST(Icons, IcnsIsAWellFormedContainerOfPngImages) {
    const Bytes icns = read_bytes(icons / "icon.icns");
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
    // The 4-byte length after the "icns" tag must equal the whole file size.
    EXPECT_EQ(be32(icns, 4), icns.size());
    const std::map<std::string, std::uint32_t> sides{{"icp4", 16},  {"icp5", 32},  {"icp6", 64}, {"ic07", 128},
                                                     {"ic08", 256}, {"ic09", 512}, {"ic11", 32}, {"ic12", 64},
                                                     {"ic13", 256}, {"ic14", 512}};
    std::size_t at = 8, elements = 0;
    // Each element is a 4-character type and a big-endian length that counts its own 8-byte
    // header, so the image is the length minus 8 bytes after it.
    while (at < icns.size()) {
        ASSERT_LE(at + 8, icns.size());
        const std::string type(icns.begin() + at, icns.begin() + at + 4);
        const std::uint32_t length = be32(icns, at + 4);
        // A length below 8 would not move at past the element's own header.
        ASSERT_GE(length, 8u);
        ASSERT_LE(at + length, icns.size());
        ASSERT_TRUE(sides.count(type)) << type;
        EXPECT_EQ(rgba_png_side(std::span(icns).subspan(at + 8, length - 8)), sides.at(type)) << type;
        at += length;
        ++elements;
    }
    // at must land exactly on the end. An element that runs past the end fails earlier.
    EXPECT_EQ(at, icns.size());
    EXPECT_GE(elements, 5u);
}

}  // namespace
