// A copy written in place reads its source whole first: short of memory
// for it, copy_file names the file it was writing, and that file stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/host_files.h"
#include "stdlib/sys2/sys2.h"
#include "support/address_space_limit.h"

namespace fs = std::filesystem;
using ovex::userland::velth::quote_string;
using sys2_test::outcome;

namespace {

// The tool's storage in a folder that takes no new file: the staged copy
// is refused for want of rights, so the copy goes in place.
class ClosedFolder : public velth_cli::HostFiles {
public:
    bool write_checked(const std::string& path, const std::string& data, bool append, bool sync, std::string& error,
                       bool& denied) override {
        if (path.find(".tmp") != std::string::npos) {
            denied = true;
            error = "Permission denied";
            return false;
        }
        return HostFiles::write_checked(path, data, append, sync, error, denied);
    }
};

}  // namespace

TEST(CopyInPlace, ShortOfMemoryForTheSourceNamesTheFileAndKeepsIt) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit leaves";
#endif
    sys2_test::TempDir dir;
    const std::string from = (fs::path(dir.path()) / "big.bin").string();
    const std::string to = (fs::path(dir.path()) / "t.bin").string();
    // A source larger than the memory left (sparse: no disk taken).
    { std::ofstream(from, std::ios::binary); }
    fs::resize_file(from, std::uintmax_t(512) << 20);
    std::ofstream(to, std::ios::binary) << "the old copy";
    ClosedFolder files;
    velth_test::ScriptVm s;
    s.vm->files = &files;
    std::string out;
    {
        velth_test::AddressSpaceLimit limit;
        ASSERT_TRUE(limit.lower(velth_test::address_space_now() + (std::size_t(256) << 20)));
        out = outcome(s, "copy_file(" + quote_string(from) + ", " + quote_string(to) + ")");
    }
    EXPECT_EQ(out, "error: copy_file(" + quote_string(to) + "): out of memory to hold the 536870912 bytes of " + from +
                       ", which a copy written in place reads whole first; the file is as it was");
    std::ifstream in(to, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "the old copy");
    // With the memory, the same copy is made in place.
    fs::resize_file(from, 4096);
    EXPECT_EQ(outcome(s, "copy_file(" + quote_string(from) + ", " + quote_string(to) + ")"), "true");
    EXPECT_EQ(fs::file_size(to), 4096u);
}
