/*
 * A POSIX Unix-domain stream client for the agent socket. The constructor connects at once and
 * sets a receive time-out, and the send and read loops retry on EINTR until every octet has moved.
 * A failed setup leaves fd_ at -1, which connected() reports, and close() resets fd_ so that the
 * destructor or a second close does nothing.
 */
#include "agent_client.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace agent_test {

AgentClient::AgentClient(const std::string& socket_path, std::chrono::seconds read_timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path leaves no room for its terminating zero, so the client stays
    // unconnected with fd_ still -1.
    if (socket_path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // SO_RCVTIMEO bounds each recv, so read_exact and closed_by_agent fail rather than block
    // forever on a silent agent; sends carry no such limit.
    timeval timeout{static_cast<time_t>(read_timeout.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close();
}

AgentClient::~AgentClient() { close(); }

bool AgentClient::connected() const { return fd_ >= 0; }

AgentClient::AgentClient(AgentClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

void AgentClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool AgentClient::send_raw(std::span<const std::uint8_t> octets) {
    std::size_t sent = 0;
    while (sent < octets.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process.
        ssize_t n = ::send(fd_, octets.data() + sent, octets.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool AgentClient::read_exact(std::uint8_t* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::recv(fd_, out + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool AgentClient::closed_by_agent() {
    std::uint8_t octet;
    for (;;) {
        ssize_t n = ::recv(fd_, &octet, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        // A received octet, a time-out (EAGAIN) and any other error all count as not closed; only
        // end of stream or a reset count as closed.
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
}

}  // namespace agent_test
