// A test with our agent serving a socket in a private temporary folder, and a recording user.
#pragma once

#include "agent_client.hpp"
#include "fake_ui.hpp"
#include "process.hpp"
#include "running_agent.hpp"
#include "test_keys.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace agent_test {

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        agent_ = std::make_unique<RunningAgent>(ui_, test_endpoint(dir_));
        ASSERT_TRUE(agent_->started());
        ASSERT_TRUE(agent_->running());
    }

    AgentClient client() { return AgentClient(agent_->socket_path()); }

    // Pushes the keys and checks that every one of them loaded.
    void push(std::vector<vault_agent::KeyInput> keys) {
        for (const auto& result : agent_->push(std::move(keys)))
            ASSERT_TRUE(result.fingerprint.has_value()) << result.id << ": " << result.error.value_or("");
    }

    std::shared_ptr<FakeUi> ui_ = std::make_shared<FakeUi>();
    TempDir dir_;
    std::unique_ptr<RunningAgent> agent_;
};

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The count of an identities answer, or -1 when the message is not one.
inline int identity_count(const Bytes& message) {
    auto identities = parse_identities(message);
    return identities ? static_cast<int>(identities->size()) : -1;
}

}  // namespace agent_test
