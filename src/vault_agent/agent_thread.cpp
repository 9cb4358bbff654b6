/*
 * Runs the SSH agent server on its own thread. agent_thread_main names the thread, then either
 * reports that no socket path could be worked out or hands over to run_agent_thread.
 * run_agent_thread builds a two-worker runtime and blocks on serve_agent_pipe. The shared running
 * flag is set when serving starts, and stop_serving clears it on each stop before the error line
 * is written.
 */
#include "vault_agent/agent_thread.hpp"

#include "platform/agent_endpoint.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/standard_error.hpp"
#include "platform/thread_name.hpp"
#include "runtime/runtime.hpp"
#include "vault_agent/agent_connection.hpp"

#include <asio/this_coro.hpp>

#include <string>

namespace vault_agent {

namespace {

// The flag is cleared before the line is written, so a reader of the line never sees `running` true.
void stop_serving(std::atomic<bool>& running, const std::string& text) {
    running.store(false);
    platform::write_standard_error("SSH agent 無法啟動：" + text + "\n");
}

}  // namespace

void agent_thread_main(RunningFlag running, std::shared_ptr<AgentShared> key_store,
                       support::expected<std::string, platform::SystemError> path) {
    platform::set_current_thread_name("vault-agent");
    if (!path) {
        // Without a place for the endpoint the server cannot start; it says so like any other stop.
        running->store(true);
        stop_serving(*running, path.error().text);
        return;
    }
    run_agent_thread(std::move(running), std::move(key_store), std::move(*path));
}

void run_agent_thread(RunningFlag running, std::shared_ptr<AgentShared> key_store, std::string socket_path) {
    platform::raise_descriptor_limit();
    auto agent_runtime = runtime::Runtime::build({.worker_threads = 2, .thread_name = "vault-agent"});
    // When the runtime cannot be built, this returns without touching running and without writing
    // any line.
    if (!agent_runtime) return;
    (*agent_runtime)->block_on(serve_agent_pipe(std::move(running), std::move(key_store), std::move(socket_path)));
    // The runtime is released only after block_on has returned, that is, after the server has
    // stopped.
    agent_runtime->reset();
}

asio::awaitable<void> serve_agent_pipe(RunningFlag running, std::shared_ptr<AgentShared> key_store,
                                       std::string socket_path) {
    // It is set before the listener opens, so when the open fails the flag is true only until
    // stop_serving clears it.
    running->store(true);
    auto listener = platform::AgentListener::open(co_await asio::this_coro::executor, socket_path);
    if (!listener) {
        stop_serving(*running, listener.error().text);
        co_return;
    }
    for (;;) {
        // An accept error ends the whole server, not just that one client.
        auto client = co_await listener->accept();
        if (!client) {
            stop_serving(*running, client.error().text);
            co_return;
        }
        // Each client becomes a detached task holding its own copy of the key_store pointer, so
        // the store stays alive while connections run. The loop never waits for a connection to
        // finish.
        runtime::Runtime::current().spawn(handle_agent_connection(std::move(*client), key_store));
    }
}

}  // namespace vault_agent
