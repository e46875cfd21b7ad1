// A packed program's window icons: the pack's .icon/<size>.png entries, in
// size order, those that decode; filled once per process.
#include <gtest/gtest.h>

#include "cli/pack.h"
#include "cli/run_pack.h"
#include "core/vm/vm.h"
#include "hal/pane_window.h"
#include "ui/images/decoded_image.h"

namespace velth = ovex::userland::velth;

namespace {
std::string png_of(int w, int h, uint32_t colour) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, colour);
    auto bytes = velth::encode_png(px.data(), w, h);
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace

TEST(PackIcons, DecodedEntriesInSizeOrderOnce) {
    auto& icons = ovex::hal::panewin::window_icons();
    icons.clear();
    velth_cli::Pack pack;
    pack.main = "main.vl";
    pack.files["main.vl"] = "print(1)";
    pack.files[".icon/48.png"] = png_of(48, 48, 0xFF102030);
    pack.files[".icon/16.png"] = png_of(16, 16, 0x80FFFFFF);
    pack.files[".icon/32.png"] = "not a picture";  // skipped
    pack.files[".icon/20.png"] = png_of(20, 20, 0xFF000000);  // not a size looked for
    velth::Vm vm;
    velth_cli::install_bundle_builtins(vm, pack);
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0].width, 16);
    EXPECT_EQ(icons[0].pixels.front(), 0x80FFFFFFu);  // alpha kept
    EXPECT_EQ(icons[1].width, 48);
    EXPECT_EQ(icons[1].height, 48);
    EXPECT_EQ(icons[1].pixels.size(), 48u * 48u);

    // A second pack leaves the list as it is.
    velth_cli::Pack other;
    other.files[".icon/64.png"] = png_of(64, 64, 0xFFFFFFFF);
    velth::Vm vm2;
    velth_cli::install_bundle_builtins(vm2, other);
    EXPECT_EQ(icons.size(), 2u);
    icons.clear();
}
