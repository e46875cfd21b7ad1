// Manifests for the patch tests, read from unified diffs, and a host whose
// writes can be made to fail.
#pragma once

#include <string>
#include <vector>

#include "editor/patch_engine.h"
#include "hal/host.h"

namespace editor_test {

inline int diff_number(const std::string& s, std::size_t& p) {
    int n = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') n = n * 10 + (s[p++] - '0');
    return n;
}

// One file's unified diff ("--- a", "+++ b", "@@ -a,b +c,d @@" hunks) as a
// staged, accepted change of `name`. A pure insertion ("-a,0") goes after
// line a, so its start is a + 1.
inline ovex::userland::FileChange file_from_diff(const std::string& diff, const std::string& name,
                                                 std::int32_t& ordinal) {
    using namespace ovex::userland;
    FileChange f;
    f.path = name;
    f.staged = true;
    std::size_t p = 0;
    Hunk* h = nullptr;
    int old_no = 0, new_no = 0;
    while (p < diff.size()) {
        std::size_t e = diff.find('\n', p);
        if (e == std::string::npos) e = diff.size();
        const std::string line = diff.substr(p, e - p);
        p = e + 1;
        if (line.starts_with("---") || line.starts_with("+++") || line.starts_with("\\")) continue;
        if (line.starts_with("@@")) {
            std::size_t q = 4;
            const int a = diff_number(line, q);
            int b = 1;
            if (line[q] == ',') b = diff_number(line, ++q);
            q += 2;
            const int c = diff_number(line, q);
            f.hunks.emplace_back();
            h = &f.hunks.back();
            h->start = b == 0 ? a + 1 : a;
            h->header = line;
            h->accepted = true;
            h->ordinal = ordinal++;
            old_no = b == 0 ? a + 1 : a;
            new_no = c;
            continue;
        }
        if (!h || line.empty()) continue;
        HunkLine hl;
        hl.text = line.substr(1);
        if (line[0] == '+') {
            hl.op = line_op::Added;
            hl.new_line = new_no++;
            ++f.added;
        } else if (line[0] == '-') {
            hl.op = line_op::Removed;
            hl.old_line = old_no++;
            ++f.removed;
        } else {
            hl.old_line = old_no++;
            hl.new_line = new_no++;
        }
        h->lines.push_back(std::move(hl));
    }
    return f;
}

template <class T = void>
using Result = ovex::Result<T>;

// The platform host, except that the write numbered `fail_write` (from 1)
// fails without touching the file.
class FlakyHost final : public ovex::hal::Host {
  public:
    int fail_write = 0, writes = 0;
    Host& real = ovex::hal::platform_host();
    using Bytes = Result<std::vector<std::uint8_t>>;

    Result<void> write_file_atomic(const std::string& path, ovex::hal::ByteSpan b) override {
        if (++writes == fail_write) return Result<void>(ovex::error_kind::io_error, "disk full");
        return real.write_file_atomic(path, b);
    }
    Result<ovex::hal::Mapping> map_memory(std::uint64_t s, std::uint8_t k, const std::string& p) override {
        return real.map_memory(s, k, p);
    }
    void unmap_memory(ovex::hal::Mapping& m) override { real.unmap_memory(m); }
    Result<void> flush_mapping(const ovex::hal::Mapping& m) override { return real.flush_mapping(m); }
    Result<void> create_file_exclusive(const std::string& p, ovex::hal::ByteSpan b) override {
        return real.create_file_exclusive(p, b);
    }
    Result<void> create_file_private(const std::string& p, ovex::hal::ByteSpan b) override {
        return real.create_file_private(p, b);
    }
    Result<void> append_file(const std::string& p, ovex::hal::ByteSpan b) override { return real.append_file(p, b); }
    Bytes read_file(const std::string& p) override { return real.read_file(p); }
    Bytes read_file_range(const std::string& p, std::uint64_t o, std::uint64_t c) override {
        return real.read_file_range(p, o, c);
    }
    Result<std::vector<std::string>> list_dir(const std::string& p) override { return real.list_dir(p); }
    Result<void> create_dirs(const std::string& p) override { return real.create_dirs(p); }
    bool exists(const std::string& p) override { return real.exists(p); }
    Result<ovex::hal::FileInfo> stat(const std::string& p) override { return real.stat(p); }
    Result<void> remove(const std::string& p) override { return real.remove(p); }
    Result<void> rename(const std::string& a, const std::string& b) override { return real.rename(a, b); }
    Result<void> set_owner_only(const std::string& p, bool o) override { return real.set_owner_only(p, o); }
    std::uint64_t monotonic_ns() override { return real.monotonic_ns(); }
    std::int64_t wall_clock_ns() override { return real.wall_clock_ns(); }
    void random_bytes(ovex::hal::MutableByteSpan out) override { real.random_bytes(out); }
    const ovex::hal::MachineInfo& machine_info() override { return real.machine_info(); }
    std::uint64_t available_memory() override { return real.available_memory(); }
    Result<std::vector<ovex::hal::Volume>> volumes(const std::string& p) override { return real.volumes(p); }
    Result<std::vector<ovex::hal::NetworkInterface>> network_interfaces() override {
        return real.network_interfaces();
    }
    Result<std::vector<ovex::hal::Neighbour>> neighbours() override { return real.neighbours(); }
    std::string get_env(const char* n) override { return real.get_env(n); }
    Result<ovex::hal::Mapping> map_named_memory(const std::string& n, std::uint64_t s, bool c) override {
        return real.map_named_memory(n, s, c);
    }
};

}  // namespace editor_test
