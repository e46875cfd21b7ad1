// Runs a command line through /bin/sh for tests of whole programs: exit
// status, standard output and standard error, with optional input. On the
// Windows build a plain command line (words, no pipes) runs through cmd.exe.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hal/process.h"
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

// Whether programs here are Windows programs (the Windows build, under Wine
// or not).
inline bool windows_programs() { return ovex::hal::native_path_search().drive_names; }

// The words of a command line quoted as sh_quote and sh would read them:
// single quotes, double quotes and backslashes. False for shell syntax
// beyond words (pipes, lists, variables), which has no plain translation.
inline bool split_shell_words(const std::string& text, std::vector<std::string>& words) {
    words.clear();
    std::string cur;
    bool have = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (have) words.push_back(cur);
            cur.clear();
            have = false;
        } else if (c == '\'') {
            size_t end = text.find('\'', i + 1);
            if (end == std::string::npos) return false;
            cur += text.substr(i + 1, end - i - 1);
            i = end;
            have = true;
        } else if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
                cur += text[i];
            }
            if (i >= text.size()) return false;
            have = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            cur += text[++i];
            have = true;
        } else if (std::string_view("|;&<>$`()").find(c) != std::string_view::npos) {
            return false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have) words.push_back(cur);
    return true;
}

// A Windows path for a path that may be written the POSIX way.
inline std::string windows_path(const std::string& p) {
    std::error_code ec;
    std::filesystem::path a = std::filesystem::absolute(p, ec);
    return ec ? p : a.string();
}

// The same run as run_shell, through cmd.exe: each word quoted for the
// program's argument parser, the program named by a Windows path.
inline ProcessResult run_windows_command(const std::string& command, const std::string& base,
                                         const std::string& cwd) {
    ProcessResult r;
    std::vector<std::string> words;
    if (!split_shell_words(command, words) || words.empty()) {
        r.err = "run_shell: no Windows form for: ";
        r.err += command;
        return r;
    }
    ovex::hal::ProcessSpec spec;
    spec.argv = words;
    // A program named from the working folder ("./app") is found there by
    // cmd.exe, which also adds ".exe"; any other path becomes a Windows one.
    if (words[0].rfind("./", 0) == 0) {
        spec.argv[0] = words[0].substr(2);
    } else if (words[0].find('/') != std::string::npos) {
        spec.argv[0] = windows_path(words[0]);
    }
    std::u16string line16 = ovex::hal::join_command_line(spec);
    std::string line(line16.begin(), line16.end());  // the tests' command lines are ASCII
    // Appended piece by piece: GCC 12 warns falsely on chains of + here.
    std::string cmd = "\"";
    if (!cwd.empty()) cmd.append("cd /d \"").append(windows_path(cwd)).append("\" && ");
    cmd.append(line);
    cmd.append(" <\"").append(windows_path(base + ".in")).append("\"");
    cmd.append(" >\"").append(windows_path(base + ".out")).append("\"");
    cmd.append(" 2>\"").append(windows_path(base + ".err")).append("\"\"");
    // Under a loaded Wine, cmd.exe now and then fails to start a program
    // that is there, exiting 9009 ("not recognized"), and now and then
    // cmd.exe itself is not started (system() gives -1): such a run is
    // tried again, after a pause for the latter.
    constexpr int kAttempts = 4;
    int spawn_errno = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        errno = 0;
        r.status = std::system(cmd.c_str());
        spawn_errno = errno;
        if (r.status != -1 && r.status != 9009) break;
        if (r.status == -1 && attempt < kAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(125 << attempt));
    }
    r.out = slurp(base + ".out");
    r.err = slurp(base + ".err");
    if (r.status == -1) {
        r.err += "run_shell: cmd.exe could not be started: ";
        r.err += std::strerror(spawn_errno);
    }
    for (auto& text : {&r.out, &r.err}) {
        std::string plain;
        for (char c : *text)
            if (c != '\r') plain += c;
        *text = plain;
    }
    return r;
}

// `command` is shell text (already quoted as needed); runs in `cwd` when given.
inline ProcessResult run_shell(const std::string& command, const std::string& input = {}, const std::string& cwd = {}) {
    std::string base = temp_path("velth-proc");
    {
        std::ofstream(base + ".in", std::ios::binary) << input;
    }
    if (windows_programs()) {
        ProcessResult r = run_windows_command(command, base, cwd);
        for (const char* ext : {".in", ".out", ".err"}) std::remove((base + ext).c_str());
        return r;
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
