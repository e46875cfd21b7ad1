// Secrets written to a full disk: the write fails with the system's reason,
// naming the secrets file (never the staged copy, a name the user never
// gave), and the secrets there stay as they were.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "apphost/store.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

// Fills a 1 MB tmpfs of its own, so the disk-full error comes from the real system and the
// machine's other disks keep their room.
TEST(SecretsFullDisk, TheReasonNamesTheSecretsAndTheyStay) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    velth_test::TempDir base("velth-secrets-full");
    const fs::path volume = base.path / "small";
    fs::create_directories(volume);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    {
        auto store = ovex::apps::make_dir_store(ovex::hal::platform_host(), (volume / "store").string());
        // This first write has to succeed while there is still room: it makes the secrets that the
        // failed write must leave alone.
        ASSERT_EQ(store->write_values("shop", {{"A", "1"}}, true).kind, 0);
        const fs::path secrets = volume / "store" / "apps" / "shop" / "secrets.sealed";
        std::ifstream in(secrets, std::ios::binary);
        const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        {
            // Writes until the stream fails, at most 256 blocks of 4096 bytes in 1 MB. The inner
            // scope closes the file before the store writes again.
            std::ofstream filler(volume / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size())) {
            }
        }
        // The 300000-byte value needs over 70 such blocks, so a little space left over can't let
        // the write through.
        const ovex::Error e = store->write_values("shop", {{"A", "1"}, {"B", std::string(300000, 'b')}}, true);
        EXPECT_EQ(e.message, secrets.string() + ": No space left on device");
        std::ifstream again(secrets, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);
        // A failed write must also take its staged copy away, so no name with ".tmp" may remain
        // beside the secrets.
        for (const auto& entry : fs::directory_iterator(secrets.parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
    ::umount2(volume.c_str(), MNT_DETACH);
}
