/*
 * Turns the web build's output folder into the model that the source writer emits. read_dist loads
 * every regular file, keyed by its forward-slash path under the folder and sorted by key.
 * make_table then collects CSP hashes for JavaScript, rejects HTML pages with inline script or
 * style, and builds the perfect hash over the keys. It Brotli-compresses each file in slot order,
 * so model.files[i] is the file at slot i.
 */
#include "asset_gen/table_model.hpp"

#include "asset_gen/perfect_hash.hpp"

#include <botan/base64.h>
#include <botan/hash.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace asset_gen {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The name must end the tag name: either the text ends or '>', '/' or whitespace follows. So
// <scripts does not match script.
bool tag_starts(std::string_view html, std::size_t at, std::string_view name) {
    if (html.compare(at, name.size(), name) != 0) return false;
    const std::size_t next = at + name.size();
    return next == html.size() || html[next] == '>' || html[next] == '/' ||
           std::isspace(static_cast<unsigned char>(html[next]));
}

}  // namespace

// Reads exactly the size reported up front. A short read, or bytes left after it, means the file
// changed in between, and this is reported as an error rather than used.
support::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return support::unexpected(path.string() + ": " + ec.message());
    if (size > max_file_bytes) return support::unexpected(path.string() + ": file too large for the asset table");
    std::ifstream in(path, std::ios::binary);
    if (!in) return support::unexpected(path.string() + ": cannot open");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size()) || in.peek() != std::char_traits<char>::eof())
        return support::unexpected(path.string() + ": changed while being read");
    return bytes;
}

support::expected<std::vector<DistFile>, std::string> read_dist(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return support::unexpected(dir.string() + ": not a folder");
    std::vector<DistFile> files;
    // The loop stops on the first iteration error, which is reported after the loop.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) continue;
        // Anything that is neither a folder nor a regular file, such as a dangling link, fails the
        // whole read.
        if (!it->is_regular_file(ec)) return support::unexpected(it->path().string() + ": not a regular file");
        auto bytes = read_file(it->path());
        if (!bytes) return support::unexpected(std::move(bytes).error());
        // For example, DIST/assets/app.js gets the key /assets/app.js.
        files.push_back({"/" + it->path().lexically_relative(dir).generic_string(), std::move(*bytes)});
    }
    if (ec) return support::unexpected(dir.string() + ": " + ec.message());
    // Sorting makes the result independent of directory order. make_table indexes this vector
    // through the perfect hash's order.
    std::sort(files.begin(), files.end(), [](const DistFile& a, const DistFile& b) { return a.key < b.key; });
    return files;
}

support::expected<std::vector<std::uint8_t>, std::string> brotli_compress(std::span<const std::uint8_t> bytes) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    // Brotli reports a maximum size of zero when the input is too large.
    if (size == 0) return support::unexpected(std::string("input too large to compress"));
    std::vector<std::uint8_t> out(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               bytes.data(), &size, out.data()))
        return support::unexpected(std::string("Brotli compression failed"));
    // size now holds the number of bytes the encoder actually wrote.
    out.resize(size);
    return out;
}

std::string csp_hash_source(std::span<const std::uint8_t> bytes) {
    auto sha256 = Botan::HashFunction::create_or_throw("SHA-256");
    sha256->update(bytes.data(), bytes.size());
    // A CSP source expression, quotes included: 'sha256-' followed by the base64 digest.
    return "'sha256-" + Botan::base64_encode(sha256->final()) + "'";
}

// Case-insensitive. Any <style tag counts, and a <script tag counts unless its attributes hold src
// as a word after whitespace, followed by '='. <script type="module" src="/a.js"> passes; <script
// data-src="x"> does not.
bool has_inline_script_or_style(std::string_view html_text) {
    const std::string html = lower(html_text);
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        if (tag_starts(html, at + 1, "style")) return true;
        if (!tag_starts(html, at + 1, "script")) continue;
        const std::size_t close = html.find('>', at);
        // at + 7 skips "<script". With no closing '>', the attributes run to the end of the text.
        const std::string_view attributes =
            std::string_view(html).substr(at + 7, close == std::string::npos ? std::string::npos : close - at - 7);
        bool has_src = false;
        for (std::size_t p = attributes.find("src"); p != std::string_view::npos; p = attributes.find("src", p + 1)) {
            const bool word_start = p > 0 && std::isspace(static_cast<unsigned char>(attributes[p - 1]));
            const std::size_t q = attributes.find_first_not_of(" \t\r\n", p + 3);
            if (word_start && q != std::string_view::npos && attributes[q] == '=') has_src = true;
        }
        if (!has_src) return true;
    }
    return false;
}

support::expected<TableModel, std::string> make_table(const std::vector<DistFile>& files) {
    TableModel model;
    std::vector<std::string> keys;
    for (const DistFile& f : files) {
        keys.push_back(f.key);
        if (ends_with(f.key, ".js")) model.script_hashes.push_back(csp_hash_source(f.bytes));
        if (ends_with(f.key, ".html")) {
            if (has_inline_script_or_style(
                    std::string_view(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size())))
                return support::unexpected(f.key + ": inline script or style has no hash source in the table");
            model.pages.push_back(f.key);
        }
    }
    // Sorted so the emitted list does not follow file order.
    std::sort(model.script_hashes.begin(), model.script_hashes.end());

    auto index = build_perfect_hash(keys);
    if (!index) return support::unexpected(std::move(index).error());
    model.seed = index->seed;
    model.displacements = std::move(index->displacements);
    // keys was built in files order, so each slot's index in order picks the matching file, and
    // the compressed entries land in slot order.
    for (std::size_t i : index->order) {
        auto brotli = brotli_compress(files[i].bytes);
        if (!brotli) return support::unexpected(files[i].key + ": " + std::move(brotli).error());
        model.files.push_back({files[i].key, std::move(*brotli)});
    }
    return model;
}

}  // namespace asset_gen
