// `velth serve app.vl --port 0` in a folder of its own, for as long as this
// lives, and the python3 clients the widget pane tests drive it with.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "support/oracle.h"
#include "support/own_process.h"
#include "support/run_process.h"

namespace widget_pane {

struct Served {
    std::string dir, announced, port;
    velth_test::OwnProcess server;
    // `env`: assignments for the server's environment, as a shell writes them.
    Served(const std::string& name, const std::string& program, const std::string& words = "",
           const std::string& env = "") {
        dir = velth_test::temp_path(name);
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/app.vl") << program;
        velth_test::run_shell("cd " + velth_test::sh_quote(dir) + " && (" + env + " " + velth_test::sh_quote(VELTH_EXE) +
                              " serve app.vl --port 0 " + words + " > out.txt 2> err.txt & echo $! > pid)");
        server = velth_test::OwnProcess::from_pid_file(dir + "/pid");
        for (int i = 0; i < 200 && port.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            announced = velth_test::slurp(dir + "/out.txt");
            std::smatch m;
            if (std::regex_search(announced, m, std::regex("127\\.0\\.0\\.1:([0-9]+)/"))) port = m[1].str();
        }
    }
    ~Served() {
        server.end();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Runs tests/ui/web/<script> with the port and `mode`; its output.
    std::string client(const std::string& script, const std::string& mode = "") {
        const auto r = velth_test::run_shell(
            "timeout 180 python3 " + velth_test::sh_quote(std::string(VELTH_SOURCE_DIR) + "/tests/ui/web/" + script) +
            " " + port + " " + mode);
        EXPECT_EQ(r.status, 0) << r.err << velth_test::slurp(dir + "/err.txt");
        return r.out;
    }
};

}  // namespace widget_pane
