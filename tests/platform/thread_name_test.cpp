#include "platform/thread_name.hpp"

#include <gtest/gtest.h>

#include <thread>

TEST(ThreadName, LongNamesAreCutToWhatTheSystemKeeps) {
    std::string seen;
    std::thread([&] {
        platform::set_current_thread_name("vault-agent-with-a-long-name");
        seen = platform::current_thread_name();
    }).join();
    EXPECT_EQ(seen, "vault-agent-wit");
}
