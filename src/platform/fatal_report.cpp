#include "platform/fatal_report.hpp"

#include "platform/standard_error.hpp"
#include "platform/thread_name.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>

namespace platform {

namespace {

// A line of fixed room on the stack; what does not fit is cut, never inside a UTF-8 character, and the
// line feed always has its place.
class ReportLine {
public:
    void append(std::string_view text) noexcept {
        if (full_) return;
        const std::size_t n = support::whole_characters(text, capacity - 1 - size_);
        full_ = n < text.size();
        std::copy_n(text.data(), n, bytes_ + size_);
        size_ += n;
    }
    std::string_view end_line() noexcept {
        bytes_[size_] = '\n';
        return {bytes_, size_ + 1};
    }

private:
    // Within what a pipe takes in one piece (PIPE_BUF is 4096 on Linux).
    static constexpr std::size_t capacity = 2048;
    char bytes_[capacity];
    std::size_t size_ = 0;
    bool full_ = false;  // once a piece is cut, what follows it would only mislead
};

}  // namespace

void write_fatal_report(std::string_view message, std::source_location where) noexcept {
    char thread[64];
    const std::size_t thread_length = current_thread_name(thread);
    char number[16];
    const auto digits = std::to_chars(number, number + sizeof number, where.line()).ptr;

    ReportLine line;
    line.append("thread '");
    line.append(thread_length > 0 ? std::string_view(thread, thread_length) : "<unnamed>");
    line.append("' stopped at ");
    line.append(where.file_name());
    line.append(":");
    line.append(std::string_view(number, digits));
    line.append(": ");
    line.append(message);
    // One write: two threads that stop at once do not mix their lines.
    write_standard_error(line.end_line());
}

}  // namespace platform
