// Small helpers shared by the asset tests.
#pragma once

#include "framework/asset_table.hpp"

#include <botan/base64.h>
#include <botan/hash.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace asset_test {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector rather than an error, so callers check for
// emptiness where it matters.
inline Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// create_or_throw throws if the hash is unavailable. The digest is 32 bytes.
inline std::vector<std::uint8_t> sha256(const Bytes& bytes) {
    auto h = Botan::HashFunction::create_or_throw("SHA-256");
    h->update(bytes.data(), bytes.size());
    const auto digest = h->final();
    return {digest.begin(), digest.end()};
}

// Padded standard base64, so a 32-byte digest becomes 44 characters ending in one "=".
inline std::string base64(const std::vector<std::uint8_t>& bytes) { return Botan::base64_encode(bytes); }

// Every file below a folder by key ("/" + its path inside the folder), read independently of the generator.
inline std::map<std::string, Bytes> files_below(const std::filesystem::path& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files["/" + e.path().lexically_relative(dir).generic_string()] = read_bytes(e.path());
    return files;
}

}  // namespace asset_test
