/*
 * Tests how the asset protocol turns a request path into a table key and a document, using the
 * embedded table and the web build folder as references. asset_key and percent_decode normalize
 * the path, resolve_asset looks it up and falls back to the page, content_type_for picks a type
 * from the extension, and policy_with_hashes adds script hashes to a content security policy.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/asset_protocol.hpp"
#include "main/embedded_assets.hpp"

namespace {

using namespace framework;

// key starts with "/", so plain concatenation with the folder gives the file path. An unreadable
// file gives an empty vector.
std::vector<std::uint8_t> dist_file(const std::string& key) {
    std::ifstream in(std::string(KV_DIST_DIR) + key, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetProtocol, PathsBecomeKeys) {
    // An empty path, or one made only of slashes, maps to the page. Repeated slashes collapse to
    // one.
    EXPECT_EQ(asset_key(""), "/index.html");
    EXPECT_EQ(asset_key("/"), "/index.html");
    EXPECT_EQ(asset_key("//"), "/index.html");
    EXPECT_EQ(asset_key("/assets//a.js"), "/assets/a.js");
    // A key without a leading slash gets one, and no extension is added.
    EXPECT_EQ(asset_key("index"), "/index");
    EXPECT_EQ(percent_decode("/%69ndex%2Ehtml"), "/index.html");
    // A "%" not followed by two hex digits is left as it is.
    EXPECT_EQ(percent_decode("/a%2"), "/a%2");
    EXPECT_EQ(percent_decode("/a%zz%"), "/a%zz%");
    // Decoded bytes are joined as UTF-8, so three escapes become one three-byte character.
    EXPECT_EQ(percent_decode("/%E6%A1%8C"), "/桌");
}

TEST(AssetProtocol, EveryPathOfTheOriginYieldsADocument) {
    const AssetTable table = embedded_asset_table();
    const auto index = dist_file("/index.html");
    struct Case {
        const char* path;
        const char* key;
    };
    // Any path that is not a key, including a missing script and one climbing above the root,
    // resolves to the page under the key "/index.html".
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index", "/index.html"},
        {"/%69ndex", "/index.html"},
        {"/vault/trips", "/index.html"},
        {"/assets/missing-00000000.js", "/index.html"},
        {"/../index.html", "/index.html"},
    };
    for (const auto& c : cases) {
        auto asset = resolve_asset(table, c.path);
        ASSERT_TRUE(asset) << c.path;
        EXPECT_EQ(asset->key, c.key) << c.path;
        EXPECT_EQ(asset->bytes, index) << c.path;
    }
    // Every key in the table resolves to itself, with the build's bytes.
    for (const auto& entry : table.list_assets()) {
        auto asset = resolve_asset(table, entry.key);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->key, entry.key);
        EXPECT_EQ(asset->bytes, dist_file(std::string(entry.key)));
    }
    // An empty table has no page to fall back to, so nothing resolves.
    EXPECT_FALSE(resolve_asset(AssetTable{}, "/"));
}

TEST(AssetProtocol, ContentTypeFollowsTheExtension) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/index-6CG0QtW9.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/index-Bqc5epCO.css"), "text/css; charset=utf-8");
    // Only a dot in the last path segment counts, so "/a.b/file" has no extension.
    EXPECT_EQ(content_type_for("/a.b/file"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/x.unknown"), "application/octet-stream");
}

TEST(AssetProtocol, HashesGoIntoScriptSrcOnly) {
    const std::vector<std::string> hashes = {"'sha256-A='", "'sha256-B='"};
    EXPECT_EQ(policy_with_hashes("default-src 'self'; script-src 'self'; style-src 'self'", hashes),
              "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='; style-src 'self'");
    // With no script-src, one is appended that copies default-src's sources ahead of the hashes.
    EXPECT_EQ(policy_with_hashes("default-src 'self' data:; img-src *", hashes),
              "default-src 'self' data:; img-src *; script-src 'self' data: 'sha256-A=' 'sha256-B='");
    // With no hashes the policy comes back unchanged.
    EXPECT_EQ(policy_with_hashes("default-src 'self'; script-src 'self'", {}), "default-src 'self'; script-src 'self'");
}

}  // namespace
