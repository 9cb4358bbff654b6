// The shell's one registered state, shared by its commands, its window hook and its tray.
#pragma once

#include "vault_agent/agent_thread.hpp"
#include "vault_agent/key_store.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace vault_desktop {

struct AgentState {
    AgentState(std::shared_ptr<vault_agent::AgentShared> key_store, vault_agent::RunningFlag running,
               std::string socket_path, std::shared_ptr<std::atomic<bool>> lock_on_sleep)
        : key_store(std::move(key_store)), running(std::move(running)), socket_path(std::move(socket_path)),
          lock_on_sleep(std::move(lock_on_sleep)) {}
    // The registry takes the state by value once, before anything reads it.
    AgentState(AgentState&& other) noexcept
        : key_store(std::move(other.key_store)), running(std::move(other.running)),
          socket_path(std::move(other.socket_path)), lock_on_sleep(std::move(other.lock_on_sleep)),
          tray_ready(other.tray_ready.load()) {}

    std::shared_ptr<vault_agent::AgentShared> key_store;
    vault_agent::RunningFlag running;
    std::string socket_path;
    std::shared_ptr<std::atomic<bool>> lock_on_sleep;
    std::atomic<bool> tray_ready{false};
};

}  // namespace vault_desktop
