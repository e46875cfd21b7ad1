// Runs an outside reference program (python3, openssl, ...) for differential
// tests. Where the program cannot run (a Windows build under Wine, a machine
// without it) the call gives nullopt and the test skips; under the test
// command (tools/test-all sets VELTH_REQUIRE_PEERS=1) it fails instead,
// naming the package to install.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "support/unique_name.h"

namespace velth_test {

inline std::string temp_path(const std::string& stem) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + stem + "-" + unique_suffix();
}

// Runs `cmd` with `input` on its standard input; the output if it exits 0.
inline std::optional<std::string> run_oracle(const std::string& cmd, const std::string& input = {}) {
    std::string in = temp_path("velth-oracle-in");
    {
        std::ofstream f(in, std::ios::binary);
        f << input;
    }
    std::string full = cmd + " < '" + in + "' 2>/dev/null";
    FILE* p = popen(full.c_str(), "r");
    if (!p) {
        std::remove(in.c_str());
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    std::remove(in.c_str());
    if (rc != 0) return std::nullopt;
    return out;
}

// True when `cmd` (e.g. "/usr/bin/python3 -c pass") runs and exits 0.
inline bool have_oracle(const std::string& cmd) { return run_oracle(cmd).has_value(); }

// Empty when `cmd` exits 0; else what it said on stderr (its last line), or
// its exit status when it said nothing: why the machine cannot do it.
inline std::string failure_of(const std::string& cmd) {
    const std::string err = temp_path("velth-oracle-err");
    const int rc = std::system((cmd + " </dev/null >/dev/null 2>'" + err + "'").c_str());
    std::string text;
    {
        std::ifstream f(err, std::ios::binary);
        for (std::string line; std::getline(f, line);)
            if (!line.empty()) text = line;
    }
    std::remove(err.c_str());
    if (rc == 0) return {};
    return text.empty() ? "exit status " + std::to_string(rc) : text;
}

// True under the test command, where a peer that cannot run is a failure.
inline bool peers_required() {
    const char* v = std::getenv("VELTH_REQUIRE_PEERS");
    return v && *v && std::strcmp(v, "0") != 0;
}

inline std::string peer_missing_text(const std::string& package) {
    if (peers_required())
        return "peer missing under the test command: install the package " + package + " (tools/packages.txt): ";
    return "needs " + package + ": ";
}

// The Debian package that brings the peer `cmd` runs: a python3 module it
// imports, else its program.
inline std::string package_for(const std::string& cmd) {
    static const struct { const char* key; const char* package; } modules[] = {
        {"numpy", "python3-numpy"}, {"PIL", "python3-pil"}, {"cairo", "python3-cairo"},
        {"cryptography", "python3-cryptography"}, {"Crypto", "python3-pycryptodome"},
        {"bcrypt", "python3-bcrypt"}, {"jwt", "python3-jwt"}, {"shapely", "python3-shapely"},
        {"fontTools", "python3-fonttools"}, {"dns", "python3-dnspython"}, {"websockets", "python3-websockets"},
        {"aiosmtpd", "python3-aiosmtpd"}, {"zoneinfo", "tzdata"}, {"matplotlib", "python3-matplotlib"}, {"pygments", "python3-pygments"},
        {"cv2", "python3-opencv"}, {"scipy", "python3-scipy"}, {"torch", "python3-torch"}, {"openpyxl", "python3-openpyxl"},
        {"sympy", "python3-sympy"}, {"zbar", "python3-zbar"}, {"sklearn", "python3-sklearn"}, {"skimage", "python3-skimage"}, {"pypdf", "python3-pypdf"}};
    static const struct { const char* key; const char* package; } programs[] = {
        {"convert", "imagemagick"}, {"compare", "imagemagick"}, {"identify", "imagemagick"},
        {"ip", "iproute2"}, {"ss", "iproute2"}, {"nft", "nftables"}, {"unshare", "util-linux"},
        {"zic", "libc-bin"}, {"rsvg-convert", "librsvg2-bin"}, {"cwebp", "webp"}, {"dwebp", "webp"},
        {"xvfb-run", "xvfb"}, {"Xvfb", "xvfb"}, {"lua5.4", "lua5.4"}, {"nvim", "neovim"},
        {"cjpeg", "libjpeg-turbo-progs"}, {"djpeg", "libjpeg-turbo-progs"}, {"pnmtopng", "netpbm"},
        {"libdeflate-gzip", "libdeflate-tools"}, {"espeak-ng", "espeak-ng"}, {"sshd", "openssh-server"},
        {"node", "nodejs"}, {"cc", "gcc"}, {"pngfix", "libpng-tools"}, {"pngtopam", "netpbm"},
        {"gio", "libglib2.0-bin"}, {"zbarimg", "zbar-tools"},
        {"soffice", "libreoffice-calc-nogui and libreoffice-writer-nogui"}, {"pdftotext", "poppler-utils"},
        {"pdfinfo", "poppler-utils"}, {"gs", "ghostscript"}};
    for (const auto& m : modules)
        for (const char* form : {"import ", "from "})
            if (cmd.find(std::string(form) + m.key) != std::string::npos) return m.package;
    size_t start = cmd.find_first_not_of(' ');
    if (start == std::string::npos) return cmd;
    // A font a browser peer must draw with, asked of the system's font list.
    static const struct { const char* family; const char* package; } fonts[] = {
        {"'Liberation Sans'", "fonts-liberation2"}};
    if (cmd.find("fc-list ") != std::string::npos)
        for (const auto& f : fonts)
            if (cmd.find(f.family) != std::string::npos) return f.package;
    // "command -v PROGRAM" asks only whether PROGRAM is there.
    if (cmd.compare(start, 11, "command -v ") == 0) start = cmd.find_first_not_of(' ', start + 11);
    if (start == std::string::npos) return cmd;
    std::string program = cmd.substr(start, cmd.find(' ', start) - start);
    program = program.substr(program.rfind('/') + 1);
    for (const auto& p : programs)
        if (program == p.key) return p.package;
    return program;
}

// The package of the first peer in "A && B && ..." that does not run: the
// one to install.
inline std::string missing_package(const std::string& cmd) {
    for (size_t from = 0;;) {
        const size_t sep = cmd.find(" && ", from);
        const std::string part = cmd.substr(from, sep == std::string::npos ? std::string::npos : sep - from);
        if (!have_oracle(part)) return package_for(part);
        if (sep == std::string::npos) return package_for(cmd);
        from = sep + 4;
    }
}

}  // namespace velth_test

// For a peer that cannot run here: skips the test, or under the test command
// fails it naming the package. Further text may be streamed after it. One
// expression (GoogleTest's own form), so it sits in an unbraced if.
#define VELTH_PEER_MISSING(package)                                                                       \
    return ::testing::internal::AssertHelper(::velth_test::peers_required()                               \
                                                 ? ::testing::TestPartResult::kFatalFailure               \
                                                 : ::testing::TestPartResult::kSkip,                      \
                                             __FILE__, __LINE__, ::velth_test::peer_missing_text(package).c_str()) = \
        ::testing::Message()

// Skips (or under the test command fails) the current test when the oracle
// cannot run here.
#define VELTH_REQUIRE_ORACLE(cmd)                                                                   \
    do {                                                                                            \
        if (!::velth_test::have_oracle(cmd)) VELTH_PEER_MISSING(::velth_test::missing_package(cmd)) << (cmd); \
    } while (0)
