// The comparison scripts beside these tests drive docs_dump and headless
// chromium over the same documents and answer with one JSON object:
// how many values they checked and the mismatches they found.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "hal/json.h"
#include "oracle.h"

namespace velth_test {

// Runs tests/docs/SCRIPT with docs_dump and ARGS; its answer, or null when it
// (or chromium) did not run.
inline ovex::hal::JsonValue run_chromium_compare(const std::string& script, const std::string& args,
                                                 int timeout_seconds) {
    const std::string cmd = "timeout " + std::to_string(timeout_seconds) + " python3 " + std::string(VELTH_SOURCE_DIR) +
                            "/tests/docs/" + script + " " + DOCS_DUMP_EXE + " " + args;
    auto out = run_oracle(cmd);
    if (!out) return {};
    auto parsed = ovex::hal::parse_json(*out);
    return parsed.ok ? parsed.value() : ovex::hal::JsonValue();
}

// At least AT_LEAST values checked, and no mismatch.
inline void expect_chromium_agreement(const ovex::hal::JsonValue& r, int64_t at_least) {
    ASSERT_EQ(r.kind, ovex::hal::JsonValue::kObject) << "the comparison script or chromium did not run";
    EXPECT_GE(r.get("checked").as_int(), at_least) << "too few values were compared to mean anything";
    const auto& m = r.get("mismatches").elements;
    EXPECT_TRUE(m.empty()) << m.size() << " mismatches, first: " << m.front().write();
}

}  // namespace velth_test
