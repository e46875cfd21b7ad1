// Two `velth app set` (and `velth app secret`) of one app at the same moment:
// each reads, changes and writes the whole map, so without taking turns one
// change was lost while both said it was made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "apphost/store.h"
#include "support/run_process.h"

namespace fs = std::filesystem;
using velth_test::run_shell;
using velth_test::sh_quote;

TEST(AppSetRace, PairsAtOnceKeepEveryChangeTheyReportedDone) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "starts the pairs from a POSIX shell";
    const fs::path root = velth_test::temp_path("velth-app-set-race");
    fs::create_directories(root);
    const std::string exe = sh_quote(VELTH_EXE);
    // Ten pairs, each pair started together; every command's answer is kept.
    std::string script;
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        script += exe + " app set web a" + n + "=1 --dir d >a" + n + ".out 2>&1 & " + exe + " app set web b" + n +
                  "=2 --dir d >b" + n + ".out 2>&1 & wait\n";
    }
    // Secrets take the same turns.
    script += "echo one | " + exe + " app secret web S1 --dir d >s1.out 2>&1 & echo two | " + exe +
              " app secret web S2 --dir d >s2.out 2>&1 & wait\n";
    auto r = run_shell("/bin/sh -c " + sh_quote(script), {}, root.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string settings = velth_test::slurp((root / "d/.velth/apps/web/settings.json").string());
    for (int i = 0; i < 10; ++i) {
        for (const char* side : {"a", "b"}) {
            const std::string key = side + std::to_string(i);
            const std::string out = velth_test::slurp((root / (key + ".out")).string());
            // Done, and then there; a refusal would have to say why.
            ASSERT_NE(out.find("settings changed"), std::string::npos) << key << ": " << out;
            EXPECT_NE(settings.find("\"" + key + "\""), std::string::npos) << key << " lost: " << settings;
        }
    }
    for (const char* s : {"s1", "s2"}) {
        const std::string out = velth_test::slurp((root / (std::string(s) + ".out")).string());
        ASSERT_NE(out.find("secrets changed"), std::string::npos) << s << ": " << out;
    }
    ovex::apps::DirStore store(ovex::hal::platform_host(), (root / "d/.velth").string());
    auto secrets = store.open_values("web", true);
    ASSERT_TRUE(secrets.ok) << secrets.error.message;
    EXPECT_EQ(secrets->size(), 2u);
    EXPECT_EQ((*secrets)["S1"], "one");
    EXPECT_EQ((*secrets)["S2"], "two");
    fs::remove_all(root);
}
