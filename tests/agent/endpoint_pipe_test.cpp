// The agent's named pipe: how its instances are made, the first-instance rule, remote clients, the fixed name.
#include "agent_fixture.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <thread>

namespace agent_test {
namespace {

// Wine's ntdll exports wine_get_version, so finding it tells Wine from Windows.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Widens each char on its own, which keeps ASCII text as it is.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Returns the folder of the running test program, with its trailing separator kept, followed by
// name; this is how the probe is started from the same folder.
std::string sibling_program(const std::string& name) {
    wchar_t own[MAX_PATH];
    std::wstring path(own, GetModuleFileNameW(nullptr, own, MAX_PATH));
    path.erase(path.find_last_of(L"\\/") + 1);
    return std::string(path.begin(), path.end()) + name;
}

using PipeTest = AgentTest;

// Opens the agent's pipe as a client and asks the system how the instance was made: byte mode
// rather than message mode, the flags as seen from the client end, and 64 KiB buffers each way.
TEST_F(PipeTest, InstancesAreByteStreamsWith64KiBBuffersAndNoInstanceLimit) {
    const std::wstring name = wide(agent_->socket_path());
    ASSERT_TRUE(WaitNamedPipeW(name.c_str(), 10000)) << GetLastError();
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD flags = 0, out_size = 0, in_size = 0, instances = 0;
    ASSERT_TRUE(GetNamedPipeInfo(pipe, &flags, &out_size, &in_size, &instances));
    EXPECT_EQ(flags & PIPE_TYPE_MESSAGE, 0u);
    EXPECT_EQ(flags & PIPE_SERVER_END, 0u);
    EXPECT_EQ(out_size, 65536u);
    EXPECT_EQ(in_size, 65536u);
    // Unlimited: 255 as it was asked for, or as the system keeps it (all bits set).
    EXPECT_TRUE(instances == PIPE_UNLIMITED_INSTANCES || instances == 0xFFFFFFFFu) << instances;
    CloseHandle(pipe);
}

TEST_F(PipeTest, ASecondAgentOnTheSamePipeStopsAtOnce) {
    if (under_wine()) GTEST_SKIP() << "wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE; this runs on Windows";
    // One key makes the later count of 1 show that the answer still comes from this agent's list.
    push(key_list(key_input(shared_key(KeyKind::ed25519), "e", "e")));
    // Given a path, the probe serves it on this thread; exit code 0 means its running flag ended
    // false.
    auto second =
        run_process({sibling_program("agent_probe.exe"), agent_->socket_path()}, {.timeout = std::chrono::seconds(20)});
    EXPECT_EQ(second.exit_code, 0) << "`running` must be false once the second agent has stopped";
    EXPECT_EQ(second.out, "");
    const std::string prefix = "SSH agent 無法啟動：";
    EXPECT_EQ(second.err.rfind(prefix, 0), 0u) << second.err;
    EXPECT_NE(second.err.find("(os error 5)"), std::string::npos) << second.err;  // access denied
    // The error must be a single line, ending in its only newline.
    EXPECT_EQ(second.err.find('\n'), second.err.size() - 1) << "one line: " << second.err;

    EXPECT_TRUE(agent_->running());
    auto reply = client().request(identities_request());
    ASSERT_TRUE(reply);
    EXPECT_EQ(identity_count(*reply), 1);
}

TEST_F(PipeTest, RemoteClientsAreRefused) {
    if (under_wine()) GTEST_SKIP() << "wine ignores PIPE_REJECT_REMOTE_CLIENTS; this runs on Windows";
    // Through the network redirector the pipe is reached as a remote client, even from this machine.
    std::string remote = agent_->socket_path();
    // A server name replaces the local prefix of the pipe name.
    remote.replace(0, 3, R"(\\localhost\)");
    HANDLE pipe =
        CreateFileW(wide(remote).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(pipe, INVALID_HANDLE_VALUE);
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    // The refusal must leave local clients served.
    EXPECT_TRUE(client().request(identities_request()));
}

// Four threads each connect and close at once 100 times; a failed open is ignored, since all
// instances may be busy. No keys were pushed, so the later answer lists none.
TEST_F(PipeTest, ClientsThatComeAndGoAtOnceDoNotStopTheServer) {
    const std::wstring name = wide(agent_->socket_path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                HANDLE pipe =
                    CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(agent_->running());
    auto reply = client().request(identities_request());
    ASSERT_TRUE(reply);
    EXPECT_EQ(identity_count(*reply), 0);
}

// Looks for a thread of the process whose description equals name. GetThreadDescription is looked
// up at run time, and its absence gives false. The snapshot holds threads of every process, so
// other processes are skipped, and each description is freed with LocalFree.
bool has_thread_named(DWORD process_id, const std::wstring& name) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (get == nullptr) return false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    // The loop stops at the first match.
    for (BOOL more = Thread32First(snapshot, &entry); more && !found; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process_id) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        wchar_t* description = nullptr;
        if (SUCCEEDED(get(thread, &description)) && description != nullptr) {
            found = name == description;
            LocalFree(description);
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return found;
}

// With no arguments the probe serves the fixed pipe name, so this test checks that name, the empty
// answer of a store with no keys, and the name of the serving thread.
TEST(PipeNameTest, TheProgramServesItsFixedPipeOnTheThreadVaultAgent) {
    const std::string name = R"(\\.\pipe\pemvitra-ssh-agent)";
    TempDir dir;
    BackgroundProcess agent({sibling_program("agent_probe.exe")}, {}, dir.file("log"));
    ASSERT_TRUE(agent.started());
    bool up = false;
    // Polls up to 1000 times at 10 ms, about 10 seconds, and shows the probe's log if the pipe
    // never comes up.
    for (int i = 0; i < 1000 && !up; ++i) {
        up = AgentClient(name).connected();
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(up) << read_text_file(dir.file("log"));
    auto reply = AgentClient(name).request(identities_request());
    ASSERT_TRUE(reply);
    // Expects the answer framed by its length, 5 bytes, with a zero key count.
    EXPECT_EQ(framed(*reply), (Bytes{0, 0, 0, 5, 0x0C, 0, 0, 0, 0}));
    EXPECT_TRUE(has_thread_named(static_cast<DWORD>(agent.pid()), L"vault-agent"));
}

}  // namespace
}  // namespace agent_test
