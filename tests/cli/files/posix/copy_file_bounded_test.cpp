// copy_file of a file larger than the memory the process may have: copied
// a piece at a time, it comes out whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "support/run_process.h"

namespace fs = std::filesystem;

// GCC names the address sanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define COPY_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COPY_TEST_ASAN 1
#endif
#endif

TEST(CopyFileBounded, OneGigabyteCopiesWholeUnderHalfAGigabyteOfAddressSpace) {
#if defined(COPY_TEST_ASAN)
    GTEST_SKIP() << "a virtual-memory limit cannot hold the sanitizer's shadow memory";
#endif
    if (!velth_test::have_oracle("prlimit --version")) VELTH_PEER_MISSING("util-linux");
    const fs::path dir = velth_test::temp_path("velth-copy-big");
    fs::create_directories(dir);
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove_all(p); }
    } remove{dir};
    // Every mebibyte different, so a piece out of place or twice shows.
    constexpr std::size_t kMiB = 1 << 20, kCount = 1024;
    std::vector<char> block(kMiB);
    for (std::size_t i = 0; i < kMiB; ++i) block[i] = static_cast<char>('a' + i % 23);
    auto fill = [&](std::size_t n) {
        for (std::size_t i = 0; i < kMiB; i += 4096) std::snprintf(block.data() + i, 9, "%07zx", n);
    };
    {
        std::ofstream out(dir / "big.bin", std::ios::binary);
        for (std::size_t n = 0; n < kCount; ++n) {
            fill(n);
            out.write(block.data(), kMiB);
        }
        ASSERT_TRUE(out.good());
    }
    // The old copy's mode stays.
    std::ofstream(dir / "copy.bin") << "old";
    ::chmod((dir / "copy.bin").c_str(), 0640);
    std::ofstream(dir / "copy.vl") << "print(copy_file(\"" << (dir / "big.bin").string() << "\", \""
                                   << (dir / "copy.bin").string() << "\"))\n";
    const auto r = velth_test::run_shell("prlimit --as=536870912 " + velth_test::sh_quote(VELTH_EXE) + " run " +
                                         velth_test::sh_quote((dir / "copy.vl").string()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "true\n");
    ASSERT_EQ(fs::file_size(dir / "copy.bin"), kMiB * kCount);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "copy.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::ifstream in(dir / "copy.bin", std::ios::binary);
    std::vector<char> got(kMiB);
    for (std::size_t n = 0; n < kCount; ++n) {
        fill(n);
        in.read(got.data(), kMiB);
        ASSERT_TRUE(got == block) << "mebibyte " << n << " differs";
    }
}

// A file that tells no size (those of /proc) and a pipe are read to their
// end all the same.
TEST(CopyFileBounded, FilesThatTellNoSizeCopyWhole) {
    const fs::path dir = velth_test::temp_path("velth-copy-nosize");
    fs::create_directories(dir);
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove_all(p); }
    } remove{dir};
    std::ofstream(dir / "copy.vl") << "copy_file(\"/proc/self/status\", \"" << (dir / "status").string() << "\")\n"
                                   << "print(len(read_file(\"" << (dir / "status").string() << "\")) > 100)\n"
                                   << "copy_file(\"/dev/stdin\", \"" << (dir / "piped").string() << "\")\n"
                                   << "print(read_file(\"" << (dir / "piped").string() << "\"))\n";
    const auto r = velth_test::run_shell(
        "cat | " + velth_test::sh_quote(VELTH_EXE) + " run " + velth_test::sh_quote((dir / "copy.vl").string()),
        "through a pipe");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "true\nthrough a pipe\n");
}
