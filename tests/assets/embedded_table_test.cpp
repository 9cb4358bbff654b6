// The table compiled into the program, checked against the web build it was made from.
#include "main/embedded_assets.hpp"
#include "test_support.hpp"

#include "asset_gen/table_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

using namespace asset_test;

namespace {

// Reads the web build folder once, on the first call, and every test in this file shares that map
// of key to bytes. An empty folder gives an empty map, and the first test stops on that.
const std::map<std::string, Bytes>& dist() {
    static const auto files = files_below(KV_DIST_DIR);
    return files;
}

// True when text ends with tail. A tail longer than the text gives false instead of an
// out-of-range substr.
bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Checks the table against the build from both sides: each build file must be fetched with equal
// bytes, and the listed keys must equal the build's keys.
TEST(EmbeddedTable, HoldsEveryFileOfTheWebBuildByteForByte) {
    const auto table = embedded_asset_table();
    ASSERT_FALSE(dist().empty());
    std::set<std::string> listed;
    for (const auto& entry : table.list_assets()) listed.emplace(entry.key);
    std::set<std::string> expected;
    for (const auto& [key, bytes] : dist()) {
        expected.insert(key);
        const auto got = table.get_asset(key);
        ASSERT_TRUE(got.has_value()) << key;
        EXPECT_EQ(*got, bytes) << key;
    }
    EXPECT_EQ(listed, expected);
    // Comparing sets alone would hide a key listed twice, so the length of the list is also
    // checked against the build's file count.
    EXPECT_EQ(table.list_assets().size(), dist().size());
    // Later tests look up "/index.html" directly, so the build must contain it.
    EXPECT_TRUE(dist().count("/index.html"));
}

TEST(EmbeddedTable, KeysAreMatchedExactly) {
    const auto table = embedded_asset_table();
    // Takes the first key ending in ".js" in the map's sorted order. Trimming its last character,
    // adding one, or dropping its leading slash gives near misses that share most of their bytes
    // with a real key.
    const std::string some_script =
        std::find_if(dist().begin(), dist().end(), [](const auto& f) { return ends_with(f.first, ".js"); })->first;
    const std::string cases[] = {
        "",
        "/",
        "index.html",
        "/index",
        "/index.htm",
        "/index.html ",
        " /index.html",
        "/INDEX.HTML",
        "/index.html/",
        "//index.html",
        std::string("/index.html\0", 12),
        "/assets/",
        "/assets/index.js",
        some_script.substr(0, some_script.size() - 1),
        some_script + "x",
        some_script.substr(1),
    };
    // Each case must miss in both find and get_asset. The case holding "/index.html" plus a NUL
    // byte, 12 bytes long, passes only if keys are compared over their full length rather than up
    // to the first zero byte.
    for (const auto& key : cases) {
        EXPECT_FALSE(table.find(key).has_value()) << '"' << key << '"';
        EXPECT_FALSE(table.get_asset(key).has_value()) << '"' << key << '"';
    }
}

TEST(EmbeddedTable, ScriptHashesAreSortedOnePerScriptAndMatchTheirFiles) {
    const auto table = embedded_asset_table();
    std::multiset<std::string> expected;
    for (const auto& [key, bytes] : dist())
        if (ends_with(key, ".js")) expected.insert("'sha256-" + base64(sha256(bytes)) + "'");
    // At least two scripts are needed for the sortedness check below to compare anything.
    ASSERT_GE(expected.size(), 2u);

    const auto hashes = table.asset_csp_hashes("/index.html");
    EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
    EXPECT_EQ(std::multiset<std::string>(hashes.begin(), hashes.end()), expected);
    // A 32-byte digest encodes to 44 base64 characters, so the 8 characters of "'sha256-" plus 44
    // plus the closing quote give 53.
    for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;

    // The page holds no inline script or style, so no page adds anything of its own.
    for (const char* page : {"/", "/nowhere.html", "/assets/index.css", ""})
        EXPECT_EQ(table.asset_csp_hashes(page), hashes) << page;
}

TEST(EmbeddedTable, AssetNamesCarryTheirContentHash) {
    const std::regex name(R"(/assets/([A-Za-z0-9_]+)-([A-Za-z0-9_-]{8})\.(js|css))");
    for (const auto& [key, bytes] : dist()) {
        if (key == "/index.html") continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(key, m, name)) << key;
        // The expected name hash is the first 8 characters of the standard base64 digest, made
        // URL-safe by mapping "+" to "-" and "/" to "_". Those 8 characters cover the first 48
        // bits of the digest.
        std::string url = base64(sha256(bytes)).substr(0, 8);
        std::replace(url.begin(), url.end(), '+', '-');
        std::replace(url.begin(), url.end(), '/', '_');
        EXPECT_EQ(m[2].str(), url) << key;
    }
}

