// The user as the agent's tests need them: answers confirmations (at once, or once the test releases them)
// and records every question and every notice.
#pragma once

#include "vault_agent/agent_ui.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace agent_test {

// One mutex guards every field, and the single condition variable `changed_` is signalled both for
// new records and for release(), so each waiter wakes and checks its own predicate again.
class FakeUi : public vault_agent::AgentUi {
public:
    struct Question {
        std::string name;
        std::string client;
    };
    struct Notice {
        std::string id;
        std::string name;
        std::string client;
    };

    // Records the question and notifies before blocking, so wait_for_questions() sees the dialog
    // as open while this call still waits. While holding_ is set, it blocks the agent's calling
    // thread until release(). It returns allow_ as it stands on waking, so release(false)
    // overrides an earlier answer(true).
    bool confirm_key_use(std::string_view name, std::string_view client) override {
        std::unique_lock lock(mutex_);
        questions_.push_back({std::string(name), std::string(client)});
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
        return allow_;
    }

    void notify_key_used(std::string_view id, std::string_view name, std::string_view client) override {
        std::lock_guard lock(mutex_);
        notices_.push_back({std::string(id), std::string(name), std::string(client)});
        changed_.notify_all();
    }

    // Sets the answer for later confirmations and wakes no one, so a confirmation that is already
    // held keeps waiting for release().
    void answer(bool allow) {
        std::lock_guard lock(mutex_);
        allow_ = allow;
    }
    // Confirmations from now on wait, dialog open, until release().
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release(bool allow) {
        std::lock_guard lock(mutex_);
        allow_ = allow;
        holding_ = false;
        changed_.notify_all();
    }

    // Counts are totals since construction, not new arrivals: after two sign requests,
    // wait_for_questions(2) returns at once. It returns false if the count is not reached within
    // the timeout.
    bool wait_for_questions(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return questions_.size() >= count; });
    }
    bool wait_for_notices(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return notices_.size() >= count; });
    }

    std::vector<Question> questions() {
        std::lock_guard lock(mutex_);
        return questions_;
    }
    std::vector<Notice> notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Defaults to true, so confirmations are allowed until answer(false) or release(false) is
    // called.
    bool allow_ = true;
    bool holding_ = false;
    std::vector<Question> questions_;
    std::vector<Notice> notices_;
};

}  // namespace agent_test
