// The asset table as the generator makes it from the web build's output folder.
#pragma once

#include "framework/asset_table.hpp"
#include "support/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace asset_gen {

// One file of the output folder: its key ("/" and the path inside the folder) and its bytes.
struct DistFile {
    std::string key;
    std::vector<std::uint8_t> bytes;
};

struct TableFile {
    std::string key;
    std::vector<std::uint8_t> brotli;
};

struct TableModel {
    std::vector<TableFile> files;  // in slot order of the index
    std::uint64_t seed = 0;
    std::vector<framework::AssetDisplacement> displacements;
    std::vector<std::string> script_hashes;  // one per script, sorted by their text
    std::vector<std::string> pages;          // HTML pages; none holds inline script or style
};

// A file larger than this is refused: the table lives in the program.
inline constexpr std::uintmax_t max_file_bytes = 64u << 20;

// A whole file, up to max_file_bytes.
support::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path);

// Every regular file below `dir`, sorted by key.
support::expected<std::vector<DistFile>, std::string> read_dist(const std::filesystem::path& dir);

support::expected<std::vector<std::uint8_t>, std::string> brotli_compress(std::span<const std::uint8_t> bytes);

// "'sha256-" + Base64 (RFC 4648 §4, padded) of the SHA-256 digest + "'".
std::string csp_hash_source(std::span<const std::uint8_t> bytes);

// Whether an HTML page holds a script element without a source or a style element.
bool has_inline_script_or_style(std::string_view html);

support::expected<TableModel, std::string> make_table(const std::vector<DistFile>& files);

}  // namespace asset_gen
