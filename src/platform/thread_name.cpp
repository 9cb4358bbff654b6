/*
 * Names and reads the calling thread through pthreads, cutting the name with
 * support::whole_characters to fit the limit.
 */
#include "platform/thread_name.hpp"

#include "support/text.hpp"

#include <cstring>
#include <pthread.h>

namespace platform {

void set_current_thread_name(std::string_view name) {
    std::string cut(name.substr(0, support::whole_characters(name, 15)));
    pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
    char buffer[16];
    // The 16-byte buffer holds whatever the span overload returns, since it copies at most
    // out.size() bytes.
    return std::string(buffer, current_thread_name(buffer));
}

std::size_t current_thread_name(std::span<char> out) noexcept {
    char name[16] = {};  // the system's limit, with the terminating zero
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return 0;
    const std::size_t length = support::whole_characters(name, out.size());
    std::memcpy(out.data(), name, length);
    return length;
}

}  // namespace platform
