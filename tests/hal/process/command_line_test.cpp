#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hal/process.h"
#include "hal/text.h"

using ovex::hal::join_command_line;
using ovex::hal::ProcessSpec;
using ovex::hal::quote_argument;
using ovex::hal::utf16_to_utf8;

namespace {

std::string quoted(const std::string& arg) { return utf16_to_utf8(quote_argument(arg)); }

TEST(QuoteArgument, Cases) {
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"a\"b", "\"a\\\"b\""},                // a quote gets one backslash
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},    // 2 backslashes + quote -> 5 + quote
        {"dir\\", "dir\\"},                    // no space, tab or quote: unchanged
        {"C:\\a b\\", "\"C:\\a b\\\\\""},      // trailing backslashes doubled
        {"x\\\\ y\\\\", "\"x\\\\ y\\\\\\\\\""},  // inner ones kept, trailing ones doubled
        {"line\nbreak", "line\nbreak"},        // a newline alone does not quote
        {"caf\xC3\xA9 au lait", "\"caf\xC3\xA9 au lait\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.out) << "argument: " << c.in;
}

TEST(JoinCommandLine, QuotesEachArgumentAndSeparatesWithOneSpace) {
    ProcessSpec spec;
    spec.argv = {"prog", "a b", "", "c"};
    EXPECT_EQ(utf16_to_utf8(join_command_line(spec)), "prog \"a b\" \"\" c");
}

// A line for cmd.exe /s /c is wrapped in one pair of quotes and otherwise
// left as written: cmd.exe strips those two and reads the rest itself.
TEST(JoinCommandLine, ShellLineGoesAsWritten) {
    ProcessSpec spec;
    spec.shell_line = true;
    const std::pair<const char*, const char*> cases[] = {
        {"echo \"quoted arg\"", "cmd.exe /d /s /c \"echo \"quoted arg\"\""},
        {"\"C:\\Program Files\\x\\tool.exe\" version",
         "cmd.exe /d /s /c \"\"C:\\Program Files\\x\\tool.exe\" version\""},
        {"dir", "cmd.exe /d /s /c \"dir\""},
        {"", "cmd.exe /d /s /c \"\""},
        {"echo a\\", "cmd.exe /d /s /c \"echo a\\\""},
    };
    for (const auto& [line, want] : cases) {
        spec.argv = {"cmd.exe", "/d", "/s", "/c", line};
        EXPECT_EQ(utf16_to_utf8(join_command_line(spec)), want) << line;
    }
}

// The argument rules of the Windows C runtime: 2n backslashes before a quote
// give n and the quote toggles quoting; 2n + 1 give n and a literal quote;
// other backslashes are literal; "" inside quotes is a literal quote.
std::vector<std::u16string> parse_windows_arguments(const std::u16string& line) {
    std::vector<std::u16string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto blank = [&](std::size_t k) { return line[k] == u' ' || line[k] == u'\t'; };
    while (i < n && blank(i)) ++i;
    while (i < n) {
        std::u16string arg;
        bool in_quotes = false;
        while (i < n && (in_quotes || !blank(i))) {
            if (line[i] == u'\\') {
                std::size_t k = 0;
                while (i < n && line[i] == u'\\') ++k, ++i;
                if (i < n && line[i] == u'"') {
                    arg.append(k / 2, u'\\');
                    if (k % 2) {
                        arg.push_back(u'"');
                        ++i;
                    }
                } else {
                    arg.append(k, u'\\');
                }
            } else if (line[i] == u'"') {
                if (in_quotes && i + 1 < n && line[i + 1] == u'"') {
                    arg.push_back(u'"');
                    i += 2;
                } else {
                    in_quotes = !in_quotes;
                    ++i;
                }
            } else {
                arg.push_back(line[i++]);
            }
        }
        args.push_back(arg);
        while (i < n && blank(i)) ++i;
    }
    return args;
}

TEST(QuoteArgument, RandomArgumentVectorsParseBackIdentically) {
    std::mt19937 rng(2024);
    const std::vector<std::string> pieces = {"a", "b", " ", "\t", "\"", "\\", "\\\\", "\xC3\xA9", "\n", "x y"};
    for (int round = 0; round < 2000; ++round) {
        ProcessSpec spec;
        spec.argv.push_back("prog");
        const int count = 1 + static_cast<int>(rng() % 5);
        for (int a = 0; a < count; ++a) {
            std::string arg;
            const int len = static_cast<int>(rng() % 7);
            for (int k = 0; k < len; ++k) arg += pieces[rng() % pieces.size()];
            spec.argv.push_back(arg);
        }
        const auto parsed = parse_windows_arguments(join_command_line(spec));
        ASSERT_EQ(parsed.size(), spec.argv.size()) << utf16_to_utf8(join_command_line(spec));
        for (std::size_t k = 1; k < spec.argv.size(); ++k) {
            EXPECT_EQ(utf16_to_utf8(parsed[k]), spec.argv[k]) << utf16_to_utf8(join_command_line(spec));
        }
    }
}

}  // namespace
