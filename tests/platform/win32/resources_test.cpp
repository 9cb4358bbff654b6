// The executable's resources read back: version, manifest, and the icon as the default window icon.
#include "platform/win32/window_icon.hpp"
#include "win32_test.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Path of the running test executable, whose own resources are under test.
std::wstring own_path() {
    wchar_t path[MAX_PATH];
    return std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
}

// Reads one entry from the version block's string table. A missing or empty value gives an empty
// string.
std::string version_string(const std::vector<std::uint8_t>& block, const std::wstring& name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = L"\\StringFileInfo\\000004b0\\" + name;
    if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return {};
    std::wstring text(static_cast<const wchar_t*>(value));
    return std::string(text.begin(), text.end());
}

TEST(Resources, VersionResource) {
    const std::wstring path = own_path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // Querying "\" gives the fixed-size part of the version block.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof *fixed);
    // Each 32-bit field packs two 16-bit parts, high then low. (1<<16)|2 is 1.2 and 14<<16 is
    // 14.0, matching the "1.2.14" strings.
    EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 2u);
    EXPECT_EQ(fixed->dwFileVersionLS, 14u << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 2u);
    EXPECT_EQ(fixed->dwProductVersionLS, 14u << 16);

    EXPECT_EQ(version_string(block, L"FileVersion"), "1.2.14");
    EXPECT_EQ(version_string(block, L"ProductVersion"), "1.2.14");
    EXPECT_EQ(version_string(block, L"ProductName"), "Kivlomar");
    EXPECT_EQ(version_string(block, L"FileDescription"), "Kivlomar");
    EXPECT_EQ(version_string(block, L"CompanyName"), "vornalde");
}

TEST(Resources, ManifestAsksForCommonControlsSix) {
    // An executable's manifest is resource ID 1 of the manifest type.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr);
    const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    const std::string manifest(data, SizeofResource(nullptr, found));
    const auto at = manifest.find("name=\"Microsoft.Windows.Common-Controls\"");
    ASSERT_NE(at, std::string::npos) << manifest;
    // The search for the version starts at the assemblyIdentity element that holds the
    // common-controls name, so a version in any earlier element is not counted.
    EXPECT_NE(manifest.find("version=\"6.0.0.0\"", manifest.rfind("<assemblyIdentity", at)), std::string::npos);
}

// The PNG of the icon's 32-pixel image, decoded by the system's own codecs into RGBA.
std::vector<std::uint8_t> decode_png_rgba(const std::filesystem::path& file, UINT& width, UINT& height) {
    std::vector<std::uint8_t> out;
    // COM must be started on this thread before the imaging factory can be created.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory))))
        return out;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    if (SUCCEEDED(factory->CreateDecoderFromFilename(file.wstring().c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0,
                                        WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(converter->GetSize(&width, &height))) {
        // Four bytes per pixel with a row stride of width*4, so a 32x32 image takes 4096 bytes.
        out.resize(static_cast<std::size_t>(width) * height * 4);
        // A failed copy leaves the vector empty, and the caller's size check then fails.
        if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(out.size()), out.data()))) out.clear();
    }
    if (converter) converter->Release();
    if (frame) frame->Release();
    if (decoder) decoder->Release();
    factory->Release();
    return out;
}

TEST(WindowIcon, TheIconResourceAtTheLargeIconSizeAsRgba) {
    const int side = GetSystemMetrics(SM_CXICON);
    auto icon = platform::default_window_icon();
    ASSERT_TRUE(icon);
    // The expected size comes from the system's large-icon metrics, with 32 used when a metric is
    // zero or less.
    EXPECT_EQ(icon->width, static_cast<std::uint32_t>(side > 0 ? side : 32));
    EXPECT_EQ(icon->height,
              static_cast<std::uint32_t>(GetSystemMetrics(SM_CYICON) > 0 ? GetSystemMetrics(SM_CYICON) : 32));
    ASSERT_EQ(icon->rgba.size(), std::size_t{icon->width} * icon->height * 4);
    // The reference PNG is 32x32, so comparing pixels only makes sense at that size.
    if (icon->width != 32 || icon->height != 32) GTEST_SKIP() << "the large icon is not 32 pixels here";

    UINT width = 0, height = 0;
    const auto expected = decode_png_rgba(win32_test::sibling_program("icon-32x32.png"), width, height);
    ASSERT_EQ(width, 32u);
    ASSERT_EQ(height, 32u);
    ASSERT_EQ(expected.size(), icon->rgba.size());
    // Fully transparent pixels may keep any colour; every other pixel is the image's own.
    int differing = 0;
    for (std::size_t i = 0; i < expected.size(); i += 4) {
        // A pixel is skipped only when both sides are fully transparent. Otherwise each of its
        // four channels is counted separately.
        if (expected[i + 3] == 0 && icon->rgba[i + 3] == 0) continue;
        for (std::size_t c = 0; c < 4; ++c)
            if (expected[i + c] != icon->rgba[i + c]) ++differing;
    }
    EXPECT_EQ(differing, 0);
}

