// gzip, gunzip and inflate against python3's gzip and zlib modules and the
// gzip tool, and inflate's size limit holding while it decodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "builtin_call.h"
#include "support/run_process.h"

using namespace bytes_test;
using namespace ovex::userland::velth;

namespace {

Bytes sample_text(std::mt19937_64& rng, size_t n) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta "};
    Bytes b;
    while (b.size() < n) {
        if (rng() % 7 == 0) {
            b.push_back(uint8_t(rng()));
        } else {
            const char* w = words[rng() % 6];
            b.insert(b.end(), w, w + std::strlen(w));
        }
    }
    b.resize(n);
    return b;
}

std::string file_of(const Bytes& b) {
    std::string path = velth_test::temp_path("velth-bytes-z");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
}

}  // namespace

TEST(CompressOracle, GzipOutputReadsInPythonAndTheGzipTool) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    std::mt19937_64 rng(11);
    for (size_t n : {size_t(0), size_t(1), size_t(1000), size_t(300000)}) {
        Bytes data = sample_text(rng, n);
        for (int level : {1, 6, 9}) {
            Call z = call(bi_gzip, {B(data), I(level)});
            ASSERT_EQ(z.error, "");
            std::string path = file_of(z.value.as_bytes());
            auto py = python("import gzip, sys\nsys.stdout.write(gzip.open('" + path + "').read().hex())\n");
            ASSERT_TRUE(py.has_value());
            EXPECT_EQ(*py, hex(data)) << n << " " << level;
            auto tool = velth_test::run_oracle("gzip -dc '" + path + "'");
            if (tool) {
                EXPECT_EQ(*tool, std::string(data.begin(), data.end()));
            }
            std::remove(path.c_str());
        }
    }
}

TEST(CompressOracle, PythonStreamsDecodeHere) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    std::mt19937_64 rng(12);
    Bytes data = sample_text(rng, 200000);
    std::string path = file_of(data);
    // Every zlib level, a two-member gzip file, and the gzip tool's output.
    auto out = python("import gzip, zlib\nd = open('" + path + "','rb').read()\n"
                      "for l in range(10): print(zlib.compress(d, l).hex())\n"
                      "print((gzip.compress(d[:5000]) + gzip.compress(d[5000:])).hex())\n");
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    std::string line;
    for (int level = 0; level < 10; ++level) {
        std::getline(lines, line);
        Call r = call(bi_inflate, {B(unhex(line))});
        ASSERT_EQ(r.error, "") << level;
        EXPECT_EQ(r.value.as_bytes(), data) << level;
        EXPECT_EQ(call(bi_inflate, {B(unhex(line)), I(int64_t(data.size()) - 1)}).error,
                  "inflate(): more than " + std::to_string(data.size() - 1) + " bytes");
    }
    std::getline(lines, line);
    Call two = call(bi_gunzip, {B(unhex(line))});
    ASSERT_EQ(two.error, "");
    EXPECT_EQ(two.value.as_bytes(), data);
    // The limit bounds both members together: 195000 would be enough for
    // the larger one alone.
    EXPECT_EQ(call(bi_gunzip, {B(unhex(line)), I(int64_t(data.size()))}).error, "");
    EXPECT_EQ(call(bi_gunzip, {B(unhex(line)), I(int64_t(data.size()) - 1)}).error,
              "gunzip(): gzip: inflates past the size limit");
    EXPECT_EQ(call(bi_gunzip, {B(unhex(line)), I(195000)}).error, "gunzip(): gzip: inflates past the size limit");
    auto tool = velth_test::run_oracle("gzip -c -9 '" + path + "'");
    if (tool) {
        Call g = call(bi_gunzip, {B(Bytes(tool->begin(), tool->end()))});
        ASSERT_EQ(g.error, "");
        EXPECT_EQ(g.value.as_bytes(), data);
    }
    std::remove(path.c_str());
}

// Run only as children of the tests below, under /usr/bin/time.
TEST(CompressOracle, DISABLED_InflateBombChild) {
    const char* path = std::getenv("VELTH_BOMB_FILE");
    ASSERT_NE(path, nullptr);
    std::string z = velth_test::slurp(path);
    Call r = call(bi_inflate, {B(Bytes(z.begin(), z.end())), I(1048576)});
    EXPECT_EQ(r.error, "inflate(): more than 1048576 bytes");
}

TEST(CompressOracle, DISABLED_GunzipMembersChild) {
    const char* path = std::getenv("VELTH_BOMB_FILE");
    ASSERT_NE(path, nullptr);
    std::string z = velth_test::slurp(path);
    Call r = call(bi_gunzip, {B(Bytes(z.begin(), z.end())), I(4194304)});
    EXPECT_EQ(r.error, "gunzip(): gzip: inflates past the size limit");
}

namespace {

// Peak resident KiB of this test program running one test, by GNU time.
long peak_kib(const std::string& path, const std::string& filter) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto run = velth_test::run_shell("VELTH_BOMB_FILE='" + path + "' /usr/bin/time -v '" + self +
                                     "' --gtest_also_run_disabled_tests --gtest_filter=" + filter);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    auto at = run.err.find("Maximum resident set size (kbytes): ");
    EXPECT_NE(at, std::string::npos) << run.err;
    return at == std::string::npos ? -1 : std::stol(run.err.substr(at + 36));
}

// The child test's peak over the file at `path` stays within 64 MiB of
// this program's peak doing nothing, taken first: a build whose code lives
// in one shared library starts at tens of megabytes. The file is removed.
void expect_small_peak(const std::string& path, const char* child) {
    long idle = peak_kib(path, "NoTest.None");
    long kib = peak_kib(path, child);
    std::remove(path.c_str());
    ASSERT_GT(idle, 0);
    ASSERT_GT(kib, 0);
    EXPECT_LT(kib - idle, 64 * 1024) << "peak RSS in KiB above the idle program's " << idle;
}

}  // namespace

TEST(CompressOracle, GunzipLimitHoldsOverManyMembers) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    VELTH_REQUIRE_ORACLE("/usr/bin/time true");
    std::string path = velth_test::temp_path("velth-members");
    // 1,000 members of 1 MiB of zeros each: about 1 MB that would make 1000 MiB.
    auto made = python("import gzip\nm = gzip.compress(bytes(1 << 20), 9)\nopen('" + path +
                       "','wb').write(m * 1000)\n");
    ASSERT_TRUE(made.has_value());
    expect_small_peak(path, "CompressOracle.DISABLED_GunzipMembersChild");
}

TEST(CompressOracle, InflateRefusesABombWithoutMakingIt) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    VELTH_REQUIRE_ORACLE("/usr/bin/time true");
    std::string path = velth_test::temp_path("velth-bomb");
    // 1 GiB of zeros in about 1 MB, made in pieces so python stays small.
    auto made = python("import zlib\nc = zlib.compressobj(9)\nf = open('" + path + "','wb')\nz = bytes(1 << 20)\n"
                       "for _ in range(1024): f.write(c.compress(z))\nf.write(c.flush())\n");
    ASSERT_TRUE(made.has_value());
    expect_small_peak(path, "CompressOracle.DISABLED_InflateBombChild");
}
