// The program's invariant checks stop it in the build everyone runs (NDEBUG, where assert() does nothing).
#include <gtest/gtest.h>

#include <string>

#include "support/expected.hpp"

namespace {

support::expected<std::string, std::string> failed() { return support::unexpected(std::string("no key")); }
support::expected<std::string, std::string> succeeded() { return std::string("key"); }
support::expected<void, int> done() { return {}; }

TEST(InvariantChecks, ReadingTheWrongSideOfAResultStopsWithAReport) {
    EXPECT_DEATH((void)failed().value(), "check failed: value\\(\\) of an error");
    EXPECT_DEATH((void)*failed(), "check failed: value\\(\\) of an error");
    EXPECT_DEATH((void)succeeded().error(), "check failed: error\\(\\) of a value");
    EXPECT_DEATH((void)done().error(), "check failed: error\\(\\) of a value");
    EXPECT_EQ(succeeded().value(), "key");
}

}  // namespace
