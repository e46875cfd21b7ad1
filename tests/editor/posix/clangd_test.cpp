// The editor on Debian's clangd, used as a new user would: a folder of C
// files, completion, a jump to a definition and a diagnostic while typing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "editor/lsp_client.h"
#include "hal/platform_host.h"

using namespace ovex::userland;
namespace fs = std::filesystem;

namespace {

struct ClangdFixture : ::testing::Test {
    fs::path dir;
    std::shared_ptr<CodeEditor> ed;

    void SetUp() override {
        ASSERT_TRUE(server_available("clangd")) << "clangd is not installed";
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir = fs::temp_directory_path() / ("velth-clangd-" + std::to_string(stamp));
        fs::create_directories(dir);
        std::ofstream(dir / "util.c") << "int add(int a, int b) { return a + b; }\n";
        std::ofstream(dir / "main.c") << "#include <stdio.h>\n"
                                         "static int twice(int v) { return v * 2; }\n"
                                         "int main(void) {\n"
                                         "    int y = twice(1);\n"
                                         "    pri\n"
                                         "    return y;\n"
                                         "}\n";
        ed = make_code_editor({&ovex::hal::platform_host(), dir.string(), false});
        ASSERT_TRUE(ed->open_file((dir / "main.c").string())) << ed->status;
        ed->folder = dir.string();
    }
    void TearDown() override {
        ed.reset();
        lsp_registry().stop_all();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Frames go by until cond holds or the time is up.
    template <class F>
    bool frames_until(F cond, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            ed->tick();
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(ClangdFixture, CompletesJumpsAndReportsErrors) {
    // The file is read once its first diagnostics come (the «pri» line);
    // an earlier completion would only see a file still being parsed.
    ASSERT_TRUE(frames_until([&] { return !ed->diagnostics.empty(); }, 30000)) << ed->status;
    EXPECT_EQ(ed->diagnostics[0].start_line, 4);
    ed->cursor_line = 4;
    ed->cursor_col = 7;  // after «pri»
    ed->handle_key(keys::ctrl_space, false, false);
    ASSERT_TRUE(frames_until([&] { return ed->completion_open; }, 15000)) << ed->status;
    bool printf_offered = false;
    for (const auto& item : ed->completion_shown)
        printf_offered = printf_offered || item.insert_text.starts_with("printf") ||
                         item.label.find("printf") != std::string::npos;
    EXPECT_TRUE(printf_offered);

    ed->handle_key(keys::escape, false, false);
    ed->cursor_line = 3;
    ed->cursor_col = 14;  // inside «twice»
    ed->handle_key(keys::f12, false, false);
    ASSERT_TRUE(frames_until([&] { return ed->cursor_line == 1; }, 15000)) << ed->status;
    EXPECT_EQ(ed->cursor_col, 11);
    EXPECT_EQ(ed->status, "definition: " + (dir / "main.c").string() + ":2");

    // A statement that cannot compile, typed in; the error comes while
    // typing goes on, with no request of its own.
    ed->cursor_line = 4;
    ed->cursor_col = 4;
    ed->edit_key(keys::end, false, false);
    for (int i = 0; i < 3; ++i) ed->edit_key(keys::backspace, false, false);
    ed->on_text("int x = ;");
    const auto typed = std::chrono::steady_clock::now();
    ASSERT_TRUE(frames_until(
        [&] {
            for (const auto& d : ed->diagnostics)
                if (d.severity == 1 && d.start_line == 4 &&
                    d.message.find("xpected expression") != std::string::npos)
                    return true;
            return false;
        },
        5000))
        << (ed->diagnostics.empty() ? std::string("no diagnostics") : ed->diagnostics[0].message);
    EXPECT_LT(std::chrono::steady_clock::now() - typed, std::chrono::seconds(5));
}

}  // namespace
