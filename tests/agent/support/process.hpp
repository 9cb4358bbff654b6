// The agent's tests and benchmark name the shared test support from their own namespace.
#pragma once

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace agent_test {

using test_support::BackgroundProcess;
using test_support::ProcessOptions;
using test_support::ProcessResult;
using test_support::read_text_file;
using test_support::resident_kib;
using test_support::run_process;
using test_support::TempDir;
using test_support::write_text_file;

}  // namespace agent_test
