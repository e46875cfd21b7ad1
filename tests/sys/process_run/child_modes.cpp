// The test program is also the child that process_run starts: with
// VELTH_PR_CHILD set it does what the variable says before any test runs,
// and ends. "echo" is left to ProcessRunChild.EchoArgs, which sees argv.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void put(const std::string& s, std::FILE* f) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

struct ChildMode {
    ChildMode() {
        const char* mode = std::getenv("VELTH_PR_CHILD");
        if (!mode || std::string(mode) == "echo") return;
        const std::string m = mode;
        const std::size_t colon = m.find(':');
        const std::string verb = m.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : m.substr(colon + 1);
        int code = 0;
        if (verb == "exit") {
            code = std::atoi(arg.c_str());
        } else if (verb == "crlf") {
            put("one\r\n", stdout);
            put("two\r\n", stderr);
            code = 4;
        } else if (verb == "repeat") {
            put(std::string(std::strtoul(arg.c_str(), nullptr, 10), 'x'), stdout);
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
            put("woke", stdout);
        } else if (verb == "env") {
            // Each name after the colon, comma-separated: "NAME=value" or "NAME!".
            std::size_t pos = 0;
            while (pos <= arg.size()) {
                std::size_t comma = arg.find(',', pos);
                if (comma == std::string::npos) comma = arg.size();
                const std::string name = arg.substr(pos, comma - pos);
                const char* v = std::getenv(name.c_str());
                put(v ? name + "=" + v + "\n" : name + "!\n", stdout);
                pos = comma + 1;
            }
        }
        std::_Exit(code);
    }
};

const ChildMode child_mode;

}  // namespace
