#include "vistarune/service/command_line.h"

#include <gtest/gtest.h>

#include <random>

#include "hal/service.h"
#include "hal/text.h"
#include "vistarune/service/service.h"

namespace ovex::vistarune {
namespace {

std::string narrow(const std::u16string& s) { return hal::utf16_to_utf8(s); }

// The C run time's reading of the arguments after the program name, written
// from its documented rules, to check that quoting gives the vector back.
std::vector<std::u16string> parse_arguments(std::u16string_view line) {
    std::vector<std::u16string> out;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
        if (i >= line.size()) return out;
        std::u16string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
            std::size_t n = 0;
            while (i < line.size() && line[i] == u'\\') ++n, ++i;
            if (i < line.size() && line[i] == u'"') {
                arg.append(n / 2, u'\\');
                if (n % 2) {
                    arg += u'"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg += u'"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(n, u'\\');
                if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) arg += line[i++];
            }
        }
        out.push_back(arg);
    }
}

TEST(CommandLine, QuotesOnlyWhatTheParserWouldSplitOrEat) {
    struct Case {
        std::u16string in;
        bool force;
        std::u16string out;
    } cases[] = {
        {u"plain", false, u"plain"},
        {u"dir=system", false, u"dir=system"},
        {u"a\\b\\", false, u"a\\b\\"},  // no quote follows, so no doubling
        {u"two words", false, u"\"two words\""},
        {u"tab\there", false, u"\"tab\there\""},
        {u"line\nbreak", false, u"\"line\nbreak\""},
        {u"v\vtab", false, u"\"v\vtab\""},
        {u"a\\\"b", false, u"\"a\\\\\\\"b\""},
        {u"say \"hi\"", false, u"\"say \\\"hi\\\"\""},
        {u"C:\\my dir\\", false, u"\"C:\\my dir\\\\\""},
        {u"end\\\\", true, u"\"end\\\\\\\\\""},
        {u"", false, u"\"\""},
        {u"C:\\Program Files\\v.exe", true, u"\"C:\\Program Files\\v.exe\""},
        {u"plain", true, u"\"plain\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(narrow(quote_for_command_line(c.in, c.force)), narrow(c.out)) << narrow(c.in);
}

TEST(CommandLine, ServiceLineIsQuotedProgramRawWordThenArguments) {
    EXPECT_EQ(narrow(build_command_line(u"C:\\v\\vistarune.exe", u"service", {"host", "dir=system"})),
              "\"C:\\v\\vistarune.exe\" service host dir=system");
    EXPECT_EQ(narrow(build_command_line(u"C:\\v\\v.exe", std::nullopt, {"host", "dir=system"})),
              "\"C:\\v\\v.exe\" host dir=system");
    EXPECT_EQ(narrow(build_command_line(u"p", std::nullopt, {})), "\"p\"");
    EXPECT_EQ(narrow(build_command_line(u"p", std::nullopt, {"", "a b", "\xc3\xa9"})), "\"p\" \"\" \"a b\" \xc3\xa9");
}

TEST(CommandLine, RandomArgumentVectorsComeBackWhole) {
    std::mt19937 rng(36);
    const char16_t alphabet[] = {u'a', u'\\', u'"', u' ', u'\t', u'b', u'\\', u'"', u'\v', u'\n'};
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::string> args;
        std::vector<std::u16string> wide;
        const int n = static_cast<int>(rng() % 5);
        for (int k = 0; k < n; ++k) {
            std::u16string a;
            const int len = static_cast<int>(rng() % 7);
            for (int j = 0; j < len; ++j) a += alphabet[rng() % std::size(alphabet)];
            wide.push_back(a);
            args.push_back(narrow(a));
        }
        const std::u16string line = build_command_line(u"prog", std::nullopt, args);
        const std::u16string program = u"\"prog\"";
        ASSERT_EQ(line.substr(0, program.size()), program);
        EXPECT_EQ(parse_arguments(std::u16string_view(line).substr(program.size())), wide) << narrow(line);
    }
}

bool exists_as_file(std::u16string_view) { return true; }
bool missing(std::u16string_view) { return false; }
bool must_not_be_asked(std::u16string_view) {
    ADD_FAILURE() << "the file test ran for a path with a quote";
    return true;
}

TEST(ProgramPath, QuoteIsRefusedBeforeTheFileIsLookedFor) {
    Result<void> r = check_program_path(u"C:\\a\"b.exe", must_not_be_asked);
    EXPECT_EQ(r.kind, error_kind::invalid);
    EXPECT_EQ(r.message, "a program's path has no quotes");

    r = check_program_path(u"C:\\nothing\\here.exe", missing);
    EXPECT_EQ(r.kind, error_kind::not_found);
    EXPECT_EQ(r.message, "there is no program C:\\nothing\\here.exe");
    EXPECT_EQ(check_program_path(u"", exists_as_file).kind, error_kind::not_found);
    EXPECT_EQ(check_program_path(u"C:\\v.exe", exists_as_file).kind, error_kind::ok);
}

// Installing there is the account's host (tested with the builtins); only
// running as the service is refused.
TEST(ServiceApi, WithoutServiceManagerRunningAsTheServiceIsRefused) {
    if (hal::svc::available()) GTEST_SKIP() << "this system has a service manager";
    const Error e = run_service("/bin/true", {});
    EXPECT_EQ(e.kind, error_kind::invalid);
    EXPECT_EQ(e.message,
              "this is what Windows' service manager runs; install the service instead of starting it by hand");
}

TEST(ServiceControl, StopAndShutdownStopSessionChangeSignalsUnknownIsNotImplemented) {
    struct Case {
        std::uint32_t control, code;
        bool stop, session;
    } cases[] = {{1, 0, true, false}, {5, 0, true, false}, {4, 0, false, false},
                 {14, 0, false, true}, {2, 120, false, false}, {0x80, 120, false, false}};
    for (const Case& c : cases) {
        const hal::svc::ControlReply r = hal::svc::control_reply(c.control);
        EXPECT_EQ(r.code, c.code) << c.control;
        EXPECT_EQ(r.stop, c.stop) << c.control;
        EXPECT_EQ(r.session, c.session) << c.control;
    }
}

}  // namespace
}  // namespace ovex::vistarune
