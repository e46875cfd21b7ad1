// Runs a python3 oracle of the mail tests that prints one case a line
// (kind, the input in hex, python's answer in hex, tab-separated) and
// compares each with our answer, naming the first few that differ.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "support/oracle.h"
#include "support/run_process.h"

namespace mail_test {

inline std::string unhex(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// The cases checked, by kind.
inline std::map<std::string, int> compare_oracle_lines(
    const std::string& script, const std::function<std::string(const std::string&, const std::string&)>& ours) {
    std::map<std::string, int> checked, wrong;
    auto out = velth_test::run_oracle("/usr/bin/python3 " +
                                      velth_test::sh_quote(std::string(VELTH_SOURCE_DIR) + "/tests/net/mail/" + script));
    EXPECT_TRUE(out.has_value()) << script << " did not run";
    if (!out) return checked;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
        const std::string kind = line.substr(0, a);
        const std::string input = unhex(line.substr(a + 1, b - a - 1));
        const std::string want = unhex(line.substr(b + 1));
        ++checked[kind];
        const std::string got = ours(kind, input);
        if (got != want && ++wrong[kind] <= 5)
            ADD_FAILURE() << kind << " " << testing::PrintToString(input) << ": got " << testing::PrintToString(got)
                          << ", python " << testing::PrintToString(want);
    }
    EXPECT_TRUE(wrong.empty());
    return checked;
}

}  // namespace mail_test
