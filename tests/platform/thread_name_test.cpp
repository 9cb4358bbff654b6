/*
 * Checks that a thread name longer than the system keeps is cut to at most 15 bytes, and that the
 * cut never splits a multi-byte UTF-8 character.
 */
#include "platform/thread_name.hpp"

#include <gtest/gtest.h>

#include <thread>

TEST(ThreadName, LongNamesAreCutToWhatTheSystemKeepsInWholeCharacters) {
    const struct {
        std::string name;
        std::string kept;
    } cases[] = {
        {"vault-agent-with-a-long-name", "vault-agent-wit"},
        {"vault-a-保險箱", "vault-a-保險"},  // 17 bytes; the third character would end past the 15th
    };
    for (const auto& c : cases) {
        std::string seen;
        // Each case runs on a fresh thread, so renaming never touches the test runner's own
        // thread.
        std::thread([&] {
            platform::set_current_thread_name(c.name);
            seen = platform::current_thread_name();
        }).join();
        EXPECT_EQ(seen, c.kept);
    }
}
