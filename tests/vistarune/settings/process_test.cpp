// Several processes on one settings folder: the sharing lock between them,
// and saves racing each other. The other processes are this program again,
// running the child test below.
#include "hal/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "hal/platform_host.h"
#include "hal/self.h"
#include "settings_fixture.h"
#include "vistarune/settings/store.h"

using namespace ovex::vistarune;
using namespace settings_test;

namespace {

constexpr const char* kShared =
    "this machine is already shared, by another Vistarune or the one the system starts";

std::string env(const char* name) {
    return ovex::hal::platform_host().get_env(name);
}

// Runs only when a parent below starts it.
TEST(DISABLED_SettingsChild, Run) {
    const std::string role = env("SETTINGS_CHILD_ROLE"), dir = env("SETTINGS_CHILD_DIR");
    if (role == "hold") {
        std::string err;
        SharingHolder held = Store(dir).claim(err);
        if (!held) std::_Exit(3);
        write_all(dir + "/held", "yes");
        std::this_thread::sleep_for(std::chrono::seconds(30));  // killed long before
        std::_Exit(0);
    }
    if (role == "save") {
        for (int i = 0; i < 150; i++) {
            Store s(dir);
            std::string err;
            if (!s.load(err)) std::_Exit(4);
            s.name = env("SETTINGS_CHILD_NAME") + " " + std::to_string(i);
            s.trusted.push_back(
                {"abcdefghjkmnpqrstuvw", std::string(static_cast<size_t>(i % 40), 'n')});
            if (s.trusted.size() > 20) s.trusted.erase(s.trusted.begin());
            if (!s.save(err)) std::_Exit(5);
        }
        std::_Exit(0);
    }
    std::_Exit(2);
}

int64_t start_child(const std::string& role, const std::string& dir, const std::string& name = "") {
    ovex::hal::ProcessSpec spec;
    spec.argv = {ovex::hal::executable_path(), "--gtest_also_run_disabled_tests",
                 "--gtest_filter=DISABLED_SettingsChild.Run"};
    spec.env_set = {
        {"SETTINGS_CHILD_ROLE", role}, {"SETTINGS_CHILD_DIR", dir}, {"SETTINGS_CHILD_NAME", name}};
    auto h = ovex::hal::process_spawn(spec);
    EXPECT_TRUE(h.ok) << h.error.message;
    return h.ok ? h.value() : -1;
}

using SharingLockProcess = Folder;

TEST_F(SharingLockProcess, AnotherProcessIsRefusedUntilTheHolderIsKilled) {
    std::filesystem::create_directories(dir);
    const int64_t child = start_child("hold", dir);
    ASSERT_GE(child, 0);
    for (int i = 0; i < 200 && !std::filesystem::exists(dir + "/held"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(dir + "/held")) << "the child never took the lock";

    std::string err;
    EXPECT_FALSE(Store(dir).claim(err));
    EXPECT_EQ(err, kShared);

    // Killed outright: the system lets go of the lock with the process.
    EXPECT_EQ(ovex::hal::process_kill(child).kind, 0);
    ovex::hal::process_wait(child, 10000);
    err.clear();
    SharingHolder mine = Store(dir).claim(err);
    ASSERT_TRUE(mine) << err;

    // Within one process too, one holder at a time; copies share it.
    SharingHolder copy = mine;
    EXPECT_FALSE(Store(dir).claim(err));
    EXPECT_EQ(err, kShared);
    mine.reset();
    EXPECT_FALSE(Store(dir).claim(err));
    copy.reset();
    err.clear();
    EXPECT_TRUE(Store(dir).claim(err)) << err;

    EXPECT_FALSE(Store(base + "/missing").claim(err));
    EXPECT_EQ(err, "cannot write " + in(base + "/missing", "sharing.lock"));
}

using SettingsSaveProcess = Folder;

TEST_F(SettingsSaveProcess, EightWritersNeverLeaveAFileThatFailsToLoad) {
    std::string err;
    Store first(dir);
    ASSERT_TRUE(first.load(err)) << err;
    const std::string id = machine_id(first.identity.public_key);
    std::vector<int64_t> children;
    for (int i = 0; i < 8; i++)
        children.push_back(start_child("save", dir, "writer" + std::to_string(i)));
    auto running = [&] {
        for (int64_t c : children) {
            auto st = ovex::hal::process_poll(c);
            if (st.ok && st.value().running) return true;
        }
        return false;
    };
    int reads = 0;
    while (running()) {
        Store s(dir);
        ASSERT_TRUE(s.load(err)) << err;
        ASSERT_EQ(machine_id(s.identity.public_key), id);
        reads++;
    }
    for (int64_t c : children) {
        auto st = ovex::hal::process_wait(c, 60000);
        ASSERT_TRUE(st.ok);
        EXPECT_EQ(st.value().exit_code, 0) << "4: a load failed, 5: a save failed";
    }
    Store last(dir);
    ASSERT_TRUE(last.load(err)) << err;
    EXPECT_EQ(last.name.rfind("writer", 0), 0u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
        << "temporary files left behind";
    EXPECT_GT(reads, 0);
}

}  // namespace
