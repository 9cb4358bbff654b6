/*
 * Tests StateRegistry and SemVer. In StateRegistry, manage keeps only the first value of each type
 * and returns false for later ones; try_get returns null before that and the same pointer after.
 * SemVer's parse accepts major.minor.patch with optional "-pre" and "+build" parts, and rejects
 * leading zeros, missing or extra numbers and empty parts.
 */
#include <gtest/gtest.h>

#include "framework/config.hpp"
#include "framework/state.hpp"

namespace {

struct Counter {
    int value;
};

TEST(StateRegistry, ATypeRegistersOnceAndKeepsTheFirstValue) {
    framework::StateRegistry registry;
    EXPECT_EQ(registry.try_get<Counter>(), nullptr);
    EXPECT_TRUE(registry.manage(Counter{1}));
    Counter* first = registry.try_get<Counter>();
    EXPECT_FALSE(registry.manage(Counter{2}));
    // A refused second manage leaves the stored value and its address untouched.
    EXPECT_EQ(registry.try_get<Counter>(), first);
    EXPECT_EQ(first->value, 1);
    EXPECT_TRUE(registry.manage(std::string("other type")));
}

TEST(SemVer, ParsesTheFormAndRefusesTheRest) {
    auto v = framework::SemVer::parse("1.2.14");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (framework::SemVer{1, 2, 14, "", ""}));
    auto full = framework::SemVer::parse("0.10.3-rc.1+build-7");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (framework::SemVer{0, 10, 3, "rc.1", "build-7"}));
    EXPECT_EQ(full->to_string(), "0.10.3-rc.1+build-7");
    for (const char* bad :
         {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-a..b", "1..3", "-1.2.3"})
        EXPECT_FALSE(framework::SemVer::parse(bad)) << bad;
}

}  // namespace
