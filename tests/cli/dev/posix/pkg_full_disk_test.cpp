// velth pkg add on a volume of its own with one free page: the manifest is
// replaced whole or not at all, and a write that fails fails the command.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/run_process.h"

namespace fs = std::filesystem;
using velth_test::run_shell;
using velth_test::sh_quote;

namespace {

// A tmpfs of `size` at root/small, unmounted and removed with its folder.
struct SmallDisk {
    fs::path root = velth_test::temp_path("velth-pkg-full");
    fs::path volume = root / "small";
    bool mounted = false;
    explicit SmallDisk(const char* size) {
        fs::create_directories(volume);
        mounted = ::mount("tmpfs", volume.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(volume.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
};

}  // namespace

TEST(PkgFullDisk, AddWithOnePageFreeFailsWithWordsOrWritesAWholeManifest) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    const SmallDisk disk("size=1m");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path& root = disk.root;
    const fs::path& volume = disk.volume;
    std::ofstream(root / "h3mod.vl") << "let h = 3\n";
    // A manifest of 4090 bytes: the new one needs a second page.
    std::string name(4090 - 82, 'n');
    const std::string manifest =
        "{\n  \"name\": \"" + name + "\",\n  \"version\": \"0.1.0\",\n  \"main\": \"main.vl\",\n  \"dependencies\": {}\n}\n";
    ASSERT_EQ(manifest.size(), 4090u);
    std::ofstream(volume / "velth.pkg", std::ios::binary) << manifest;
    fs::create_directories(volume / "vendor");
    {
        std::ofstream filler(volume / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
    }
    // One page free again.
    fs::resize_file(volume / "filler", fs::file_size(volume / "filler") - 4096);
    auto r = run_shell(sh_quote(VELTH_EXE) + " pkg add " + sh_quote((root / "h3mod.vl").string()), {}, volume.string());
    std::ifstream in(volume / "velth.pkg", std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (r.status == 0) {
        EXPECT_NE(after.find("\"h3mod\": \"vendor/h3mod.vl\""), std::string::npos) << after;
        EXPECT_EQ(after.substr(after.size() - 4), "}\n}\n");
    } else {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(after, manifest);
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    r = run_shell(sh_quote(VELTH_EXE) + " pkg list", {}, volume.string());
    EXPECT_EQ(r.status, 0) << r.err;
    // Nothing staged is left.
    for (const auto& e : fs::directory_iterator(volume))
        EXPECT_TRUE(e.path().filename() == "velth.pkg" || e.path().filename() == "vendor" ||
                    e.path().filename() == "filler")
            << e.path();
}

// A vendored module replaced on a disk that cannot hold the new one: the
// command fails with the system's words and the old module stays whole,
// so `pkg check` still passes.
TEST(PkgFullDisk, AddOverAVendoredModuleKeepsTheOldOneWhole) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    const SmallDisk disk("size=4m");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path& root = disk.root;
    const fs::path& volume = disk.volume;
    const std::string old_module = "fn v() { return 1 }\n#" + std::string(1 << 20, 'o') + "\n";
    std::ofstream(root / "h3mod.vl", std::ios::binary) << old_module;
    std::ofstream(volume / "main.vl") << "import \"vendor/h3mod.vl\" as h\n";
    const std::string add = sh_quote(VELTH_EXE) + " pkg add " + sh_quote((root / "h3mod.vl").string());
    ASSERT_EQ(run_shell(sh_quote(VELTH_EXE) + " pkg init", {}, volume.string()).status, 0);
    ASSERT_EQ(run_shell(add, {}, volume.string()).status, 0);
    std::ofstream(root / "h3mod.vl", std::ios::binary) << "fn v() { return 2 }\n#" << std::string(3 << 20, 'n') << "\n";
    {
        std::ofstream filler(volume / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
    }
    fs::resize_file(volume / "filler", fs::file_size(volume / "filler") - (1 << 20));
    auto r = run_shell(add, {}, volume.string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(velth_test::slurp((volume / "vendor/h3mod.vl").string()) == old_module) << "the old module changed";
    r = run_shell(sh_quote(VELTH_EXE) + " pkg check", {}, volume.string());
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& e : fs::directory_iterator(volume / "vendor")) EXPECT_EQ(e.path().filename(), "h3mod.vl");
}
