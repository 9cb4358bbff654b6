// The local endpoint of the SSH agent: a Unix stream socket that only our own user can reach.
#pragma once

#ifdef _WIN32
#include "platform/win32/agent_pipe.hpp"
#else

#include "platform/system_error.hpp"
#include "support/expected.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <string>
#include <sys/types.h>

namespace platform {

// $XDG_RUNTIME_DIR/pemvitra-ssh-agent when XDG_RUNTIME_DIR is set (an absolute path), else
// <profile>/.pemvitra/agent/pemvitra-ssh-agent. Only computes the path; AgentListener::open makes the folder.
support::expected<std::string, SystemError> agent_socket_path();

// The listening socket of the agent. Only one live listener serves a path (the first-instance rule).
class AgentListener {
public:
    using Socket = asio::local::stream_protocol::socket;

    // Listens at `path`. The socket's folder must be private (owned by us, writable by no one else); it is
    // made with mode 0700 when missing. A live listener at the path refuses us; a stale socket file left by
    // a process that died is replaced; anything at the path that is not a socket is left alone and refuses
    // us. The socket file gets mode 0600. A failure here means the first instance cannot be created.
    static support::expected<AgentListener, SystemError> open(const asio::any_io_executor& executor,
                                                              const std::string& path);

    AgentListener(AgentListener&&) noexcept;
    AgentListener& operator=(AgentListener&&) noexcept;
    AgentListener(const AgentListener&) = delete;
    AgentListener& operator=(const AgentListener&) = delete;
    // Closes the listener and removes its socket file, if the file at the path is still ours. The lock file
    // beside it stays until remove_agent_endpoint_files.
    ~AgentListener();

    // Waits for the next client of our own user; clients of other users are closed unserved and not
    // reported. The socket is bound to the listener's executor. Running out of descriptors or memory is
    // waited out (pauses of 10 to 100 ms); a failure means waiting for a client fails for good.
    asio::awaitable<support::expected<Socket, SystemError> > accept();

    const std::string& path() const { return path_; }

private:
    AgentListener(asio::local::stream_protocol::acceptor acceptor, std::string path, dev_t device, ino_t inode);
    void remove_socket_file();

    asio::local::stream_protocol::acceptor acceptor_;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// For the normal end of the process, whose agent thread is never stopped, so no listener is destroyed:
// removes the socket file and the lock file of every listener the process has opened, each only while its
// path still names the file that listener made or locked.
void remove_agent_endpoint_files();

}  // namespace platform

#endif
