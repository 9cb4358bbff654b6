// The test's processes on Windows.
#include "support/child_process.hpp"

#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

// Converts UTF-8 to UTF-16 in two calls: the first only measures the length, the second fills a
// buffer of that size. Empty text returns at once.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// One argument quoted as CommandLineToArgvW reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // Arguments with no space, tab, newline, vertical tab or quote go in bare; anything else is
    // quoted, including the empty string, which becomes "".
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // Backslashes are counted as a run and written by what follows. Before a quote they are
    // doubled and one more escapes the quote, so x\" is written as "x\\\"". At the end they are
    // doubled so the closing quote stays unescaped; elsewhere they stay as they are.
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

// A bare program name is looked for on the search path, with ".exe" added.
std::wstring program_path(const std::string& name) {
    // Names with a slash, backslash or colon are used as given. Otherwise SearchPathW looks in the
    // standard search locations, adding ".exe" when the name has no extension, and the bare name
    // is kept when nothing is found.
    std::wstring program = wide(name);
    if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
    wchar_t found[MAX_PATH];
    if (SearchPathW(nullptr, program.c_str(), L".exe", MAX_PATH, found, nullptr) != 0) return found;
    return program;
}

std::wstring command_line(const std::wstring& program, const std::vector<std::string>& argv) {
    std::wstring line;
    // The resolved program path becomes the first word of the command line, quoted like the rest;
    // argv[0] as given is not written.
    append_quoted(line, program);
    for (std::size_t i = 1; i < argv.size(); ++i) {
        line += L' ';
        append_quoted(line, wide(argv[i]));
    }
    return line;
}

