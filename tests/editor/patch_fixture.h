// Manifests for the patch tests, read from unified diffs, and a host whose
// writes can be made to fail.
#pragma once

#include <string>
#include <vector>

#include "editor/patch_engine.h"
#include "forwarding_host.h"
#include "hal/platform_host.h"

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
class FlakyHost final : public velth_test::ForwardingHost {
  public:
    int fail_write = 0, writes = 0;

    Result<void> write_file_atomic(const std::string& path, ovex::hal::ByteSpan b) override {
        if (++writes == fail_write) return Result<void>(ovex::error_kind::io_error, "disk full");
        return real.write_file_atomic(path, b);
    }
};

}  // namespace editor_test
