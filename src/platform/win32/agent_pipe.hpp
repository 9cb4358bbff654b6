// The local endpoint of the SSH agent on Windows: the named pipe \\.\pipe\pemvitra-ssh-agent.
#pragma once

#include "platform/system_error.hpp"
#include "support/expected.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/windows/stream_handle.hpp>

#include <string>

namespace platform {

// The pipe's name, "\\.\pipe\pemvitra-ssh-agent". Never fails.
support::expected<std::string, SystemError> agent_socket_path();

// The pipe server: at most one listening instance at a time, which waits for the next client.
class AgentListener {
public:
    // A connected pipe instance; closing it ends that client's connection.
    using Socket = asio::windows::stream_handle;

    // Creates the first instance of the pipe `name` (with FILE_FLAG_FIRST_PIPE_INSTANCE, so the system
    // refuses it when any process already has a pipe of that name). A failure here means the first instance
    // cannot be created.
    static support::expected<AgentListener, SystemError> open(const asio::any_io_executor& executor,
                                                              const std::string& name);

    AgentListener(AgentListener&&) noexcept = default;
    AgentListener& operator=(AgentListener&&) noexcept = default;
    AgentListener(const AgentListener&) = delete;
    AgentListener& operator=(const AgentListener&) = delete;

    // Waits until a client connects to the listening instance (an overlapped ConnectNamedPipe), then creates
    // the next instance, which becomes the listening one, and yields the connected instance. When the next
    // instance cannot be created, the connected one is closed unserved and the failure is reported.
    asio::awaitable<support::expected<Socket, SystemError>> accept();

    const std::string& path() const { return name_; }

private:
    AgentListener(std::string name, std::wstring wide_name, Socket listening);

    std::string name_;
    std::wstring wide_name_;
    Socket listening_;
};

// For the normal end of the process. A pipe leaves nothing behind it (it goes with its last handle), so
// there is nothing to remove.
void remove_agent_endpoint_files();

}  // namespace platform
