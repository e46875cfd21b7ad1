// The system clipboard's pictures through the Windows display, run by
// tests/ui/panes/wine/wine_panes.sh under Wine with X11 programs on the
// other side. VELTH_WINE_CLIP names what that side put there; without it
// (or where there are no system windows) the tests skip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>

#include "ui/images/decoded_image.h"
#include "ui/panes/win32_display.h"

namespace velth = ovex::userland::velth;

namespace {

std::string clip_setting() {
    const char* v = std::getenv("VELTH_WINE_CLIP");
    return v ? v : "";
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

velth::DecodedImage decode(const std::string& bytes) {
    return velth::decode_image(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

velth::Win32Display* display_or_skip(const char* wanted) {
    velth::Win32Display* d = velth::Win32Display::instance();
    if (!d) return nullptr;
    if (clip_setting().rfind(wanted, 0) != 0) return nullptr;
    return d;
}

// Wine takes another program's copy from X11 in a thread of its own, and
// holds the clipboard meanwhile, late on a busy machine: asks until `got`
// holds (a minute at most), not once.
template <class Got>
bool eventually(Got got) {
    for (int i = 0; i < 600; ++i) {
        if (got()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace

// "png:<file>": another program put that picture on the clipboard.
TEST(Win32Clipboard, APictureFromAnotherProgramIsHandedOutOnce) {
    velth::Win32Display* d = display_or_skip("png:");
    if (!d) GTEST_SKIP() << "needs system windows and VELTH_WINE_CLIP=png:<file>";
    velth::DecodedImage want = decode(read_file(clip_setting().substr(4)));
    ASSERT_TRUE(want.ok);
    std::string png, err;
    bool asked = false;
    eventually([&] { return (asked = d->get_clipboard_picture(png, err)) && !png.empty(); });
    ASSERT_TRUE(asked) << err;
    ASSERT_FALSE(png.empty()) << "the clipboard's picture was not handed out";
    velth::DecodedImage got = decode(png);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    // Opaque pictures come through unchanged (the clipboard's bitmap has no alpha).
    EXPECT_EQ(got.pixels, want.pixels);
    std::string again;
    ASSERT_TRUE(d->get_clipboard_picture(again, err)) << err;
    EXPECT_TRUE(again.empty()) << "the same picture was handed out twice";

}

TEST(Win32Clipboard, OurOwnPictureIsNotHandedBack) {
    velth::Win32Display* d = display_or_skip("png:");
    if (!d) GTEST_SKIP() << "needs system windows and VELTH_WINE_CLIP=png:<file>";
    std::string png = read_file(clip_setting().substr(4)), err, own;
    ASSERT_TRUE(eventually([&] { return d->put_clipboard_picture(png, err); })) << err;
    ASSERT_TRUE(d->get_clipboard_picture(own, err)) << err;
    EXPECT_TRUE(own.empty());
    // Bytes that are no picture are refused.
    EXPECT_FALSE(d->put_clipboard_picture("not a picture", err));
    EXPECT_EQ(err, "the picture could not be put on the clipboard");
}

// "both": a program put text and a picture together.
TEST(Win32Clipboard, APictureBesideTextIsNotHandedOut) {
    velth::Win32Display* d = display_or_skip("both");
    if (!d) GTEST_SKIP() << "needs system windows and VELTH_WINE_CLIP=both";
    std::string png, err, text;
    bool asked = false;
    eventually([&] { return (asked = d->get_clipboard_text(text, err)) && !text.empty(); });
    ASSERT_TRUE(asked) << err;
    EXPECT_EQ(text, "text\nbeside");
    ASSERT_TRUE(d->get_clipboard_picture(png, err)) << err;
    EXPECT_TRUE(png.empty());
}

// "text": clipboard text both ways with the system's CR LF line ends.
TEST(Win32Clipboard, LineEndsBothWays) {
    velth::Win32Display* d = display_or_skip("text");
    if (!d) GTEST_SKIP() << "needs system windows and VELTH_WINE_CLIP=text";
    std::string err, text;
    // Busy while the system hands earlier contents over: asked again.
    ASSERT_TRUE(eventually([&] { return d->set_clipboard_text("a\nb\r\nc\xc3\xa9", err); })) << err;
    ASSERT_TRUE(eventually([&] { return d->get_clipboard_text(text, err); })) << err;
    EXPECT_EQ(text, "a\nb\nc\xc3\xa9");
}
