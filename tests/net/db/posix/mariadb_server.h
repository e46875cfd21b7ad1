// A private mariadb server for the tests of one executable: its own data
// folder under a temp folder, a socket and a port on 127.0.0.1, general_log
// on, and a mysql_native_password account. Started once, stopped by its pid.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "hal/connection.h"
#include "support/oracle.h"
#include "support/run_process.h"

namespace velth_test {

class MariaDb {
public:
    static constexpr const char* kUser = "velth";
    static constexpr const char* kPassword = "s3cret pw";

    // Null when the server cannot run here.
    static MariaDb* get() {
        static MariaDb* server = [] {
            auto* s = new MariaDb();
            if (!s->start()) {
                why() = s->dir_.empty() ? std::string("no mariadbd here")
                                        : s->why_ + "\n" + slurp(s->dir_ + "/error.log");
                s->stop();
                delete s;
                return static_cast<MariaDb*>(nullptr);
            }
            std::atexit([] { get()->stop(); });
            return s;
        }();
        return server;
    }

    // Why the server did not start, for the test's message.
    static std::string& why() {
        static std::string text;
        return text;
    }
    int port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    const std::string& general_log() const { return log_; }
    std::string socket() const { return dir_ + "/sock"; }
    // The mariadb client as root over the socket, -N -B, running `sql`. Its
    // character set is named: left alone it follows the caller's locale,
    // and under a bare environment UTF-8 text would be read as latin1.
    ProcessResult client(const std::string& sql) const {
        return run_shell("/usr/bin/mariadb --no-defaults --default-character-set=utf8mb4 -N -B -S " +
                         sh_quote(dir_ + "/sock") + " -uroot -e " + sh_quote(sql));
    }
    // The general log from `mark` on (a byte count from log_size()).
    std::string log_since(size_t mark) const {
        std::string all = slurp(log_);
        return mark < all.size() ? all.substr(mark) : std::string();
    }
    size_t log_size() const { return slurp(log_).size(); }
    std::string connect_call(const std::string& extra = "") const {
        return "db_connect({\"host\": \"127.0.0.1\", \"port\": " + port_text() + ", \"user\": \"" + kUser +
               "\", \"password\": \"" + kPassword + "\", \"db\": \"t\"" + extra + "})";
    }

private:
    bool start() {
        if (!std::filesystem::exists("/usr/sbin/mariadbd") || !std::filesystem::exists("/usr/bin/mariadb-install-db"))
            return false;
        dir_ = temp_path("velth-mariadb");
        // A temp folder of its own: servers of tests running side by side
        // would otherwise share /tmp's scratch tables.
        std::filesystem::create_directories(dir_ + "/tmp");
        log_ = dir_ + "/general.log";
        const std::string user = getuid() == 0 ? " --user=root" : "";
        const ProcessResult installed = run_shell("/usr/bin/mariadb-install-db --no-defaults --datadir=" +
                                                  sh_quote(dir_ + "/data") + user +
                                                  " --auth-root-authentication-method=normal --skip-test-db --tmpdir=" +
                                                  sh_quote(dir_ + "/tmp"));
        if (installed.status != 0) {
            why_ = "mariadb-install-db: " + installed.err;
            return false;
        }
        // A free port, taken from the system and let go at once; another
        // program may take it before the server binds it, so a server that
        // ends at start-up gets another port.
        bool up = false;
        for (int attempt = 0; attempt < 3 && !up; ++attempt) up = launch();
        if (!up) {
            why_ = "mariadbd did not answer";
            return false;
        }
        const ProcessResult made = client(
            std::string("CREATE USER '") + kUser + "'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('" +
            kPassword + "'); GRANT ALL ON *.* TO '" + kUser + "'@'%'; CREATE DATABASE t;");
        why_ = made.err;
        return made.status == 0;
    }
    bool launch() {
        {
            auto l = ovex::hal::tcp_listen(0, true);
            if (!l.ok) return false;
            port_ = l.value()->port();
            l.value()->close();
        }
        pid_ = fork();
        if (pid_ == 0) {
            const std::string datadir = "--datadir=" + dir_ + "/data", sock = "--socket=" + dir_ + "/sock",
                              port = "--port=" + std::to_string(port_), glog = "--general-log-file=" + log_,
                              elog = "--log-error=" + dir_ + "/error.log", pid = "--pid-file=" + dir_ + "/pid",
                              tmp = "--tmpdir=" + dir_ + "/tmp";
            std::vector<const char*> argv = {"/usr/sbin/mariadbd", "--no-defaults", datadir.c_str(), sock.c_str(),
                                             port.c_str(), "--bind-address=127.0.0.1", "--general-log=1",
                                             glog.c_str(), elog.c_str(), pid.c_str(), "--max-allowed-packet=64M",
                                             "--skip-log-bin", "--innodb-buffer-pool-size=64M", tmp.c_str()};
            if (getuid() == 0) argv.push_back("--user=root");
            argv.push_back(nullptr);
            execv(argv[0], const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        if (pid_ < 0) return false;
        for (int i = 0; i < 600; ++i) {
            if (client("SELECT 1").out == "1\n") return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    std::string dir_, log_, why_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace velth_test

#define VELTH_REQUIRE_MARIADB()                                               \
    ::velth_test::MariaDb* db = ::velth_test::MariaDb::get();                 \
    if (!db) VELTH_PEER_MISSING("mariadb-server") << ::velth_test::MariaDb::why();   \
    do {                                                                      \
    } while (0)
