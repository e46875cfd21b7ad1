// This test program doubles as the child that the spawning tests start:
// when OVEX_TEST_CHILD is set it does what the variable says before the
// tests start, and ends. "echo" is left to the ProcessChild test, which
// sees the arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "hal/file_lock.h"
#include "hal/platform_host.h"

namespace {

void put(const std::string& s, std::FILE* f) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

struct ChildMode {
    ChildMode() {
        const char* mode = std::getenv("OVEX_TEST_CHILD");
        if (!mode || std::string(mode) == "echo") return;
        const std::string m = mode;
        const std::size_t colon = m.find(':');
        const std::string verb = m.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : m.substr(colon + 1);
        int code = 0;
        if (verb == "exit") {
            code = std::atoi(arg.c_str());
        } else if (verb == "print") {
            put(arg, stdout);
        } else if (verb == "utf8") {
            put("caf\xC3\xA9", stdout);
        } else if (verb == "both") {
            put("out1 ", stdout);
            put("err1 ", stderr);
            put("out2", stdout);
        } else if (verb == "crlf") {
            put("one\r\ntwo\r\n", stdout);
        } else if (verb == "repeat") {
            put(std::string(std::strtoul(arg.c_str(), nullptr, 10), 'x'), stdout);
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
            put("woke", stdout);
        } else if (verb == "env") {
            const char* v = std::getenv(arg.c_str());
            put(v ? std::string("=") + v : std::string("<unset>"), stdout);
        } else if (verb == "hostenv") {
            put(std::to_string(ovex::hal::platform_host().get_env(arg.c_str()).size()), stdout);
        } else if (verb == "cwd") {
            put(std::filesystem::current_path().string(), stdout);
        } else if (verb == "lock") {
            // Holds the lock of the file named until killed; a file beside
            // it says when it is held.
            auto held = ovex::hal::lock_file_beside(arg, 0);
            if (!held.ok) std::_Exit(3);
            { std::FILE* f = std::fopen((arg + ".held").c_str(), "wb"); if (f) std::fclose(f); }
            std::this_thread::sleep_for(std::chrono::seconds(120));
        } else if (verb == "stdin") {
            // The child's input is the null device: it reads end-of-file at once.
            put(std::fgetc(stdin) == EOF ? "eof" : "data", stdout);
        }
        std::_Exit(code);
    }
};

ChildMode child_mode;

}  // namespace
