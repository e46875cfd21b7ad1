// The JSON document against python3's reader and writer.
#include <gtest/gtest.h>

#include <string>

#include "support/run_process.h"
#include "text/json_tree.h"

using ovex::text::JsonTree;

namespace {

// Random documents read and written back give what python3 writes for them.
TEST(JsonTree, RandomDocumentsMatchPython) {
    const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/text/peers/random_json.py";
    const auto r = velth_test::run_shell("python3 " + velth_test::sh_quote(script) + " 10000 78");
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t at = 0, count = 0;
    const auto next = [&](std::string& out) {
        if (at + 10 > r.out.size()) return false;
        const std::size_t n = std::stoul(r.out.substr(at, 10));
        out = r.out.substr(at + 10, n);
        at += 10 + n;
        return true;
    };
    std::string doc, expected;
    while (next(doc) && next(expected)) {
        auto v = JsonTree::parse(doc);
        ASSERT_TRUE(v.ok) << doc << ": " << v.error.message;
        ASSERT_EQ(v->to_json(), expected) << doc;
        ++count;
    }
    EXPECT_EQ(count, 10000u);
}

}  // namespace
