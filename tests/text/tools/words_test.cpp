// text_words, text_word_counts and text_ints: the rules on small texts,
// then a real corpus (the copyright files of the installed packages)
// against python3 reading the same bytes.
#include <fstream>
#include <sstream>

#include "support/oracle.h"
#include "tools_support.h"

using namespace tooltest;

namespace {

// Runs the three word builtins through `show` and `call` and compares what they print with
// literals, first on a table of short texts, then on errors, then on a corpus. A table row holds
// one text and the repr expected from each builtin, so one input pins all three at once. The
// corpus test sends python the sorted file paths and walks its output lines in step with that same
// list, so the output must keep the order of the paths and give one line for each.
struct Row {
    const char* text;
    const char* words;
    const char* counts;
    const char* ints;
};

// The row "-5 3-5 x-5 (-5 --5" shows when a minus is a sign: not straight after a letter or digit.
// So "3-5" gives 3 and 5, "x-5" gives 5, while "(-5" and "--5" both give -5. Words drop the sign
// altogether, which is why "5" is counted five times.
TEST(TextWords, TableOfTexts) {
    const Row rows[] = {
        {"", "[]", "{}", "[]"},
        {"Hello, HELLO world", "[\"hello\", \"world\"]", "{hello: 2, world: 1}", "[]"},
        {"caf\xc3\xa9 na\xc3\xafve", "[\"caf\", \"na\", \"ve\"]", "{caf: 1, na: 1, ve: 1}", "[]"},
        {"\xc4\xb0stanbul \xc4x", "[\"istanbul\", \"x\"]", "{istanbul: 1, x: 1}", "[]"},
        {"abc123 3.14", "[\"abc123\", \"3\", \"14\"]", "{abc123: 1, 3: 1, 14: 1}", "[123, 3, 14]"},
        {"1e3 007", "[\"1e3\", \"007\"]", "{1e3: 1, 007: 1}", "[1, 3, 7]"},
        {"-5 3-5 x-5 (-5 --5", "[\"5\", \"3\", \"x\"]", "{5: 5, 3: 1, x: 1}", "[-5, 3, 5, 5, -5, -5]"},
        {"-9223372036854775808 9223372036854775807", "[\"9223372036854775808\", \"9223372036854775807\"]",
         "{9223372036854775808: 1, 9223372036854775807: 1}", "[-9223372036854775808, 9223372036854775807]"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(show("text_words", {S(r.text)}), r.words);
        EXPECT_EQ(show("text_word_counts", {S(r.text)}), r.counts);
        EXPECT_EQ(show("text_ints", {S(r.text)}), r.ints);
    }
}

TEST(TextWords, IntsBeyondSixtyFourBits) {
    EXPECT_EQ(show("text_ints", {S("x 9223372036854775808")}),
              "error: text_ints(): 9223372036854775808 does not fit in 64 bits");
    EXPECT_EQ(show("text_ints", {S("(-9223372036854775809")}),
              "error: text_ints(): -9223372036854775809 does not fit in 64 bits");
    // The message quotes at most 40 characters of the number, so the fifty sevens come back as
    // forty. The 1 read before it is lost, as an error leaves no partial list.
    const std::string fifty(50, '7');
    EXPECT_EQ(show("text_ints", {S("1 " + fifty)}),
              "error: text_ints(): " + fifty.substr(0, 40) + " does not fit in 64 bits");
}

TEST(TextWords, NonStringArguments) {
    for (const char* name : {"text_words", "text_word_counts", "text_ints"})
        EXPECT_EQ(show(name, {I(3)}), std::string("error: ") + name + "() wants a string, got a int");
}

TEST(TextWordsOracle, CopyrightCorpusAgreesWithPython) {
    const std::string py = "/usr/bin/python3";
    VELTH_REQUIRE_ORACLE(py + " -c pass");
    const auto files = copyright_files();
    ASSERT_GT(files.size(), 100u) << "too few copyright files for a corpus";
    std::string list;
    for (const auto& f : files) list += f + "\n";
    auto out = velth_test::run_oracle(py + " " + VELTH_TEST_DATA + "/text/words.py", list);
    ASSERT_TRUE(out) << "python3 words.py failed";

    // The JSON forms through the library's own writer, so both sides print alike.
    Vm& vm = tool_vm();
    Value* to_json = vm.get_global("json_stringify");
    ASSERT_TRUE(to_json && to_json->native_obj());
    std::istringstream lines(*out);
    std::string line;
    size_t checked = 0, i = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(i, files.size());
        // Output lines are paired with files by position; the path check further down catches a
        // line that has slipped.
        const std::string& path = files[i++];
        const std::string text = read_all(path);
        std::string err;
        Value counts = call("text_word_counts", {S(text)}, err);
        ASSERT_TRUE(err.empty()) << path << ": " << err;
        Value ints = call("text_ints", {S(text)}, err);
        ASSERT_TRUE(err.empty()) << path << ": " << err;
        Value words = call("text_words", {S(text)}, err);
        ASSERT_TRUE(err.empty()) << path << ": " << err;

        std::vector<Value> a{counts};
        const std::string counts_json = to_json->native_obj()->fn(vm, a, err).as_string();
        std::vector<Value> b{ints};
        const std::string ints_json = to_json->native_obj()->fn(vm, b, err).as_string();
        std::vector<Value> keys;
        // The word list must equal the keys of the counts in their stored order, which ties the
        // two builtins together without asking python for the words.
        for (const auto& e : counts.map_obj()->entries) keys.push_back(S(e.key));
        EXPECT_EQ(words.repr(), L(keys).repr()) << path;

        // A line is path, counts and ints with tabs between. Taking the first and the last tab
        // leaves everything between them to the counts.
        const size_t t1 = line.find('\t'), t2 = line.rfind('\t');
        ASSERT_EQ(line.substr(0, t1), path);
        // python writes ", " and ": " between items; compare without spaces.
        auto squeeze = [](std::string s) {
            s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
            return s;
        };
        EXPECT_EQ(squeeze(counts_json), squeeze(line.substr(t1 + 1, t2 - t1 - 1))) << path;
        EXPECT_EQ(squeeze(ints_json), squeeze(line.substr(t2 + 1))) << path;
        ++checked;
    }
    // Output that stops early would end the loop without a failure, so the number of compared
    // files is checked too.
    EXPECT_EQ(checked, files.size());
}

}  // namespace
