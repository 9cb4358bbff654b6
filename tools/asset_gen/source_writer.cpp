#include "asset_gen/source_writer.hpp"

#include <cstdio>

namespace asset_gen {

namespace {

void append_bytes(std::string& out, std::string_view name, std::span<const std::uint8_t> bytes) {
    out += "constexpr std::array<std::uint8_t, " + std::to_string(bytes.size()) + "> " + std::string(name) + "{";
    char hex[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out += "\n   ";
        std::snprintf(hex, sizeof hex, " 0x%02x,", bytes[i]);
        out += hex;
    }
    out += "\n};\n";
}

void append_text_list(std::string& out, std::string_view name, std::span<const std::string> texts) {
    out += "constexpr std::array<std::string_view, " + std::to_string(texts.size()) + "> " + std::string(name) + "{";
    for (const auto& t : texts) out += "\n    " + cpp_string_literal(t) + ",";
    out += "\n};\n";
}

}  // namespace

std::string cpp_string_literal(std::string_view text) {
    // Octal escapes take at most three digits, so a following character can never extend one.
    std::string out = "std::string_view(\"";
    char esc[8];
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        }
    }
    return out + "\", " + std::to_string(text.size()) + ")";
}

std::string write_source(const TableModel& model, std::span<const std::uint8_t> window_icon_png) {
    std::string out =
        "// Made by kv_asset_gen from the web build's output folder; do not edit.\n"
        "#include \"main/embedded_assets.hpp\"\n\n"
        "#include <array>\n#include <cstdint>\n#include <string_view>\n\n"
        "namespace {\n\n";
    for (std::size_t i = 0; i < model.files.size(); ++i) {
        out += "// " + std::to_string(i) + ": " + model.files[i].key + "\n";
        append_bytes(out, "asset_" + std::to_string(i), model.files[i].brotli);
    }

    out += "\nconstexpr std::array<framework::AssetEntry, " + std::to_string(model.files.size()) + "> entries{{";
    for (std::size_t i = 0; i < model.files.size(); ++i)
        out += "\n    {" + cpp_string_literal(model.files[i].key) + ", asset_" + std::to_string(i) + "},";
    out += "\n}};\n\n";

    out += "constexpr std::array<framework::AssetDisplacement, " + std::to_string(model.displacements.size()) +
           "> displacements{{";
    for (const auto& d : model.displacements)
        out += "\n    {" + std::to_string(d.d1) + "u, " + std::to_string(d.d2) + "u},";
    out += "\n}};\n\n";

    append_text_list(out, "script_hashes", model.script_hashes);
    out += "\nconstexpr std::array<framework::PageHashes, " + std::to_string(model.pages.size()) + "> page_hashes{{";
    for (const auto& page : model.pages) out += "\n    {" + cpp_string_literal(page) + ", {}},";
    out += "\n}};\n\n";

    append_bytes(out, "window_icon_png", window_icon_png);

    out +=
        "\n}  // namespace\n\n"
        "framework::AssetTable embedded_asset_table() {\n"
        "    return framework::AssetTable(entries, framework::AssetIndex{" +
        std::to_string(model.seed) +
        "ull, displacements}, script_hashes, page_hashes);\n"
        "}\n\n"
        "std::span<const std::uint8_t> embedded_window_icon_png() { return window_icon_png; }\n";
    return out;
}

}  // namespace asset_gen
