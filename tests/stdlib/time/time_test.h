// Shared helpers of the timer, date and path tests: an expression's repr or
// its error, a table of such cases, environment variables set for a scope,
// and python3 as the reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "hal/env.h"
#include "support/oracle.h"
#include "support/script.h"
#include "oracle.h"

namespace time_test {

inline std::string outcome(velth_test::ScriptVm& s, const std::string& source) {
    auto r = s.run(source, "<test>", true);
    return r.ok ? r.value.repr() : "error: " + r.error;
}

struct Case {
    const char* source;
    const char* expected;  // a repr, or "error: " and the message
};

template <size_t N>
void expect_cases(velth_test::ScriptVm& s, const Case (&cases)[N]) {
    for (const Case& c : cases) EXPECT_EQ(outcome(s, c.source), c.expected) << c.source;
}

// Sets (or with nullopt removes) a variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ovex::hal::set_env(name_, *value);
        else
            ovex::hal::unset_env(name_);
    }
    ~ScopedEnv() {
        if (old_)
            ovex::hal::set_env(name_, *old_);
        else
            ovex::hal::unset_env(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline const char* kPython = "/usr/bin/python3";

// Runs a python3 program (its text) with `input` on standard input.
inline std::optional<std::string> python(const std::string& program, const std::string& input) {
    const std::string path = velth_test::temp_path("velth-time-py") + ".py";
    {
        std::ofstream f(path, std::ios::binary);
        f << program;
    }
    auto out = velth_test::run_oracle(std::string(kPython) + " '" + path + "'", input);
    std::remove(path.c_str());
    return out;
}

}  // namespace time_test

#define REQUIRE_PYTHON_ZONEINFO()                                                                      \
    do {                                                                                               \
        if (!::velth_test::have_oracle(std::string(::time_test::kPython) +                             \
                                       " -c 'import zoneinfo; zoneinfo.ZoneInfo(\"Europe/Berlin\")'")) \
            VELTH_PEER_MISSING("tzdata") << "needs /usr/bin/python3 with zoneinfo and tzdata";                         \
    } while (0)