TEST(EmbeddedTable, ThePageHasTheExpectedHeadAndNoInlineCode) {
    const std::string html = text_of(dist().at("/index.html"));
    const std::regex shape(
        R"(<!doctype html>\s*<html lang="zh-Hant">\s*<head>\s*)"
        R"(<meta charset="utf-8">\s*)"
        R"(<meta name="viewport" content="width=device-width, initial-scale=1">\s*)"
        R"(<meta name="color-scheme" content="light dark">\s*)"
        R"(<title>Vornalde</title>\s*)"
        R"(<script type="module" crossorigin src="\./assets/index-[A-Za-z0-9_-]{8}\.js"></script>\s*)"
        R"(<link rel="stylesheet" crossorigin href="\./assets/index-[A-Za-z0-9_-]{8}\.css">\s*)"
        R"(</head>\s*<body>\s*<div id="root"></div>\s*</body>\s*</html>\s*)");
    // regex_match must cover the whole text, so any extra tag in the head or body fails. The \s*
    // between tags lets whitespace and line breaks vary.
    EXPECT_TRUE(std::regex_match(html, shape)) << html;
    // The generator's own inline-code check must also find nothing in the page.
    EXPECT_FALSE(asset_gen::has_inline_script_or_style(html));
}

// Every file the page or a script asks for resolves, relative to the asking file, to a key of the table.
TEST(EmbeddedTable, EveryReferencedFileIsInTheTable) {
    const auto table = embedded_asset_table();
    // Only relative "./" references in src or href attributes are collected. Absolute or external
    // URLs are not checked.
    const std::regex html_ref(R"re(\b(?:src|href)="(\./[^"]+)")re");
    // Catches static "from" imports, dynamic import( calls and bare side-effect imports, each with
    // a "./" or "../" path in either quote style.
    const std::regex js_ref(R"re((?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)["'](\.{1,2}/[^"']+)["'])re");
    std::size_t references = 0;
    for (const auto& [key, bytes] : dist()) {
        const bool is_html = ends_with(key, ".html");
        if (!is_html && !ends_with(key, ".js")) continue;
        const std::string text = text_of(bytes);
        // The folder keeps its trailing slash: "/assets/x.js" gives "/assets/", and "/index.html"
        // gives "/".
        const std::string folder = key.substr(0, key.rfind('/') + 1);
        for (std::sregex_iterator it(text.begin(), text.end(), is_html ? html_ref : js_ref), end; it != end; ++it) {
            // Joining and then normalizing resolves the dots, so "/" plus "./assets/index-ab.js"
            // gives "/assets/index-ab.js", and "/assets/" plus "../x.js" gives "/x.js".
            // generic_string keeps "/" as the separator.
            const std::string target =
                std::filesystem::path(folder + (*it)[1].str()).lexically_normal().generic_string();
            EXPECT_TRUE(table.find(target).has_value()) << key << " asks for " << target;
            ++references;
        }
    }
    // A floor of four references stops the test from passing with nothing checked if the patterns
    // stop matching.
    EXPECT_GE(references, 4u);
}

TEST(EmbeddedTable, WindowIconIsTheProjectsThirtyTwoPixelPng) {
    const auto icon = embedded_window_icon_png();
    const Bytes expected = read_bytes(std::filesystem::path(KV_ICONS_DIR) / "32x32.png");
    // read_bytes gives an empty vector for a file it cannot open, so this stops the test from
    // comparing two empty ranges.
    ASSERT_FALSE(expected.empty());
    // The four-iterator form of std::equal also requires both ranges to have the same length.
    EXPECT_TRUE(std::equal(icon.begin(), icon.end(), expected.begin(), expected.end()));
}

}  // namespace
