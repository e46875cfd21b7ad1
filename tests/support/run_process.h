// Runs a command line through /bin/sh for tests of whole programs: exit
// status, standard output and standard error, with optional input.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/oracle.h"

namespace velth_test {

struct ProcessResult {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Single-quotes a word for /bin/sh.
inline std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// `command` is shell text (already quoted as needed); runs in `cwd` when given.
inline ProcessResult run_shell(const std::string& command, const std::string& input = {}, const std::string& cwd = {}) {
    std::string base = temp_path("velth-proc");
    {
        std::ofstream(base + ".in", std::ios::binary) << input;
    }
    std::string script = (cwd.empty() ? "" : "cd " + sh_quote(cwd) + " && ") + command + " <" + sh_quote(base + ".in") +
                         " >" + sh_quote(base + ".out") + " 2>" + sh_quote(base + ".err") + "; echo $? >" +
                         sh_quote(base + ".code");
    ProcessResult r;
    if (std::system(("/bin/sh -c " + sh_quote(script)).c_str()) != 0) return r;
    r.out = slurp(base + ".out");
    r.err = slurp(base + ".err");
    r.status = std::atoi(slurp(base + ".code").c_str());
    for (const char* ext : {".in", ".out", ".err", ".code"}) std::remove((base + ext).c_str());
    return r;
}

}  // namespace velth_test
