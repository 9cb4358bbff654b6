// kv_asset_gen DIST OUT.cpp [ICON.png]: makes the embedded asset table from the web build's output folder.
#include "asset_gen/source_writer.hpp"
#include "asset_gen/table_model.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "kv_asset_gen: %s\n", message.c_str());
    return 1;
}

// Write beside the target, then rename, so an interrupted build never leaves half a source.
bool write_whole(const fs::path& path, const std::string& text) {
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

int run(int argc, char** argv) {
    if (argc != 3 && argc != 4) return fail("usage: kv_asset_gen DIST OUT.cpp [ICON.png]");
    auto files = asset_gen::read_dist(argv[1]);
    if (!files) return fail(files.error());
    auto model = asset_gen::make_table(*files);
    if (!model) return fail(model.error());

    std::vector<std::uint8_t> icon;
    if (argc == 4) {
        auto bytes = asset_gen::read_file(argv[3]);
        if (!bytes) return fail(bytes.error());
        icon = std::move(*bytes);
    }
    if (!write_whole(argv[2], asset_gen::write_source(*model, icon)))
        return fail(std::string(argv[2]) + ": cannot write");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
