// docs_dump's layout requests: the answer's shape, the same answers from
// several threads at once, and the profile line OVEX_LAYOUT_PROF asks for.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "hal/json.h"
#include "run_process.h"

namespace {

std::string requests_file(const std::string& requests) {
    const std::string path = velth_test::temp_path("docs-layout") + ".json";
    std::ofstream f(path, std::ios::binary);
    f << requests;
    return path;
}

velth_test::ProcessResult dump(const std::string& requests, const std::string& env = "") {
    const std::string path = requests_file(requests);
    auto r = velth_test::run_shell(env + velth_test::sh_quote(DOCS_DUMP_EXE) + " " + velth_test::sh_quote(path));
    std::remove(path.c_str());
    return r;
}

const char* kPage =
    R"J("<title> T </title><body style='margin:0'><div style='height:10px;background:#102030'></div><a href='http://h/'>go</a><img srcset='s.png 400w' sizes='50vw'></body>")J";

TEST(DocsDumpLayout, AnswersTheDocumentRecord) {
    const auto r = dump(std::string(R"J([["layout", )J") + kPage +
                        R"J(, "", 200, 0, {"fonts": "fixed", "image_sizes": [["s.png", 4, 3]]}]])J");
    ASSERT_EQ(r.status, 0) << r.err;
    auto parsed = ovex::hal::parse_json(r.out);
    ASSERT_TRUE(parsed.ok) << r.out;
    const auto& d = parsed->at(0);
    EXPECT_EQ(d.get("width").as_int(), 200);
    EXPECT_EQ(d.get("height").as_int(), 28);
    EXPECT_EQ(d.get("title").as_string(), "T");
    EXPECT_EQ(d.get("dropped").as_int(), 0);
    EXPECT_EQ(d.get("background").as_string(), "#ff121212");
    // title, body, div, a, img: the div is the third element.
    ASSERT_GE(d.get("boxes").elements.size(), 1u);
    EXPECT_EQ(d.get("boxes").at(0).write(), "[3,0,0,200,10]");
    const auto& fill = d.get("items").at(0);
    EXPECT_EQ(fill.get("color").as_string(), "#ff102030");
    EXPECT_EQ(fill.get("node").as_int(), 3);
    const auto& text = d.get("items").at(1);
    EXPECT_EQ(text.get("text").as_string(), "go");
    EXPECT_EQ(text.get("link").as_int(), 0);
    EXPECT_EQ(text.get("font").get("size").number, 15);
    EXPECT_EQ(d.get("links").at(0).write(), "[\"http://h/\",\"go\",0,10,20,18]");
    for (const char* key : {"pinned", "scrollers", "transforms", "images"})
        EXPECT_EQ(d.get(key).kind, ovex::hal::JsonValue::kArray) << key;
}

// Sixteen threads, each starting and ending: under Wine a thread-local
// buffer in the matcher crashed one run in three at four threads, every run
// at sixteen.
TEST(DocsDumpLayout, ThreadsAtOnceGiveOneThreadsAnswers) {
    const auto r = dump(std::string(R"J([["threads", ["layout", )J") + kPage +
                        R"J(, "p { margin: 1px }", 300, 0, {"fonts": "built-in"}], 16, 20],)J"
                        R"J( ["threads", ["layout", "<p class=a>x y</p><ul><li>z</li></ul>", ".a::before { content: 'b'; display: block }",)J"
                        R"J(  500, 0, {"fonts": "fixed"}], 16, 20]])J");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[true,true]\n");
}

TEST(DocsDumpLayout, ProfileLineOnRequest) {
    // The variable is set through a POSIX shell's prefix; docs_dump.exe has
    // its own comparison under wine.
    if (velth_test::windows_programs()) GTEST_SKIP() << "the variable is set the POSIX shell's way";
    const std::string req = std::string(R"J([["layout", )J") + kPage + R"J(, "", 400, 0, {"fonts": "fixed"}]])J";
    const auto quiet = dump(req);
    EXPECT_EQ(quiet.err, "");
    const auto r = dump(req, "OVEX_LAYOUT_PROF=1 ");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("layout [0-9]+ ms, compute_style [0-9]+ ms in [1-9][0-9]* calls, match [0-9]+ ms for [0-9]+ misses\n")))
        << r.err;
}

}  // namespace
