// The default window icon: the executable's icon resource read back as RGBA pixels.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

struct RgbaImage {
    std::vector<std::uint8_t> rgba;  // red, green, blue, alpha; rows top first
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The executable's icon group 32512 at the system's large-icon size (SM_CXICON by SM_CYICON, 32 where the
// system gives less than 1); nothing when it cannot be loaded or read.
std::optional<RgbaImage> default_window_icon();

// Icon resource `id` of `module` at `width` by `height`, read as default_window_icon reads it.
std::optional<RgbaImage> icon_resource_rgba(HMODULE module, int id, int width, int height);

// The pixels of an icon: its colour bitmap as 32-bit BGRA rows read at `width` by `height`, the alpha taken
// from the mask where the colour bitmap has none (every alpha 0), then turned into RGBA. Nothing for a
// monochrome icon (no colour bitmap) or when fewer rows than asked can be read.
std::optional<RgbaImage> icon_rgba(HICON icon, int width, int height);

}  // namespace platform