TEST(WindowIcon, NoSuchResourceGivesNoIcon) {
    // Asks for an icon under an ID that the executable does not have.
    EXPECT_FALSE(platform::icon_resource_rgba(GetModuleHandleW(nullptr), 4242, 32, 32));
}

// An icon made in memory: 4 by 4 colour pixels whose alpha is `alpha`, and a mask whose left half is
// transparent (1 bits) and right half opaque (0 bits). Monochrome when `with_colour` is false.
HICON make_icon(std::uint8_t alpha, bool with_colour) {
    constexpr int side = 4;
    BITMAPINFO info{};
    // The negative height makes a top-down DIB, so pixel i sits at row i/4 and column i%4 from the
    // top left, stored in BGRA byte order.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), side, -side, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    auto* pixels = static_cast<std::uint8_t*>(bits);
    for (int i = 0; i < side * side; ++i) {
        pixels[i * 4 + 0] = 0x10;                          // blue
        pixels[i * 4 + 1] = 0x20;                          // green
        // Red holds the pixel's index, so the check can tell the pixels apart.
        pixels[i * 4 + 2] = static_cast<std::uint8_t>(i);  // red
        pixels[i * 4 + 3] = alpha;
    }
    // Monochrome rows are padded to 16 bits: 1100 0000 per row puts 1 bits in the two left columns.
    const std::uint8_t mask_bits[2 * side * 2] = {0xC0, 0, 0xC0, 0, 0xC0, 0, 0xC0, 0,
                                                  0xC0, 0, 0xC0, 0, 0xC0, 0, 0xC0, 0};
    // A monochrome icon has no colour bitmap, so its mask is twice as tall: the AND mask above and
    // the XOR mask below, using all 8 rows. The colour icon uses only the first 4 rows.
    HBITMAP mask = CreateBitmap(side, with_colour ? side : side * 2, 1, 1, mask_bits);
    // TRUE marks an icon rather than a cursor; the hotspot is not used.
    ICONINFO parts{TRUE, 0, 0, mask, with_colour ? colour : nullptr};
    HICON icon = CreateIconIndirect(&parts);
    // CreateIconIndirect copies the bitmaps, so they are deleted here, and the caller owns the
    // icon and must destroy it.
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

TEST(WindowIcon, ColourWithoutAlphaTakesItsAlphaFromTheMask) {
    HICON icon = make_icon(0, true);
    ASSERT_NE(icon, nullptr);
    auto image = platform::icon_rgba(icon, 4, 4);
    DestroyIcon(icon);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->rgba.size(), 64u);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(image->rgba[i * 4 + 0], i);  // red and blue swapped into place
        EXPECT_EQ(image->rgba[i * 4 + 1], 0x20);
        EXPECT_EQ(image->rgba[i * 4 + 2], 0x10);
        // With every alpha zero, alpha is taken from the mask. Columns 0 and 1 have 1 bits and
        // turn transparent; columns 2 and 3 turn opaque. For example, pixel 6 is row 1, column 2,
        // so its alpha is 255.
        EXPECT_EQ(image->rgba[i * 4 + 3], i % 4 < 2 ? 0 : 255);
    }
}

TEST(WindowIcon, ColourWithAlphaKeepsItAndMonochromeIsRefused) {
    HICON icon = make_icon(0x80, true);
    ASSERT_NE(icon, nullptr);
    auto image = platform::icon_rgba(icon, 4, 4);
    DestroyIcon(icon);
    ASSERT_TRUE(image);
    // A nonzero alpha in the colour bitmap is kept as it is, even in the columns the mask marks
    // transparent.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(image->rgba[i * 4 + 3], 0x80) << i;

    HICON monochrome = make_icon(0, false);
    ASSERT_NE(monochrome, nullptr);
    // An icon with no colour bitmap gives no image.
    EXPECT_FALSE(platform::icon_rgba(monochrome, 4, 4));
    DestroyIcon(monochrome);
}

}  // namespace
