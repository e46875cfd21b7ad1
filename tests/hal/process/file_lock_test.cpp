#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "hal/file_lock.h"
#include "hal/process.h"
#include "hal/self.h"
#include "support/temp_dir.h"

using namespace ovex::hal;
namespace ek = ovex::error_kind;
using Clock = std::chrono::steady_clock;

namespace {

long long ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(FileLock, SecondTakerWaitsItsBoundThenIsRefusedWithWords) {
    velth_test::TempDir dir;
    const std::string path = dir.at("settings.json");
    auto first = lock_file_beside(path, 0);
    ASSERT_TRUE(first.ok) << first.error.to_text();
    EXPECT_TRUE(std::filesystem::exists(lock_file_of(path)));
    const auto start = Clock::now();
    auto second = lock_file_beside(path, 300);
    const long long waited = ms_since(start);
    ASSERT_FALSE(second.ok);
    EXPECT_EQ(second.error.kind, ek::busy);
    EXPECT_NE(second.error.message.find(lock_file_of(path)), std::string::npos) << second.error.message;
    EXPECT_GE(waited, 300);
    // Without a wait the answer is at once.
    auto third = lock_file_beside(path, 0);
    EXPECT_EQ(third.error.kind, ek::busy);
    first.value().reset();
    auto after = lock_file_beside(path, 0);
    EXPECT_TRUE(after.ok) << after.error.to_text();
}

TEST(FileLock, WaiterTakesTheLockOnceTheHolderLetsGoWithinTheBound) {
    velth_test::TempDir dir;
    const std::string path = dir.at("remote.conf");
    auto first = lock_file_beside(path, 0);
    ASSERT_TRUE(first.ok);
    std::thread holder([held = std::move(first.value())]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        held.reset();
    });
    const auto start = Clock::now();
    auto second = lock_file_beside(path, 60000);
    const long long waited = ms_since(start);
    holder.join();
    ASSERT_TRUE(second.ok) << second.error.to_text();
    EXPECT_GE(waited, 150);
    EXPECT_LT(waited, 30000);
}

TEST(FileLock, FolderThatIsMissingIsAnErrorNotAWait) {
    velth_test::TempDir dir;
    const auto start = Clock::now();
    auto got = lock_file_beside(dir.at("no/such/folder/x.json"), 60000);
    ASSERT_FALSE(got.ok);
    EXPECT_EQ(got.error.kind, ek::not_found);
    EXPECT_LT(ms_since(start), 30000);
}

TEST(FileLock, KilledHolderLetsGoAndTheLockIsTakenOver) {
    velth_test::TempDir dir;
    const std::string path = dir.at("record.json");
    ProcessSpec spec;
    spec.argv = {executable_path()};
    spec.env_set = {{"OVEX_TEST_CHILD", "lock:" + path}};
    auto child = process_spawn(spec);
    ASSERT_TRUE(child.ok) << child.error.to_text();
    const auto start = Clock::now();
    while (!std::filesystem::exists(path + ".held") && ms_since(start) < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(path + ".held"));
    EXPECT_EQ(lock_file_beside(path, 0).error.kind, ek::busy);
    ASSERT_EQ(process_kill(child.value()).kind, ek::ok);
    // The system lets go with the process: the next taker needs no clean-up.
    auto taken = lock_file_beside(path, 30000);
    EXPECT_TRUE(taken.ok) << taken.error.to_text();
}

}  // namespace
