// A real sshd on 127.0.0.1 for the SSH tests: host keys made by ssh-keygen in
// a folder of its own, a configuration of the test's choosing, DEBUG3 logging
// to a file, and an end by its own pid.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "hal/connection.h"
#include "support/oracle.h"
#include "support/own_process.h"
#include "support/run_process.h"

namespace ssh_test {

inline const char* kSshd = "/usr/sbin/sshd";

// The account the tests log in as: the one they run under.
inline std::string local_user() {
    const passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "root";
}

inline std::size_t count_in(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The host keys, made once per test program.
struct HostKeys {
    std::string dir;
    bool ok = false;
    static const HostKeys& get() {
        static const HostKeys keys;
        return keys;
    }
    ~HostKeys() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::string path(const std::string& name) const { return dir + "/host_" + name; }
    // "SHA256:..." as ssh-keygen prints it.
    std::string fingerprint(const std::string& name) const {
        auto out = velth_test::run_oracle("ssh-keygen -l -E sha256 -f " + velth_test::sh_quote(path(name) + ".pub"));
        if (!out) return {};
        const auto start = out->find(' ') + 1;
        return out->substr(start, out->find(' ', start) - start);
    }

private:
    HostKeys() {
        HostKeys& k = *this;
        k.dir = velth_test::temp_path("velth-sshd-keys");
        std::filesystem::create_directories(k.dir);
        k.ok = true;
        for (const char* spec : {"ed25519:-t ed25519", "ecdsa256:-t ecdsa -b 256", "ecdsa384:-t ecdsa -b 384",
                                 "ecdsa521:-t ecdsa -b 521", "rsa:-t rsa -b 2048"}) {
            const std::string s = spec;
            const std::string name = s.substr(0, s.find(':'));
            const std::string cmd = "ssh-keygen -q -N '' " + s.substr(s.find(':') + 1) + " -f " +
                                    velth_test::sh_quote(k.path(name)) + " >/dev/null 2>&1";
            k.ok = k.ok && std::system(cmd.c_str()) == 0;
        }
    }
};

class Sshd {
public:
    // `extra` holds configuration lines; host_keys names the keys it serves.
    // At DEBUG levels sshd also writes its debug lines into a command's error
    // output; tests that compare error output ask for VERBOSE.
    Sshd(const std::string& extra, const std::vector<std::string>& host_keys = {"ed25519"},
         const std::string& log_level = "DEBUG3") {
        const HostKeys& keys = HostKeys::get();
        if (!keys.ok) return;
        // Run as root, sshd wants its empty privilege-separation folder, which
        // the ssh service makes at boot; a machine without that service (a
        // container, a chroot) has none.
        if (geteuid() == 0) {
            std::error_code ec;
            std::filesystem::create_directory("/run/sshd", ec);
        }
        dir_ = velth_test::temp_path("velth-sshd");
        std::filesystem::create_directories(dir_);
        {
            auto listener = ovex::hal::tcp_listen(0, true);
            if (!listener.ok) return;
            port_ = (*listener)->port();
        }
        std::ofstream config(dir_ + "/sshd_config");
        config << "ListenAddress 127.0.0.1\nLogLevel " << log_level << "\nPidFile none\nUsePAM no\nStrictModes no\n"
               << "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
               << "AuthorizedKeysFile " << dir_ << "/authorized_keys\n";
        for (const auto& k : host_keys) config << "HostKey " << keys.path(k) << "\n";
        config << extra << "\n";
        config.close();
        const std::string cmd = std::string(kSshd) + " -D -e -f " + velth_test::sh_quote(dir_ + "/sshd_config") +
                                " -p " + std::to_string(port_) + " 2>" + velth_test::sh_quote(log_path()) +
                                " </dev/null & echo $! >" + velth_test::sh_quote(dir_ + "/pid");
        if (std::system(("/bin/sh -c " + velth_test::sh_quote(cmd)).c_str()) != 0) return;
        sshd_ = velth_test::OwnProcess::from_pid_file(dir_ + "/pid");
        ready_ = sshd_.pid() > 0 && wait_log("Server listening on 127.0.0.1");
    }
    ~Sshd() {
        sshd_.end();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    bool ready() const { return ready_; }
    std::uint16_t port() const { return port_; }
    std::string log_path() const { return dir_ + "/log"; }
    std::string authorized_keys() const { return dir_ + "/authorized_keys"; }
    std::string log() const { return velth_test::slurp(log_path()); }
    // Waits for a state, not a time: up to 20 s for the text to be logged.
    bool wait_log(const std::string& text) const {
        for (int i = 0; i < 400; ++i) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string dir_;
    std::uint16_t port_ = 0;
    velth_test::OwnProcess sshd_;
    bool ready_ = false;
};

}  // namespace ssh_test
