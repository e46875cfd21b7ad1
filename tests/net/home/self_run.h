// Runs this test executable again under a wrapping command (a network or
// mount namespace), for suites that must live wholly inside one. The inner
// suites are named DISABLED_ so they run only when asked for here.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "run_process.h"

namespace velth_test {

inline std::string self_path() {
    std::error_code ec;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

// wrap is shell text put before the executable, e.g. "ip netns exec NAME".
inline ProcessResult run_self(const std::string& wrap, const std::string& filter) {
    return run_shell(wrap + " " + sh_quote(self_path()) + " --gtest_also_run_disabled_tests --gtest_filter=" +
                     sh_quote(filter));
}

}  // namespace velth_test
