// Evaluates one velth expression (or a short program whose last statement
// is an expression) and gives its outcome as text: the result's repr, or
// "error: " and the message. Tables of cases compare these texts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/script.h"

namespace coll_test {

inline std::string outcome(velth_test::ScriptVm& s, const std::string& source) {
    auto r = s.run(source, "<test>", true);
    if (!r.ok) return "error: " + r.error;
    return r.value.repr();
}

inline std::string outcome(const std::string& source) {
    velth_test::ScriptVm s;
    return outcome(s, source);
}

struct Case {
    const char* source;
    const char* expected;  // a repr, or "error: " and the message
};

// Runs every case in one Vm; each failure names its source.
template <size_t N>
void expect_cases(const Case (&cases)[N]) {
    velth_test::ScriptVm s;
    for (const Case& c : cases) EXPECT_EQ(outcome(s, c.source), c.expected) << c.source;
}

}  // namespace coll_test
