// docs_dump itself: every operation answers in the documented shape, in
// request order, so the comparison scripts and the benchmark read what
// they think they read.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "hal/json.h"
#include "oracle.h"

namespace {

// Runs the docs_dump program on a JSON list of requests and checks what it prints, as exact text
// where the answers are fixed and as parsed numbers where they are timings. Each list goes through
// dump(), which writes it to a temporary file, passes the path to the program and hands back the
// output. A failed run becomes a fixed text, so a refusal can be compared like an ordinary answer.
std::string dump(const std::string& requests) {
    const std::string path = velth_test::temp_path("docs-dump") + ".json";
    {
        // The inner scope closes the stream, so the whole list is on disk before the program opens
        // it.
        std::ofstream f(path, std::ios::binary);
        f << requests;
    }
    auto out = velth_test::run_oracle(std::string(DOCS_DUMP_EXE) + " " + path);
    std::remove(path.c_str());
    return out ? *out : "(docs_dump failed)";
}

TEST(DocsDumpProcess, AnswersEveryOperation) {
    // In the length case 1em becomes 10 px and the percentage stays apart, giving 100 and -10. The
    // first resolve takes 50 % of 3 less 0.5, which is 1. A width of 1300 fails the first media
    // query but meets the second.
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

TEST(DocsDumpProcess, AnswersTheStyleOperations) {
    const std::string out = dump(
        R"J([["sheet", "@media print { a { X: 1 !important } } @keyframes k { to { o: 1 } }"],)J"
        R"J( ["specificity", "#a .b > p"], ["select", "<div><p class=b></p><p></p></div>", ["p", ".b", "x"]],)J"
        R"J( ["match", "<p class=b></p>", "p { a: 1 } .c { b: 2 } .b { c: 3 }", 800],)J"
        R"J( ["collect", "<link rel=stylesheet href=a.css><link rel=stylesheet href=b.css><link rel=stylesheet href=c.css>",)J"
        R"J(  "web://h/", {"web://h/a.css": "a { u: url(x) }", "web://h/b.css": ["b { v: url(y) }", "web://c/d/e.css"]}]])J");
    EXPECT_EQ(out,
              "[{\"rules\":[[\"a\",\"print\",[[\"x\",\"1\",true]]]],\"keyframes\":{\"k\":[[1,[[\"o\",\"1\",false]],\"\"]]}},"
              "111,[[1,2],[1],[]],[[0,[[\"a\",\"1\",2,1,0],[\"c\",\"3\",2,10,1]]]],"
              "[{\"rules\":[[\"a\",\"\",[[\"u\",\"url(web://h/x)\",false]]],[\"b\",\"\",[[\"v\",\"url(web://c/d/y)\",false]]]],"
              "\"keyframes\":{}},[\"web://h/a.css\",\"web://h/b.css\",\"web://h/c.css\"]]]\n");
    const std::string ua = dump(R"J([["ua", false], ["ua", true]])J");
    EXPECT_NE(ua.find("#121212"), std::string::npos);
    EXPECT_NE(ua.find("#0b57a4"), std::string::npos);
}

TEST(DocsDumpProcess, RefusesWhatIsNotAList) {
    // An object is sound JSON but no list, and the second text is a list cut short; both must fail
    // the whole run.
    EXPECT_EQ(dump(R"J({"markup": "x"})J"), "(docs_dump failed)");
    EXPECT_EQ(dump("[\"markup\""), "(docs_dump failed)");
}

}  // namespace
