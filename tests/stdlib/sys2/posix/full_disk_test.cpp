// The file builtins and the picture savers on a small volume of their own
// that is full: of blocks, and of blocks and inodes both. Each call fails
// with the system's reason, and the old file stays whole.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stdlib/sys2/sys2.h"

namespace fs = std::filesystem;
using sys2_test::outcome;
using ovex::userland::velth::quote_string;

namespace {

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fills the volume's blocks, then, with `inodes`, its inodes with empty files.
void fill(const fs::path& volume, bool inodes) {
    {
        std::ofstream filler(volume / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
    }
    if (!inodes) return;
    for (int i = 0;; ++i) {
        std::ofstream empty(volume / ("empty" + std::to_string(i)));
        if (!empty) break;
    }
}

// `volume`: a tmpfs of its own under `base`, taken down after the test.
// Room for a few hundred files and 2 MiB: both run out in a moment.
class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
        fs::create_directories(volume);
        if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=2m,nr_inodes=400") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(volume.c_str(), MNT_DETACH);
    }

    sys2_test::TempDir base;
    const fs::path volume = fs::path(base.path()) / "small";

  private:
    bool mounted_ = false;
};

}  // namespace

TEST_F(FullDisk, EveryWriterFailsWithTheReasonAndKeepsTheOldFile) {
    // The new contents are larger than the old, so a write in place could
    // not have kept them whole either.
    const std::string old(27019, 'o');
    put(fs::path(base.path()) / "new.bin", std::string(40000, 'n'));
    const std::string target = quote_string((volume / "t.bin").string());
    const std::string source = quote_string((fs::path(base.path()) / "new.bin").string());
    // A picture whose encodings are all larger than the old file.
    const std::string picture =
        "let c = canvas_new(160, 120, 0xFF000000)\nlet s = 7\nfor y in 0..120 {\n  for x in 0..160 {\n"
        "    s = (s * 1103515245 + 12345) % 2147483648\n    canvas_set_pixel(c, x, y, 0xFF000000 + s % 16777216)\n"
        "  }\n}\n";
    const struct {
        const char* builtin;
        std::string call;
    } calls[] = {
        {"write_file", "write_file(" + target + ", read_file(" + source + "))"},
        {"write_bytes", "write_bytes(" + target + ", read_bytes(" + source + "))"},
        {"copy_file", "copy_file(" + source + ", " + target + ")"},
        {"canvas_save_png", picture + "canvas_save_png(c, " + target + ")"},
        {"canvas_save_jpeg", picture + "canvas_save_jpeg(c, " + target + ", 95)"},
        {"canvas_save_ppm", picture + "canvas_save_ppm(c, " + target + ")"},
    };
    for (bool inodes : {false, true}) {
        for (const auto& c : calls) {
            SCOPED_TRACE(std::string(c.builtin) + (inodes ? ", blocks and inodes full" : ", blocks full"));
            for (const auto& e : fs::directory_iterator(volume)) fs::remove(e.path());
            put(volume / "t.bin", old);
            fill(volume, inodes);
            velth_test::ScriptVm s;
            const std::string out = outcome(s, c.call);
            if (std::string(c.builtin) == "canvas_save_ppm")
                EXPECT_EQ(out, "false");
            else
                EXPECT_EQ(out, "error: " + std::string(c.builtin) + "(" + target + "): No space left on device");
            EXPECT_EQ(slurp(volume / "t.bin"), old);
            for (const auto& e : fs::directory_iterator(volume))
                EXPECT_EQ(e.path().extension(), e.path().filename() == "t.bin" ? ".bin" : "") << e.path();
        }
    }
    // With room again the same calls write.
    for (const auto& e : fs::directory_iterator(volume)) fs::remove(e.path());
    velth_test::ScriptVm s;
    EXPECT_EQ(outcome(s, calls[0].call), "40000");
    EXPECT_EQ(slurp(volume / "t.bin"), std::string(40000, 'n'));
}

// A folder that takes no new files for want of rights gets the data written
// in place; on a full disk that write is refused before a byte of the old
// file is written over.
TEST_F(FullDisk, WriteInPlaceRefusesAndKeepsTheOldFileWhole) {
    // The folder is root's and closed to others; the file is the writer's.
    const fs::path folder = volume / "closed";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const std::string old(27019, 'o');
    put(folder / "t.bin", old);
    ASSERT_EQ(::chown((folder / "t.bin").c_str(), 65534, 65534), 0);
    fill(volume, false);
    const std::string target = quote_string((folder / "t.bin").string());
    const struct {
        const char* what;
        std::size_t size;
        bool fits;
    } cases[] = {{"larger", 40000, false}, {"smaller", 100, true}, {"after room is made", 40000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fits && c.size > old.size()) fs::remove(volume / "filler");
        const std::string before = slurp(folder / "t.bin");
        velth_test::ScriptVm s;
        // As the file's owner, who may not make files in the folder.
        ASSERT_EQ(::setegid(65534), 0);
        ASSERT_EQ(::seteuid(65534), 0);
        const std::string out = outcome(s, "write_file(" + target + ", \"" + std::string(c.size, 'n') + "\")");
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(::setegid(0), 0);
        if (c.fits) {
            EXPECT_EQ(out, std::to_string(c.size));
            EXPECT_EQ(slurp(folder / "t.bin"), std::string(c.size, 'n'));
        } else {
            EXPECT_EQ(out, "error: write_file(" + target + "): No space left on device");
            EXPECT_EQ(slurp(folder / "t.bin"), before);
        }
    }
}

