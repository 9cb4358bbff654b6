// The path module's lexical operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core_modules.hpp"

namespace {

// Each row gives one input and the expected result of all four operations, so one table pins how
// they agree on edge cases: the empty path, repeated slashes, "." and ".." steps, and dotted
// names.
TEST(PathModule, LexicalOperations) {
    struct Case {
        std::string path, normalized, dirname, basename, extname;
    };
    // "/../x" normalizes to "/x" because ".." at the root stays at the root, while "../../x" keeps
    // its leading ".." steps; ".profile" has no extension, but "file." has "." as its extension.
    for (const auto& c : std::vector<Case>{
             {"", ".", ".", "", ""},
             {"/", "/", "/", "", ""},
             {"//a//b/", "/a/b", "//a", "b", ""},
             {"a/./b/../c", "a/c", "a/./b/..", "c", ""},
             {"../../x", "../../x", "../..", "x", ""},
             {"/../x", "/x", "/..", "x", ""},
             {"a/..", ".", "a", "..", ""},
             {"/home/u/notes.tar.gz", "/home/u/notes.tar.gz", "/home/u", "notes.tar.gz", ".gz"},
             {"/home/u/.profile", "/home/u/.profile", "/home/u", ".profile", ""},
             {"file.", "file.", ".", "file.", "."},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(framework::normalize_path(c.path), c.normalized);
        EXPECT_EQ(framework::dirname_of(c.path), c.dirname);
        EXPECT_EQ(framework::basename_of(c.path), c.basename);
        EXPECT_EQ(framework::extname_of(c.path), c.extname);
    }
    // The second argument strips a matching suffix, so "notes.txt" becomes "notes". A basename
    // that is only the suffix, as ".txt", is kept whole, and a suffix that does not match changes
    // nothing.
    EXPECT_EQ(framework::basename_of("/a/notes.txt", ".txt"), "notes");
    EXPECT_EQ(framework::basename_of("/a/.txt", ".txt"), ".txt");
    EXPECT_EQ(framework::basename_of("/a/notes.txt", ".md"), "notes.txt");
}

}  // namespace
