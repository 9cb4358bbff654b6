/*
 * Starts the agent's loop on a detached thread that shares the store, the running flag and the
 * path. The constructor then polls every 5 ms, for up to ten seconds, until a client connects, and
 * only then does started() become true. push and clear act on the same store the thread serves.
 */
#include "running_agent.hpp"

#include "agent_client.hpp"
#include "runtime/runtime.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace agent_test {

RunningAgent::RunningAgent(std::shared_ptr<vault_agent::AgentUi> ui, std::string socket_path)
    : store_(std::make_shared<vault_agent::AgentShared>(std::move(ui))),
      running_(std::make_shared<std::atomic<bool>>(false)), socket_path_(std::move(socket_path)) {
    std::thread([running = running_, store = store_, path = socket_path_] {
        vault_agent::run_agent_thread(running, store, path);
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each probe is a temporary client whose connection closes as soon as it is destroyed.
        if (AgentClient(socket_path_).connected()) {
            started_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<vault_agent::KeyLoadResult> RunningAgent::push(std::vector<vault_agent::KeyInput> keys) {
    return runtime::block_on(vault_agent::set_agent_keys(*store_, std::move(keys)));
}

#ifdef _WIN32
std::string test_endpoint(const TempDir&) {
    // The process id plus a per-process counter keeps pipe names apart, both between tests and
    // between test processes; the folder goes unused.
    static std::atomic<unsigned> count{0};
    return R"(\\.\pipe\kivlomar-test-)" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(count++);
}
#else
std::string test_endpoint(const TempDir& dir) { return dir.file("agent.sock"); }
#endif

void RunningAgent::clear() { vault_agent::clear_agent_keys_blocking(*store_); }

}  // namespace agent_test
