// A second copy of the agent for the endpoint tests, in a process of its own so that its standard error
// can be read.
//   agent_probe PATH   serves PATH with run_agent_thread; when that returns, exits 0 if `running` fell back to
//                      false, 3 if not.
//   agent_probe        runs agent_thread_main (the fixed path) on a thread of its own and waits for it.
#include "running_agent.hpp"

#include "platform/agent_endpoint.hpp"

#include <thread>

int main(int argc, char** argv) {
    auto running = std::make_shared<std::atomic<bool>>(false);
    auto store = std::make_shared<vault_agent::AgentShared>(std::make_shared<agent_test::AllowingUi>());
    if (argc == 2) {
        vault_agent::run_agent_thread(running, store, argv[1]);
        return running->load() ? 3 : 0;
    }
    std::thread agent(vault_agent::agent_thread_main, running, store, platform::agent_socket_path());
    agent.join();
    return running->load() ? 3 : 0;
}
