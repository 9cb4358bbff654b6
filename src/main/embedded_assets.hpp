// The web build and the window icon, compiled into the program (made at build time by tools/asset_gen).
#pragma once

#include "framework/asset_table.hpp"

#include <cstdint>
#include <span>

// The constant asset table of the page: every file of the web build, Brotli-compressed.
framework::AssetTable embedded_asset_table();

// The program's 32x32 icon as PNG bytes.
std::span<const std::uint8_t> embedded_window_icon_png();
