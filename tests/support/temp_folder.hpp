// The one temporary folder of the tests and benchmarks: made private and empty, removed with everything
// in it when the handle goes. (Included as "support/temp_folder.hpp" from the tests/ folder.)
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#else
#include <stdlib.h>
#endif

namespace test_support {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kv-test") {
        const auto base = std::filesystem::temp_directory_path();
#ifdef _WIN32
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / (prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(counter++) + "-" + std::to_string(GetTickCount64()));
            if (CreateDirectoryW(candidate.wstring().c_str(), nullptr)) {
                path_ = candidate.string();
                return;
            }
        }
        throw std::runtime_error("cannot make a temporary folder");
#else
        std::string pattern = (base / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
#endif
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace test_support