// The test's environment with `overrides` ("NAME=value") set over it, as a block for CreateProcessW.
std::wstring environment_block(const std::vector<std::string>& overrides) {
    std::vector<std::wstring> entries;
    wchar_t* strings = GetEnvironmentStringsW();
    // The block is a run of null-terminated strings ending with an empty one.
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsW(strings);
    for (const auto& o : overrides) {
        std::wstring text = wide(o);
        // The name keeps its '=', so PATH= matches PATH=... but not PATHEXT=...; the comparison
        // ignores case, as Windows variable names do.
        std::wstring name = text.substr(0, text.find(L'=') + 1);
        std::erase_if(entries,
                      [&](const std::wstring& e) { return _wcsnicmp(e.c_str(), name.c_str(), name.size()) == 0; });
        entries.push_back(text);
    }
    std::wstring block;
    // Each entry is followed by its null, and one more null ends the block.
    for (const auto& e : entries) block += e + L'\0';
    return block + L'\0';
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        // Failed calls give either INVALID_HANDLE_VALUE or null, so both are treated as no handle.
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

// A pipe whose end `child_end` (0 read, 1 write) the child inherits.
void make_pipe(Handle& read_end, Handle& write_end, int child_end) {
    // Both ends are created inheritable, then the parent's end loses the flag, so only the child's
    // end is passed on; for child_end 0 the child reads, and the write end stays with the parent.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(child_end == 0 ? write_end.h : read_end.h, HANDLE_FLAG_INHERIT, 0);
}

// Children are started one at a time, so that none inherits another's pipe ends.
std::mutex start_mutex;

// Runs on its own thread and returns when ReadFile fails or reads nothing, which happens once
// every write end of the pipe is closed.
void drain(HANDLE pipe, std::string* sink) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink->append(buffer, n);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    Handle in_read, in_write, out_read, out_write, err_read, err_write;
    PROCESS_INFORMATION info{};
    std::wstring program = program_path(argv[0]);
    std::wstring line = command_line(program, argv);
    std::wstring env = environment_block(options.env);
    {
        // Held until the parent has dropped its copies of the child's ends, since CreateProcessW
        // with inheritance on passes every inheritable handle that exists at that moment.
        std::lock_guard lock(start_mutex);
        make_pipe(in_read, in_write, 0);
        make_pipe(out_read, out_write, 1);
        make_pipe(err_read, err_write, 1);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in_read.h;
        startup.hStdOutput = out_write.h;
        startup.hStdError = err_write.h;
        const BOOL started =
            CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(), nullptr, &startup, &info);
        if (!started) {
            result.err = "cannot start " + argv[0] + ": error " + std::to_string(GetLastError());
            return result;
        }
        // Closing the parent's copies of the child's ends lets the drain threads see the pipes end
        // when the child exits.
        in_read.reset();
        out_write.reset();
        err_write.reset();
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    // Both outputs are read on threads while stdin is written here, so a child blocked on a full
    // output pipe cannot stall the write.
    std::thread out_reader(drain, out_read.h, &result.out);
    std::thread err_reader(drain, err_read.h, &result.err);
    std::size_t written = 0;
    while (written < options.input.size()) {
        DWORD n = 0;
        if (!WriteFile(in_write.h, options.input.data() + written, static_cast<DWORD>(options.input.size() - written),
                       &n, nullptr))
            break;
        written += n;
    }
    // Closing stdin tells the child its input is over; this happens before the wait, even for
    // empty input.
    in_write.reset();
    // Seconds to milliseconds: the default 60 s becomes 60000.
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout).count();
    const DWORD waited = WaitForSingleObject(process.h, static_cast<DWORD>(timeout));
    // Anything but WAIT_OBJECT_0, whether timeout or failure, ends the child and waits for it, so
    // the drain threads can finish.
    if (waited != WAIT_OBJECT_0) {
        result.timed_out = true;
        TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, INFINITE);
    }
    out_reader.join();
    err_reader.join();
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    // A timed-out run reports -1 instead of the 1 given to TerminateProcess.
    result.exit_code = result.timed_out ? -1 : static_cast<int>(code);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env_overrides, const std::string& log_path) {
    std::wstring program = program_path(argv[0]);
    std::wstring line = command_line(program, argv);
    std::wstring env = environment_block(env_overrides);
    std::lock_guard lock(start_mutex);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The log handle is inheritable and serves as both stdout and stderr; OPEN_ALWAYS creates it
    // when missing and FILE_APPEND_DATA writes at its end. The parent's copy closes when this
    // constructor returns.
    Handle log(CreateFileW(wide(log_path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Returns with pid_ -1 and process_ null, so started() is false.
    if (log.h == INVALID_HANDLE_VALUE) return;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // The child gets no standard input handle.
    startup.hStdInput = nullptr;
    startup.hStdOutput = log.h;
    startup.hStdError = log.h;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(), nullptr, &startup, &info))
        return;
    // The thread handle is not needed; the process handle is kept for waiting and ending.
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = static_cast<pid_t>(info.dwProcessId);
}

BackgroundProcess::~BackgroundProcess() {
    if (process_ == nullptr) return;
    // Ends the child at once with exit code 1, which wait then returns.
    TerminateProcess(static_cast<HANDLE>(process_), 1);
    wait();
}

int BackgroundProcess::wait() {
    if (process_ == nullptr) return -1;
    HANDLE process = static_cast<HANDLE>(process_);
    // Waits without limit; the handle is then closed, so process_ is cleared and a second call
    // returns -1.
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    process_ = nullptr;
    pid_ = -1;
    return static_cast<int>(code);
}

std::string read_text_file(const std::string& path) {
    // u8path reads the path as UTF-8, so non-ASCII paths open.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out << text;
}

long resident_kib(pid_t pid) {
    // WorkingSetSize is in bytes and is divided by 1024 for KiB; the result is -1 when the process
    // cannot be opened or queried.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return -1;
    PROCESS_MEMORY_COUNTERS counters{};
    const BOOL read = GetProcessMemoryInfo(process, &counters, sizeof counters);
    CloseHandle(process);
    return read ? static_cast<long>(counters.WorkingSetSize / 1024) : -1;
}

}  // namespace test_support
