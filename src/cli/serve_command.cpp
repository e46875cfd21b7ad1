// velth serve and a packed program's --web start: the serve options from
// the environment and then the words, and the loaders of both.
#include <cstdio>
#include <cstdlib>

#include "cli/tool.h"
#include "hal/platform_host.h"
#include "sys/status_board.h"
#include "ui/web/serve.h"

namespace velth_cli {

namespace velth = ovex::userland::velth;

namespace {

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Digits with an optional k, m or g (powers of 1024).
bool read_size(const std::string& text, std::uint64_t& out) {
    std::string digits = text;
    std::uint64_t unit = 1;
    if (!digits.empty()) {
        const char last = static_cast<char>(digits.back() | 0x20);
        if (last == 'k') unit = 1024;
        else if (last == 'm') unit = 1048576;
        else if (last == 'g') unit = 1073741824;
        if (unit != 1) digits.pop_back();
    }
    if (!all_digits(digits) || digits.size() > 12) return false;
    out = std::strtoull(digits.c_str(), nullptr, 10) * unit;
    return true;
}

bool read_port(const std::string& text, std::int64_t& out) {
    if (!all_digits(text) || text.size() > 5) return false;
    out = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

const char* const kServeUsage[] = {
    "usage: velth serve <file.vl> [options]   (options before or after the file)",
    "  --port N, or N          the port; 0 lets the system choose (default 8080)",
    "  --host A                listen on the IPv4 address A (default 127.0.0.1)",
    "  --local, --localhost    listen on 127.0.0.1",
    "  --all, --all-ips        listen on every address: whoever reaches it runs the program",
    "  --max-body N[k|m|g]     the largest request body (default 1m)",
    "  --hide-errors           answer failures without their text",
    "environment: VELTH_HOST, VELTH_PORT, VELTH_MAX_BODY, and VELTH_REQUEST_MS, the milliseconds",
    "  a browser has for a request's head, and the longest its body may pause (default 10000)",
};

// Asked for, the usage is the answer (stdout, 0), as for the other subcommands.
int serve_usage() {
    for (const char* line : kServeUsage) std::fprintf(stdout, "%s\n", line);
    return 0;
}

// At least 1 ms, at most about eleven days.
bool read_ms(const std::string& text, std::int64_t& out) {
    if (!all_digits(text) || text.size() > 9) return false;
    out = std::strtoll(text.c_str(), nullptr, 10);
    return out > 0;
}

int unknown(const std::string& word) {
    tool_print(stderr, "velth: unknown serve option %s\n", word.c_str());
    return 64;
}

// A word that names the program rather than an option or a port.
bool is_program_word(const std::string& w) {
    return !w.empty() && w[0] != '-' && !(w[0] >= '0' && w[0] <= '9');
}

}  // namespace

int read_serve_options(const Words& words, velth::ServeOptions& options) {
    if (const std::string host = ovex::hal::platform_host().get_env("VELTH_HOST"); !host.empty()) options.host = host;
    if (std::int64_t port = 0; read_port(ovex::hal::platform_host().get_env("VELTH_PORT"), port)) options.port = port;
    if (std::uint64_t size = 0; read_size(ovex::hal::platform_host().get_env("VELTH_MAX_BODY"), size)) options.max_body = size;
    if (std::int64_t ms = 0; read_ms(ovex::hal::platform_host().get_env("VELTH_REQUEST_MS"), ms)) options.request_ms = ms;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        const bool has_value = i + 1 < words.size();
        if (w == "--host") {
            if (!has_value || words[i + 1].empty()) return unknown(w);
            options.host = words[++i];
        } else if (w == "--all" || w == "--all-ips") {
            options.host = "0.0.0.0";
        } else if (w == "--local" || w == "--localhost") {
            options.host = "127.0.0.1";
        } else if (w == "--port") {
            if (!has_value || !read_port(words[i + 1], options.port)) return unknown(w);
            ++i;
        } else if (w == "--max-body") {
            if (!has_value || !read_size(words[i + 1], options.max_body)) return unknown(w);
            ++i;
        } else if (w == "--hide-errors") {
            options.show_errors = false;
        } else if (!w.empty() && w[0] >= '0' && w[0] <= '9') {
            if (!read_port(w, options.port)) return unknown(w);
        } else {
            return unknown(w);
        }
    }
    return 0;
}

int serve_command(const ToolOptions& tool, const Words& rest) {
    // The program is the first word that is no option, no option's value
    // and no port; options may stand on either side of it.
    std::string path;
    Words option_words;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& w = rest[i];
        if (w == "--help" || w == "-h") return serve_usage();
        if (path.empty() && is_program_word(w)) {
            path = w;
            continue;
        }
        option_words.push_back(w);
        if ((w == "--host" || w == "--port" || w == "--max-body") && i + 1 < rest.size())
            option_words.push_back(rest[++i]);
    }
    if (path.empty()) {
        std::fprintf(stderr, "velth: serve wants a program\n");
        return 64;
    }
    velth::ServeOptions options;
    if (int bad = read_serve_options(option_words, options)) return bad;
    // A program that cannot be read fails here, before anything listens; one
    // that does not compile is served, its errors shown, so an edit mends it.
    {
        std::string source, stamp, err;
        if (!read_fingerprinted(path, source, stamp, err)) {
            tool_print(stderr, "velth: %s\n", err.c_str());
            return 64;
        }
    }
    ovex::hal::StatusBoard::set_identity("velth serve", path, "");
    auto load = [path](std::string& source, std::string& stamp, std::string& err) {
        return read_fingerprinted(path, source, stamp, err);
    };
    auto setup = [tool](velth::Vm& vm) { setup_tool_vm(vm, tool, {}); };
    return velth::serve_ui(path, load, setup, options);
}

}  // namespace velth_cli
