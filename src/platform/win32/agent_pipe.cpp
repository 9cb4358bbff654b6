#include "platform/agent_endpoint.hpp"

#include "platform/win32/wide.hpp"

#include <asio/async_result.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/overlapped_ptr.hpp>

#include <windows.h>

#include <utility>

namespace platform {

namespace {

using Failure = support::unexpected<SystemError>;

constexpr const char* pipe_name = R"(\\.\pipe\pemvitra-ssh-agent)";
constexpr DWORD buffer_size = 65536;

std::error_code win32_code(DWORD value) { return {static_cast<int>(value), std::system_category()}; }

enum class Instance { first, next };

// No security attributes: the pipe keeps the system's default security, under which other local users may
// only read and so cannot send a request.
support::expected<AgentListener::Socket, SystemError> create_instance(const asio::any_io_executor& executor,
                                                                      const std::wstring& name, Instance which) {
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (which == Instance::first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    HANDLE pipe = CreateNamedPipeW(name.c_str(), open_mode,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, buffer_size, buffer_size, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return Failure(last_system_error());
    AgentListener::Socket instance(executor);
    std::error_code error;
    instance.assign(pipe, error);  // registers the instance with the I/O completion port
    if (error) {
        CloseHandle(pipe);
        return Failure(system_error(error));
    }
    return instance;
}

// ConnectNamedPipe, completed through the I/O completion port.
template <class Token>
auto async_connect(AgentListener::Socket& instance, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [&instance](auto handler) {
            asio::windows::overlapped_ptr operation(
                instance.get_executor(), [handler = std::move(handler)](std::error_code error, std::size_t) mutable {
                    std::move(handler)(error);
                });
            const BOOL done = ConnectNamedPipe(instance.native_handle(), operation.get());
            const DWORD error = GetLastError();
            if (done || error == ERROR_IO_PENDING) {
                operation.release();  // the port delivers the completion
            } else if (error == ERROR_PIPE_CONNECTED) {
                operation.complete({}, 0);  // the client came between creation and this call
            } else {
                operation.complete(win32_code(error), 0);
            }
        },
        token);
}

}  // namespace

support::expected<std::string, SystemError> agent_socket_path() { return std::string(pipe_name); }

void remove_agent_endpoint_files() {}

support::expected<AgentListener, SystemError> AgentListener::open(const asio::any_io_executor& executor,
                                                                  const std::string& name) {
    std::wstring wide_name = win32::to_wide(name);
    auto first = KV_TRY(create_instance(executor, wide_name, Instance::first));
    return AgentListener(name, std::move(wide_name), std::move(first));
}

AgentListener::AgentListener(std::string name, std::wstring wide_name, Socket listening)
    : name_(std::move(name)), wide_name_(std::move(wide_name)), listening_(std::move(listening)) {}

asio::awaitable<support::expected<AgentListener::Socket, SystemError>> AgentListener::accept() {
    for (;;) {
        std::error_code error;
        co_await async_connect(listening_, asio::redirect_error(asio::use_awaitable, error));
        // A client that opened the pipe and closed it again before we got to it: the instance is reused
        // for the next one, as a client that gives up is no failure of the server.
        if (error == win32_code(ERROR_NO_DATA)) {
            DisconnectNamedPipe(listening_.native_handle());
            continue;
        }
        if (error) co_return Failure(system_error(error));
        break;
    }
    auto next = create_instance(listening_.get_executor(), wide_name_, Instance::next);
    if (!next) {
        std::error_code ignored;
        listening_.close(ignored);  // the client that has just connected sees the pipe closed
        co_return Failure(std::move(next).error());
    }
    Socket connected = std::exchange(listening_, std::move(*next));
    co_return std::move(connected);
}

}  // namespace platform
