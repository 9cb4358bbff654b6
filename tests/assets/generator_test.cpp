// The generator's pieces: the perfect-hash map, tables made from a fixture folder, damaged streams.
#include "asset_gen/perfect_hash.hpp"
#include "asset_gen/source_writer.hpp"
#include "asset_gen/table_model.hpp"
#include "support/temp_folder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace asset_test;
namespace fs = std::filesystem;

namespace {

// An AssetTable over a generated model, the way the generated source lays it out.
struct OwnedTable {
    // model is declared first, so it is copied before the loops read it. Every vector is then
    // filled from this object's own copy rather than from the argument.
    explicit OwnedTable(const asset_gen::TableModel& m) : model(m) {
        for (const auto& f : model.files) entries.push_back({f.key, f.brotli});
        for (const auto& h : model.script_hashes) hashes.emplace_back(h);
        // Each page gets an empty second member.
        for (const auto& p : model.pages) pages.push_back({p, {}});
    }
    // Builds a fresh AssetTable over the member vectors on each call, indexed by the model's seed
    // and displacements.
    framework::AssetTable table() const {
        return framework::AssetTable(entries, framework::AssetIndex{model.seed, model.displacements}, hashes, pages);
    }
    asset_gen::TableModel model;
    std::vector<framework::AssetEntry> entries;
    std::vector<std::string_view> hashes;
    std::vector<framework::PageHashes> pages;
};

// The same n and seed always give the same bytes. Each byte keeps the low 8 bits of one 32-bit
// draw.
Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// rel must be relative, and callers strip the leading "/", because joining an absolute path would
// replace the folder. Missing parent folders are created first.
void write_file(const test_support::TempDir& dir, const std::string& rel, const Bytes& bytes) {
    const auto path = fs::path(dir.path()) / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(PerfectHash, FindsEveryKeyAndNothingElse) {
    // The displacement count asserted below is one per five keys, rounded up: 1 and 5 keys give 1,
    // 6 give 2 and 500 give 100.
    for (std::size_t n : {1u, 2u, 5u, 6u, 13u, 64u, 500u}) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
        const auto ph = asset_gen::build_perfect_hash(keys);
        ASSERT_TRUE(ph.has_value()) << n;
        ASSERT_EQ(ph->order.size(), n);
        EXPECT_EQ(ph->displacements.size(), (n + 4) / 5);

        std::vector<framework::AssetEntry> entries;
        // Entries are laid out in ph->order, so slot i holds keys[order[i]], and find must return
        // exactly that slot.
        for (std::size_t i : ph->order) entries.push_back({keys[i], {}});
        const framework::AssetTable table(entries, {ph->seed, ph->displacements}, {}, {});
        for (std::size_t slot = 0; slot < n; ++slot) EXPECT_EQ(table.find(entries[slot].key), slot);
        // Because 7919 > 1, i*7919+1 is never a multiple of 7919, so none of these probe keys is
        // in the table.
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_FALSE(table.find("/assets/chunk-" + std::to_string(i * 7919 + 1) + ".js").has_value());
    }
}

TEST(PerfectHash, IsDeterministicAndRefusesDuplicates) {
    const std::vector<std::string> keys{"/a", "/b", "/c"};
    const auto one = asset_gen::build_perfect_hash(keys);
    const auto two = asset_gen::build_perfect_hash(keys);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->seed, two->seed);
    EXPECT_EQ(one->order, two->order);
    // A key given twice makes the build fail rather than keep one of the copies.
    EXPECT_FALSE(asset_gen::build_perfect_hash(std::vector<std::string>{"/a", "/b", "/a"}).has_value());
}

TEST(PerfectHash, AnEmptyTableFindsNothing) {
    // A model with no files is still built, and its table answers every lookup with nothing.
    const auto model = asset_gen::make_table({});
    ASSERT_TRUE(model.has_value());
    const OwnedTable owned(*model);
    EXPECT_FALSE(owned.table().get_asset("/index.html").has_value());
    EXPECT_TRUE(owned.table().asset_csp_hashes("/index.html").empty());
}