namespace {

// `volume`: a small ext4 of its own, in an image under `base` mounted
// through a loop device, taken down after the test. Unlike a tmpfs, its
// reservation of room can fail part way.
class FullExt4 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a loop device";
        fs::create_directories(volume);
        const std::string image = (fs::path(base.path()) / "ext4.img").string();
        ASSERT_EQ(std::system(("truncate -s 16M " + image + " && mkfs.ext4 -q -m 0 -F " + image).c_str()), 0)
            << "mkfs.ext4 (e2fsprogs) is needed";
        // The loop device goes with the unmount (mount sets it to clear itself).
        ASSERT_EQ(std::system(("mount -o loop " + image + " " + volume.string()).c_str()), 0);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) {
            EXPECT_EQ(std::system(("umount " + volume.string()).c_str()), 0);
        }
    }

    sys2_test::TempDir base;
    const fs::path volume = fs::path(base.path()) / "ext4";

  private:
    bool mounted_ = false;
};

}  // namespace

// In a folder that takes no new files from the writer, write_file goes in
// place; on a full ext4 the reservation fails part way and the old file
// must come back as it was: its length and every byte.
TEST_F(FullExt4, WriteInPlaceThatCannotReserveLeavesTheOldFileByteForByte) {
    const fs::path folder = volume / "closed";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    std::string json = "{\"rows\": [";
    while (json.size() < 300000 - 40) json += "{\"n\": 12345, \"s\": \"abc\"},";
    json.back() = ']';
    json += "}";
    json += std::string(300000 - json.size(), ' ');
    std::string binary(300000, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>('a' + i % 26);
    const struct {
        const char* what;
        const std::string& old;
    } cases[] = {{"a 300,000-byte file", binary}, {"a JSON file", json}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(volume))
            if (e.path().filename() != "closed" && e.path().filename() != "lost+found") fs::remove(e.path());
        put(folder / "t.json", c.old);
        ASSERT_EQ(::chown((folder / "t.json").c_str(), 65534, 65534), 0);
        fill(volume, false);
        const std::string target = quote_string((folder / "t.json").string());
        velth_test::ScriptVm s;
        ASSERT_EQ(::setegid(65534), 0);
        ASSERT_EQ(::seteuid(65534), 0);
        const std::string out = outcome(s, "write_file(" + target + ", \"" + std::string(400000, 'n') + "\")");
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(::setegid(0), 0);
        EXPECT_EQ(out, "error: write_file(" + target + "): No space left on device");
        const std::string now = slurp(folder / "t.json");
        EXPECT_EQ(now.size(), c.old.size());
        EXPECT_TRUE(now == c.old) << "the old file changed";
        if (&c.old == &json) {
            velth_test::ScriptVm reader;
            EXPECT_EQ(outcome(reader, "len(json_parse(read_file(" + target + "))[\"rows\"]) > 0"), "true");
        }
    }
}

// copy_file in place of a file larger than its pieces, onto a disk with
// room for some pieces but not all: refused before the old file changes.
TEST_F(FullExt4, CopyInPlaceThatDoesNotFitLeavesTheOldFileWhole) {
    const fs::path folder = volume / "closed";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const std::string old(300000, 'o');
    put(folder / "t.bin", old);
    ASSERT_EQ(::chown((folder / "t.bin").c_str(), 65534, 65534), 0);
    put(fs::path(base.path()) / "big.bin", std::string(10 << 20, 'n'));
    ::chmod(base.path().c_str(), 0755);
    fill(volume, false);
    fs::resize_file(volume / "filler", fs::file_size(volume / "filler") - (6 << 20));
    const std::string target = quote_string((folder / "t.bin").string());
    velth_test::ScriptVm s;
    ASSERT_EQ(::setegid(65534), 0);
    ASSERT_EQ(::seteuid(65534), 0);
    const std::string out = outcome(s, "copy_file(" + quote_string(base.path() + "/big.bin") + ", " + target + ")");
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);
    EXPECT_EQ(out, "error: copy_file(" + target + "): No space left on device");
    EXPECT_TRUE(slurp(folder / "t.bin") == old) << "the old file changed";
}
