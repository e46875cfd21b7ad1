#include "net/ssh/ssh_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/vm/vm.h"
#include "net/ssh/ssh_exec.h"
#include "stdlib/remote_file_hooks.h"

namespace ovex::net {

using userland::velth::DirListEntry;
using userland::velth::FileStatus;

namespace {

constexpr std::int32_t kReadTimeoutMs = 60000;
constexpr std::uint64_t kReadMaxBytes = 8589934592ULL;
constexpr std::int32_t kListTimeoutMs = 30000;
constexpr std::uint64_t kListMaxBytes = 67108864;
constexpr std::int32_t kStatTimeoutMs = 30000;
constexpr std::uint64_t kStatMaxBytes = 4096;

bool run_on_machine(const std::string& path, const std::string& before, const std::string& after_word,
                    std::int32_t timeout_ms, std::uint64_t max_bytes, RemoteCommandResult& result,
                    std::string& error) {
    std::string machine, word;
    if (!split_ssh_path(path, machine, word, error)) return false;
    return run_remote_command(machine, before + word + after_word, std::nullopt, timeout_ms, max_bytes, result,
                              error);
}

void trim_line_ends(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

}  // namespace

bool is_ssh_path(const std::string& path) { return path.compare(0, 6, "ssh://") == 0; }

bool ssh_files_allowed(userland::velth::Vm& vm, std::string& error) {
    const userland::velth::Value* v = vm.get_global("ssh_exec");
    if (v && v->tag == userland::velth::ValueTag::Native) return true;
    error = "this program has no network access, so no ssh:// files";
    return false;
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += "'";
    return out;
}

bool split_ssh_path(const std::string& path, std::string& machine, std::string& quoted, std::string& error) {
    const std::string rest = path.substr(6);
    const auto slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) {
        error = "an ssh path is ssh://<machine>/<path>";
        return false;
    }
    machine = rest.substr(0, slash);
    const std::string p = rest.substr(slash);
    if (p == "/~" || p == "/~/") quoted = "\"$HOME\"";
    else if (p.starts_with("/~/")) quoted = "\"$HOME\"/" + shell_quote(p.substr(3));
    else quoted = shell_quote(p);
    return true;
}

bool ssh_read_file(const std::string& path, std::string& data, std::string& error) {
    RemoteCommandResult r;
    if (!run_on_machine(path, "cat -- ", "", kReadTimeoutMs, kReadMaxBytes, r, error)) return false;
    if (r.exit_code != 0) {
        error = r.err.empty() ? "cat exited " + std::to_string(r.exit_code) : r.err;
        trim_line_ends(error);
        return false;
    }
    data = std::move(r.out);
    return true;
}

bool ssh_read_file_streamed(const std::string& path, const std::function<bool(std::string_view, std::string&)>& sink,
                            std::string& error) {
    std::string machine, word;
    if (!split_ssh_path(path, machine, word, error)) return false;
    RemoteCommandResult r;
    const RemoteOutputSink pass = [&](std::span<const std::uint8_t> piece, std::string& why) {
        return sink(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()), why);
    };
    if (!run_remote_command_streamed(machine, "cat -- " + word, kReadTimeoutMs, kReadMaxBytes, pass, r, error))
        return false;
    if (r.exit_code != 0) {
        error = r.err.empty() ? "cat exited " + std::to_string(r.exit_code) : r.err;
        trim_line_ends(error);
        return false;
    }
    return true;
}

std::vector<DirListEntry> parse_find_records(const std::string& out) {
    std::vector<DirListEntry> entries;
    std::size_t start = 0;
    while (start < out.size()) {
        auto end = out.find('\0', start);
        if (end == std::string::npos) end = out.size();
        const std::string record = out.substr(start, end - start);
        start = end + 1;
        // A name may hold tabs and line ends of its own; the size and the
        // type letter never do, so the record is cut from its right end.
        const auto last = record.rfind('\t');
        if (last == std::string::npos || last == 0) continue;
        const auto middle = record.rfind('\t', last - 1);
        if (middle == std::string::npos) continue;
        DirListEntry e;
        e.name = record.substr(0, middle);
        const std::string size = record.substr(middle + 1, last - middle - 1);
        const long long n = std::strtoll(size.c_str(), nullptr, 10);
        e.size = n < 0 ? 0 : std::uint64_t(n);
        e.dir = record.substr(last + 1) == "d";
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirListEntry& a, const DirListEntry& b) { return a.name < b.name; });
    return entries;
}

bool ssh_list_dir(const std::string& path, std::vector<DirListEntry>& entries, std::string& error) {
    RemoteCommandResult r;
    // Each entry ends in a NUL, the one byte no file name can hold.
    if (!run_on_machine(path, "find -L ", " -mindepth 1 -maxdepth 1 -printf '%f\\t%s\\t%y\\0'", kListTimeoutMs,
                        kListMaxBytes, r, error))
        return false;
    if (r.exit_code != 0) {
        error = r.err.empty() ? "find exited " + std::to_string(r.exit_code) : r.err;
        return false;
    }
    entries = parse_find_records(r.out);
    return true;
}

bool parse_stat_line(const std::string& out, FileStatus& status) {
    long long size = 0, seconds = 0;
    unsigned int mode = 0;
    if (std::sscanf(out.c_str(), "%lld %lld %x", &size, &seconds, &mode) != 3) return false;
    // The far machine's answer: a time no milliseconds can hold is refused,
    // not overflowed.
    constexpr long long kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
    if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return false;
    status.size = size < 0 ? 0 : std::uint64_t(size);
    status.modified = std::int64_t(seconds) * 1000;
    status.dir = (mode & 0xF000) == 0x4000;
    status.mode = mode & 0xFFF;
    return true;
}

bool ssh_stat_file(const std::string& path, FileStatus& status, std::string& error) {
    RemoteCommandResult r;
    std::string machine, word;
    if (!split_ssh_path(path, machine, word, error)) return false;
    const std::string command =
        "if [ -e " + word + " ]; then stat -L -c '%s %Y %f' -- " + word + "; else echo none; fi";
    if (!run_remote_command(machine, command, std::nullopt, kStatTimeoutMs, kStatMaxBytes, r, error)) return false;
    if (r.exit_code != 0) {
        error = "stat: " + r.err;
        return false;
    }
    if (r.out.size() > 3 && r.out.starts_with("none")) {
        error.clear();
        return false;
    }
    if (parse_stat_line(r.out, status)) return true;
    error = "stat answered \"" + r.out + "\"";
    return false;
}

void install_ssh_files() {
    userland::velth::RemoteFiles entries;
    entries.allowed = ssh_files_allowed;
    entries.read = ssh_read_file;
    entries.read_streamed = ssh_read_file_streamed;
    entries.list = ssh_list_dir;
    entries.stat = ssh_stat_file;
    userland::velth::install_remote_files(entries);
}

}  // namespace ovex::net
