// The application's configuration, fixed when the program is built.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "framework/config.hpp"

namespace kivlomar {

// Builds the whole AppContext around the embedded asset table. Runs once, on the configuration thread.
framework::AppContext build_app_context(framework::AssetTable assets);

// The program's icon as RGBA pixels, or nothing when the bytes are not a readable PNG.
std::optional<framework::RgbaImage> decode_window_icon(std::span<const std::uint8_t> png);

}  // namespace kivlomar
