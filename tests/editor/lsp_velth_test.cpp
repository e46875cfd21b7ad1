// Velth files served by this program's own `lsp` command, on every build
// (under Wine the Windows executable serves them).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "editor/lsp_client.h"
#include "hal/platform_host.h"
#include "support/run_process.h"

using namespace ovex::userland;
namespace fs = std::filesystem;

namespace {

TEST(LspVelthServer, TheToolReportsErrorsOfAnOpenFile) {
    const std::string exe =
        velth_test::windows_programs() ? velth_test::windows_path(VELTH_EXE) : VELTH_EXE;
    ASSERT_TRUE(server_available(exe)) << exe << " is not built";
    set_server_command(lang::Velth, exe);
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The clock value keeps this folder apart from one left by an earlier run.
    const fs::path dir = fs::temp_directory_path() / ("velth-lsp-self-" + std::to_string(stamp));
    fs::create_directories(dir);
    std::ofstream(dir / "bad.vl") << "let ok = 1\nlet = 2\n";
    {
        auto ed = make_code_editor({&ovex::hal::platform_host(), dir.string(), false});
        ASSERT_TRUE(ed->open_file((dir / "bad.vl").string())) << ed->status;
        ed->folder = dir.string();
        bool reported = false;
        // The editor picks up the server's reports in tick, so the loop must keep calling it. 3000
        // rounds with 10 ms pauses wait at least 30 seconds before giving up.
        for (int i = 0; i < 3000 && !reported; ++i) {
            ed->tick();
            reported = !ed->diagnostics.empty();
            if (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(reported) << ed->status << (ed->lsp ? " (client running)" : " (no client)");
        EXPECT_EQ(ed->diagnostics[0].severity, 1);
        EXPECT_EQ(ed->diagnostics[0].source, "velth");
        EXPECT_EQ(ed->diagnostics[0].start_line, 1);
    }
    // Servers stop before the folder is removed, since Windows refuses to delete files a process
    // still holds. The empty command then drops the override for later tests.
    lsp_registry().stop_all();
    set_server_command(lang::Velth, "");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
