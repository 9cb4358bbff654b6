// The client on Windows: the agent's named pipe, read with a time-out through overlapped reads.
#include "agent_client.hpp"

#include <windows.h>

#include <utility>

namespace agent_test {

namespace {

// Widens each char to one wchar_t, which keeps only ASCII names intact.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Waits for an overlapped transfer; false when it failed or did not end within `timeout`.
bool finish(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, DWORD& done, std::chrono::milliseconds timeout) {
    // An overlapped call that returns FALSE with ERROR_IO_PENDING is still running, and any other
    // FALSE is a failure; a TRUE start also falls through to the wait, since the event is
    // signalled on completion either way.
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    if (WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        // On time-out the transfer is cancelled and then waited for with bWait TRUE, so the system
        // no longer touches the caller's OVERLAPPED and buffer once this returns.
        CancelIoEx(pipe, &overlapped);
        GetOverlappedResult(pipe, &overlapped, &done, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &overlapped, &done, FALSE) != 0;
}

class Event {
public:
    // A manual-reset event that starts unsignalled; each transfer gets a fresh one.
    Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(handle_); }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

// Pipe names are ASCII here. A busy pipe (no instance listening at this moment) is waited for.
AgentClient::AgentClient(const std::string& socket_path, std::chrono::seconds read_timeout)
    : read_timeout_(read_timeout) {
    const std::wstring name = wide(socket_path);
    // Up to 50 attempts, each waiting at most 200 ms for a free instance, which is about ten
    // seconds in all. Any error other than busy gives up at once and leaves pipe_ null.
    for (int attempt = 0; attempt < 50; ++attempt) {
        HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            pipe_ = pipe;
            return;
        }
        if (GetLastError() != ERROR_PIPE_BUSY) return;
        WaitNamedPipeW(name.c_str(), 200);
    }
}

AgentClient::~AgentClient() { close(); }

bool AgentClient::connected() const { return pipe_ != nullptr; }

AgentClient::AgentClient(AgentClient&& other) noexcept
    : pipe_(std::exchange(other.pipe_, nullptr)), read_timeout_(other.read_timeout_) {}

void AgentClient::close() {
    if (pipe_ != nullptr) CloseHandle(pipe_);
    pipe_ = nullptr;
}

bool AgentClient::send_raw(std::span<const std::uint8_t> octets) {
    std::size_t sent = 0;
    while (sent < octets.size()) {
        Event event;
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        DWORD done = 0;
        const BOOL started =
            WriteFile(pipe_, octets.data() + sent, static_cast<DWORD>(octets.size() - sent), nullptr, &overlapped);
        // A completion of zero octets counts as failure, so the loop cannot spin. Writes use a
        // fixed 20-second limit, not read_timeout_.
        if (!finish(pipe_, overlapped, started, done, std::chrono::seconds(20)) || done == 0) return false;
        sent += done;
    }
    return true;
}

bool AgentClient::read_exact(std::uint8_t* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        Event event;
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        DWORD done = 0;
        const BOOL started = ReadFile(pipe_, out + got, static_cast<DWORD>(count - got), nullptr, &overlapped);
        if (!finish(pipe_, overlapped, started, done, read_timeout_) || done == 0) return false;
        got += done;
    }
    return true;
}

bool AgentClient::closed_by_agent() {
    std::uint8_t octet;
    Event event;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD done = 0;
    const BOOL started = ReadFile(pipe_, &octet, 1, nullptr, &overlapped);
    // Success means the read completed, with an octet or with none. Only the three codes of a
    // departed peer count as closed, so a time-out or any other failure returns false.
    if (finish(pipe_, overlapped, started, done, read_timeout_)) return false;  // an octet, or nothing at all
    const DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

}  // namespace agent_test
