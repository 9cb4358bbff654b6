// Writes the asset table as a C++ source for src/main/embedded_assets.hpp.
#pragma once

#include "asset_gen/table_model.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace asset_gen {

// A C++ string literal holding exactly these bytes.
std::string cpp_string_literal(std::string_view text);

std::string write_source(const TableModel& model, std::span<const std::uint8_t> window_icon_png);

}  // namespace asset_gen
