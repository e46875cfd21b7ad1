// `velth app run DIR` in this process: the deploy's report, then every line
// the app logs in this run, and none of the folder's earlier runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "cli/app_run.h"

namespace fs = std::filesystem;

namespace {

class AppRunHere : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root = fs::temp_directory_path() / ("velth-app-run-" + std::to_string(rd()));
        fs::create_directories(root / "app");
        // A worker that says three things as it starts, numbered by its
        // start, then works until stopped.
        std::ofstream(root / "app" / "app.vl") << "let app = {\"name\": \"tally\", \"kind\": \"worker\"}\n";
        std::ofstream(root / "app" / "main.vl") << "let n = kv_incr(\"starts\")\n"
                                                   "print(\"start \" + str(n) + \" one\")\n"
                                                   "print(\"start \" + str(n) + \" two\")\n"
                                                   "print(\"start \" + str(n) + \" three\")\n"
                                                   "while !is_stopping() {\n"
                                                   "  sleep(50)\n"
                                                   "}\n";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // One `velth app run`, followed until `until` shows in its output (or a
    // generous time passes: the machine may be busy); what it printed.
    std::string run_until(const std::string& until) {
        const fs::path out_path = root / "out.txt";
        std::FILE* out = std::fopen(out_path.string().c_str(), "wb");
        std::FILE* err = std::tmpfile();
        EXPECT_TRUE(out && err);
        if (!out || !err) return {};
        std::atomic<bool> stop{false};
        velth_cli::AppRunOptions options = velth_cli::default_app_run_options();
        options.stop = &stop;
        velth_cli::AppArgs a;
        a.words = {"run", (root / "app").generic_string()};
        int status = -1;
        std::thread runner([&] { status = velth_cli::run_app_here(ovex::hal::platform_host(), a, options, out, err); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (slurp(out_path).find(until) == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        runner.join();
        std::fclose(out);
        std::fclose(err);
        EXPECT_EQ(status, 0);
        return slurp(out_path);
    }
    fs::path root;
};

}  // namespace

TEST_F(AppRunHere, ShowsEveryLineOfThisRunAndNoneOfAnEarlierOne) {
    const std::string first = run_until("start 1 three");
    EXPECT_EQ(first.rfind("tally: version ", 0), 0u) << first;  // the deploy's report comes first
    for (const char* line : {"start 1 one", "start 1 two", "start 1 three"})
        EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << first;

    const std::string second = run_until("start 2 three");
    for (const char* line : {"start 2 one", "start 2 two", "start 2 three"})
        EXPECT_NE(second.find(line), std::string::npos) << line << "\n" << second;
    EXPECT_EQ(second.find("start 1"), std::string::npos) << second;
}
