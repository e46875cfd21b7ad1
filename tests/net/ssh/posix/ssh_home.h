// A home and a system folder of the test's own: HOME and PROGRAMDATA point
// into a scratch folder and SSH_AUTH_SOCK is unset, so neither this machine's
// ssh_config nor the agent of whoever runs the tests has a say. Everything is
// put back when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/oracle.h"
#include "support/run_process.h"

namespace ssh_test {

class ScratchSshEnv {
public:
    explicit ScratchSshEnv(const std::string& prefix = "velth-ssh-home") : root(velth_test::temp_path(prefix)) {
        std::filesystem::create_directories(ssh());
        std::filesystem::create_directories(system());
        set("HOME", home());
        set("PROGRAMDATA", root + "/pd");
        set("SSH_AUTH_SOCK", std::nullopt);
    }
    ~ScratchSshEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
        std::filesystem::remove_all(root);
    }
    ScratchSshEnv(const ScratchSshEnv&) = delete;
    ScratchSshEnv& operator=(const ScratchSshEnv&) = delete;

    std::string home() const { return root + "/home"; }
    std::string ssh() const { return home() + "/.ssh"; }
    std::string system() const { return root + "/pd/ssh"; }

    // No value unsets; the value before the first set is the one put back.
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }
    // path is absolute or under root.
    void write(const std::string& path, const std::string& text) const {
        const std::filesystem::path p(path.starts_with("/") ? path : root + "/" + path);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::trunc) << text;
    }
    // A key pair made by ssh-keygen; false when it could not run.
    bool keygen(const std::string& path, const std::string& args = "-t ed25519", const std::string& pass = "") const {
        const std::string cmd = "ssh-keygen -q -N " + velth_test::sh_quote(pass) + " " + args + " -f " +
                                velth_test::sh_quote(path) + " >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }

    const std::string root;

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace ssh_test
