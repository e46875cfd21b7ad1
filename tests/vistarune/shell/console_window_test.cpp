// The console window client: typed units become UTF-8, and a viewer that
// never shows the picture gives its own text.
#include <gtest/gtest.h>

#include <string>

#include "vistarune/shell/echo_viewer.h"

using namespace console_test;

TEST(ConsoleKeys, UnitsBecomeUtf8) {
    struct Case {
        std::vector<std::pair<char16_t, int>> units;
        std::string want;
    };
    const Case cases[] = {
        {{{u'a', 3}}, "aaa"},
        {{{u'x', 0}}, "x"},
        {{{0xD83D, 1}, {0xDE00, 1}}, "\xF0\x9F\x98\x80"},  // one emoji, one 4-byte sequence
        {{{0xD83D, 1}, {u'b', 1}}, "b"},                   // the lone high half is dropped
        {{{u'\x03', 1}, {u'\r', 1}}, "\x03\r"},
        {{{0x00E9, 2}, {0x20AC, 1}}, "\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        std::string out;
        char16_t pending = 0;
        for (auto [u, r] : c.units) append_key_unit(u, r, pending, out);
        EXPECT_EQ(out, c.want);
    }
}


TEST(ConsoleWindow, ViewerThatNeverShowsOrEnds) {
    EchoViewer ended;
    ended.phase = ConsolePhase::ended;
    ended.text = "refused";
    std::string error;
    EXPECT_TRUE(run_console_window(ended, error));
    EXPECT_EQ(error, "refused");
    EXPECT_EQ(ended.asks, 1);

    EchoViewer silent;
    silent.phase = ConsolePhase::ended;
    EXPECT_TRUE(run_console_window(silent, error));
    EXPECT_EQ(error, "not connected");
}
