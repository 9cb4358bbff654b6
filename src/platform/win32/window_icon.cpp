/*
 * Reads an icon's pixels into RGBA. icon_resource_rgba loads an icon resource at the asked size
 * and hands it to icon_rgba, which reads the colour bitmap as top-down 32-bit BGRA through a
 * memory device context, takes alpha from the mask when every alpha byte is 0, and swaps blue and
 * red. Bitmap and MemoryDc release their handles on every return path.
 */
#include "platform/win32/window_icon.hpp"

#include <utility>

namespace platform {

namespace {

// Owns one bitmap handle; GetIconInfo hands back a colour and a mask bitmap that the caller must
// delete, and either may be null.
class Bitmap {
public:
    explicit Bitmap(HBITMAP handle) : handle_(handle) {}
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    ~Bitmap() {
        if (handle_ != nullptr) DeleteObject(handle_);
    }
    HBITMAP get() const { return handle_; }

private:
    HBITMAP handle_;
};

// Owns a memory device context compatible with the screen, which GetDIBits needs to read a bitmap.
class MemoryDc {
public:
    MemoryDc() : dc_(CreateCompatibleDC(nullptr)) {}
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    ~MemoryDc() {
        if (dc_ != nullptr) DeleteDC(dc_);
    }
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// The bitmap's pixels as 32-bit BGRA rows, top row first; nothing when fewer rows than asked were read.
std::optional<std::vector<std::uint8_t>> read_bgra(HDC dc, HBITMAP bitmap, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // negative: top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Four bytes per pixel, so a 32 by 32 icon takes 4096 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    if (rows < height) return std::nullopt;
    return pixels;
}

}  // namespace

std::optional<RgbaImage> icon_rgba(HICON icon, int width, int height) {
    if (width < 1 || height < 1) return std::nullopt;
    ICONINFO parts{};
    if (!GetIconInfo(icon, &parts)) return std::nullopt;
    Bitmap colour(parts.hbmColor);
    Bitmap mask(parts.hbmMask);
    if (colour.get() == nullptr) return std::nullopt;  // monochrome

    MemoryDc dc;
    if (dc.get() == nullptr) return std::nullopt;
    auto pixels = read_bgra(dc.get(), colour.get(), width, height);
    if (!pixels) return std::nullopt;

    bool has_alpha = false;
    // Alpha bytes sit at offsets 3, 7, 11 and on; the scan stops at the first nonzero one.
    for (std::size_t i = 3; i < pixels->size() && !has_alpha; i += 4) has_alpha = (*pixels)[i] != 0;
    if (!has_alpha) {
        if (mask.get() == nullptr) return std::nullopt;
        auto mask_pixels = read_bgra(dc.get(), mask.get(), width, height);
        if (!mask_pixels) return std::nullopt;
        // A mask byte of 0 marks a pixel the icon draws, which becomes fully opaque; any other
        // value becomes fully transparent.
        for (std::size_t i = 0; i < pixels->size(); i += 4) (*pixels)[i + 3] = (*mask_pixels)[i] == 0 ? 255 : 0;
    }
    // Bytes 0 and 2 trade places, so BGRA (10, 20, 30, 255) becomes RGBA (30, 20, 10, 255).
    for (std::size_t i = 0; i < pixels->size(); i += 4) std::swap((*pixels)[i], (*pixels)[i + 2]);
    return RgbaImage{std::move(*pixels), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

std::optional<RgbaImage> icon_resource_rgba(HMODULE module, int id, int width, int height) {
    // Loaded without sharing, so the icon belongs to this call and is destroyed once it has been
    // read.
    HANDLE loaded = LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, width, height, 0);
    if (loaded == nullptr) return std::nullopt;
    HICON icon = static_cast<HICON>(loaded);
    auto image = icon_rgba(icon, width, height);
    DestroyIcon(icon);
    return image;
}

std::optional<RgbaImage> default_window_icon() {
    int width = GetSystemMetrics(SM_CXICON);
    int height = GetSystemMetrics(SM_CYICON);
    // GetSystemMetrics gives 0 when it fails; such a size falls back to 32.
    if (width < 1) width = 32;
    if (height < 1) height = 32;
    return icon_resource_rgba(GetModuleHandleW(nullptr), 32512, width, height);
}

}  // namespace platform
