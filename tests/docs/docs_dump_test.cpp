// docs_dump itself: every operation answers in the documented shape, in
// request order, so the comparison scripts and the benchmark read what
// they think they read.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "hal/json.h"
#include "oracle.h"

namespace {

std::string dump(const std::string& requests) {
    const std::string path = velth_test::temp_path("docs-dump") + ".json";
    {
        std::ofstream f(path, std::ios::binary);
        f << requests;
    }
    auto out = velth_test::run_oracle(std::string(DOCS_DUMP_EXE) + " " + path);
    std::remove(path.c_str());
    return out ? *out : "(docs_dump failed)";
}

TEST(DocsDumpProcess, AnswersEveryOperation) {
    const std::string out = dump(
        R"J([["markup", "<p a='&amp;'>x&#xD800;</p>"], ["entity", "star"], ["entity", "nope"],)J"
        R"J( ["url", "web://h/a/b", "../c"], ["color", "#abcd"], ["color", "nonsense"],)J"
        R"J( ["length", "calc(100% - 1em)", 10, 15], ["resolve", [2, 50, -0.5], 3, 9], ["resolve", [3, 1, 0], 3, 9],)J"
        R"J( ["media", "(max-width: 600px), (min-width: 1200px)", 1300], ["media", "print", 10],)J"
        R"J( ["markdown", "# T\n- [x] a"], ["unknown"]])J");
    EXPECT_EQ(out,
              "[[0,\"\",[],\"\",[[1,\"p\",[[\"a\",\"&\"]],\"\",[[2,\"\",[],\"x\xEF\xBF\xBD\",[]]]]]],9733,null,"
              "\"web://h/c\",\"#ddaabbcc\",null,[2,100,-10],1,9,true,false,"
              "\"<h1>T</h1><ul><li><input type=\\\"checkbox\\\" disabled checked> a</li></ul>\",null]\n");
    const std::string timed = dump(R"J([["bench", ["markup", "<p>x</p>"], 5], ["bench", ["color", "red"], 2]])J");
    auto parsed = ovex::hal::parse_json(timed);
    ASSERT_TRUE(parsed.ok) << timed;
    ASSERT_EQ(parsed->elements.size(), 2u);
    for (const auto& ms : parsed->elements) {
        EXPECT_EQ(ms.kind, ovex::hal::JsonValue::kNumber);
        EXPECT_GE(ms.number, 0);
    }
}

TEST(DocsDumpProcess, RefusesWhatIsNotAList) {
    EXPECT_EQ(dump(R"J({"markup": "x"})J"), "(docs_dump failed)");
    EXPECT_EQ(dump("[\"markup\""), "(docs_dump failed)");
}

}  // namespace
