// A compaction killed before its rename leaves a staged copy of the whole
// store beside the journal; the next start removes those whose writer is
// gone, and keeps the journal's data.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "hal/platform_host.h"
#include "hal/staged_files.h"
#include "stdlib/kv_store.h"
#include "support/unique_name.h"

using namespace ovex;
using namespace ovex::userland::velth;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> staged_beside(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("kv.journal.", 0) == 0) out.push_back(name);
    }
    return out;
}

// Runs `body` in a child that ends only by being killed: `after_ms` in, or
// (at -1) once the body is done.
void killed_child(int after_ms, const std::function<void()>& body) {
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        (void)!::write(done[1], "x", 1);
        for (;;) ::pause();
    }
    ::close(done[1]);
    char c;
    if (after_ms < 0) (void)!::read(done[0], &c, 1);
    else std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    ::close(done[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

}  // namespace

TEST(KvKills, StagedCopiesOfDeadCompactionsGoAtTheNextStart) {
    const std::string dir = (fs::temp_directory_path() / ("velth-kv-kills-" + velth_test::unique_suffix())).string();
    fs::create_directories(dir);
    const std::string journal = dir + "/kv.journal";
    hal::PlatformHost& host = hal::platform_host();
    // A writer surely killed with its copy staged, under the names this
    // and earlier compactions staged: removed. One this process holds stays.
    killed_child(-1, [&] {
        (void)host.create_file_exclusive(hal::staged_name(journal, hal::staged_tag(0)), hal::ByteSpan(std::string("S copy\n")));
        (void)host.create_file_exclusive(hal::staged_name(journal + ".tmp", hal::staged_tag(3)), hal::ByteSpan(std::string("S copy\n")));
    });
    const std::string mine = hal::staged_name(journal, hal::staged_tag(77));
    ASSERT_EQ(host.create_file_exclusive(mine, hal::ByteSpan(std::string("in progress"))).kind, 0);
    // Held, as a writer holds the copy it writes.
    const auto holding_mine = hal::hold_staged(mine);
    ASSERT_TRUE(holding_mine);
    // Not staged copies: other names are never touched.
    ASSERT_EQ(host.create_file_exclusive(journal + ".tmp.notes", hal::ByteSpan(std::string("a user's"))).kind, 0);
    ASSERT_EQ(host.create_file_exclusive(journal + ".tmp.12x.3", hal::ByteSpan(std::string("a user's"))).kind, 0);
    ASSERT_EQ(staged_beside(dir).size(), 5u);

    // Writers killed at random points of a run of puts that compacts often.
    std::mt19937 rng(11);
    for (int kill = 0; kill < 12; ++kill) {
        killed_child(static_cast<int>(rng() % 120), [&] {
            auto store = kv_open(host, journal);
            std::string err;
            std::string value(3002, 'v');
            value.front() = value.back() = '"';
            for (int i = 0;; ++i) {
                std::string key = "k";
                key += std::to_string(i % 200);
                store->put(key, value, 0, err);
            }
        });
    }
    auto store = kv_open(host, journal);
    EXPECT_TRUE(store->error.empty()) << store->error;
    EXPECT_LE(store->entries.size(), 200u);
    std::vector<std::string> left = staged_beside(dir);
    std::sort(left.begin(), left.end());
    const std::string mine_name = fs::path(mine).filename().string();
    std::vector<std::string> want = {"kv.journal.tmp.12x.3", "kv.journal.tmp.notes", mine_name};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