// Sizes that take the decoder through many 4,096-byte input steps and many full output windows.
TEST(Generator, TableFromAFixtureFolderRoundTrips) {
    test_support::TempDir dir;
    // The empty file checks zero-length content, and the file under nested/deeper checks keys with
    // several folders.
    const std::map<std::string, Bytes> fixture{
        {"/index.html", bytes_of("<!doctype html><script type=\"module\" src=\"./a.js\"></script>")},
        {"/a.js", bytes_of("export const a = 1;\n")},
        {"/nested/deeper/b.js", bytes_of("import './../../a.js';\n")},
        {"/empty.txt", {}},
        {"/runs.bin", Bytes(1 << 20, 'a')},
        {"/noise.bin", random_bytes(300'000, 7)},
        {"/nested/page.html", bytes_of("<p>second page</p>")},
    };
    // substr(1) drops the leading "/" so each key becomes a path under the temporary folder.
    for (const auto& [key, bytes] : fixture) write_file(dir, key.substr(1), bytes);

    const auto files = asset_gen::read_dist(dir.path());
    ASSERT_TRUE(files.has_value()) << files.error();
    // The empty file must be read too, so all seven files come back.
    ASSERT_EQ(files->size(), fixture.size());
    const auto model = asset_gen::make_table(*files);
    ASSERT_TRUE(model.has_value()) << model.error();
    const OwnedTable owned(*model);
    const auto table = owned.table();

    for (const auto& [key, bytes] : fixture) {
        const auto got = table.get_asset(key);
        ASSERT_TRUE(got.has_value()) << key;
        EXPECT_EQ(*got, bytes) << key;
    }
    const auto hashes = table.asset_csp_hashes("/index.html");
    // The two scripts, a.js and nested/deeper/b.js, give two hash sources, returned in ascending
    // order.
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_LT(hashes[0], hashes[1]);
    // Both HTML files, and nothing else, are recorded as pages.
    EXPECT_EQ(model->pages, (std::vector<std::string>{"/index.html", "/nested/page.html"}));
}

TEST(Generator, RefusesAPageWithInlineScriptOrStyle) {
    // make_table fails for the whole set, and its error names the offending key.
    const std::vector<asset_gen::DistFile> files{{"/index.html", bytes_of("<html><script>alert(1)</script></html>")}};
    const auto model = asset_gen::make_table(files);
    ASSERT_FALSE(model.has_value());
    EXPECT_NE(model.error().find("/index.html"), std::string::npos);
}

TEST(Generator, InlineScriptOrStyleDetection) {
    // Only a script element without a src attribute, or a style element, counts as inline. Tag
    // names match in any case, "data-src" is not src, "<scripts>" is not a script tag, and a style
    // attribute is not a style element.
    const std::pair<const char*, bool> cases[] = {
        {R"(<script type="module" crossorigin src="./assets/index-x.js"></script>)", false},
        {R"(<link rel="stylesheet" href="./a.css"><div style="color:red"></div>)", false},
        {"<SCRIPT SRC='a.js'></SCRIPT>", false},
        {"<scripts></scripts>", false},
        {"<script>alert(1)</script>", true},
        {"<Script type=module>import './a.js'</Script>", true},
        {R"(<script data-src="a.js"></script>)", true},
        {"<style>p{}</style>", true},
        {"<style\n>p{}</style>", true},
    };
    for (const auto& [html, inline_code] : cases)
        EXPECT_EQ(asset_gen::has_inline_script_or_style(html), inline_code) << html;
}

TEST(Generator, HashSourceIsPaddedStandardBase64OfSha256) {
    // SHA-256("abc"), FIPS 180-2 appendix B.1.
    EXPECT_EQ(asset_gen::csp_hash_source(bytes_of("abc")), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(Generator, StringLiteralsKeepEveryByte) {
    // The literal is split so "\x01" cannot absorb the following "7" as a hex digit. The output
    // writes the quote, backslash, question mark, newline and 0x01 as three-digit octal escapes,
    // so "\0017" again reads as 0x01 then "7". The length 10 counts the raw bytes.
    EXPECT_EQ(asset_gen::cpp_string_literal("/a\"b\\c?\n\x01"
                                            "7"),
              R"(std::string_view("/a\042b\134c\077\012\0017", 10))");
}

// A stream that is cut short, malformed, or followed by other bytes yields nothing.
TEST(GetAsset, DamagedStreamsYieldNothing) {
    // Random bytes barely compress, so 20,000 of them give a stream longer than one 4,096-byte
    // input step, as checked below.
    const Bytes original = random_bytes(20'000, 3);
    const auto made = asset_gen::make_table({{"/a.bin", original}, {"/empty", {}}});
    ASSERT_TRUE(made.has_value());
    const auto good = *made;
    // The test does not assume the order in which make_table returns its files, so it looks up the
    // slot of "/a.bin".
    const std::size_t slot = good.files[0].key == "/a.bin" ? 0 : 1;
    const Bytes stream = good.files[slot].brotli;
    ASSERT_GT(stream.size(), 4096u);

    // The cases cut the stream at its start, middle, last byte and exactly at one 4,096-byte step,
    // append a byte or a second copy, or replace it with 0xff bytes.
    const std::pair<const char*, Bytes> damaged[] = {
        {"empty", {}},
        {"first byte only", Bytes(stream.begin(), stream.begin() + 1)},
        {"half", Bytes(stream.begin(), stream.begin() + stream.size() / 2)},
        {"one byte short", Bytes(stream.begin(), stream.end() - 1)},
        {"one step exactly", Bytes(stream.begin(), stream.begin() + 4096)},
        {"trailing byte",
         [&] {
             Bytes b = stream;
             b.push_back(0);
             return b;
         }()},
        {"two streams",
         [&] {
             Bytes b = stream;
             b.insert(b.end(), stream.begin(), stream.end());
             return b;
         }()},
        {"garbage", Bytes(64, 0xff)},
    };
    for (const auto& [what, bytes] : damaged) {
        // Each case damages a fresh copy of the good model, so only the "/a.bin" stream differs.
        auto model = good;
        model.files[slot].brotli = bytes;
        const OwnedTable owned(model);
        EXPECT_FALSE(owned.table().get_asset("/a.bin").has_value()) << what;
        // The undamaged empty entry in the same table must still decode to empty bytes, so one bad
        // stream does not affect other lookups.
        const auto other = owned.table().get_asset("/empty");
        ASSERT_TRUE(other.has_value()) << what;
        EXPECT_TRUE(other->empty());
    }
    const OwnedTable intact(good);
    // The intact table gives back the original bytes, so the misses above come from the damage
    // alone.
    EXPECT_EQ(intact.table().get_asset("/a.bin"), original);
}

}  // namespace
