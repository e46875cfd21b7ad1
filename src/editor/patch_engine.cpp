/*
 * Applies a set of file edits as one transaction: check, build, then write, with a roll-back if a
 * write fails. In a dry run check_hunks loads each file's old_lines and compares the hunks with
 * them, materialize_files derives new_lines, and the manifest is published to one process-wide
 * slot. A commit runs that dry run itself unless the manifest is already staged, reads the targets
 * again, and only then writes. It writes new_lines as they stand, so a changed accepted or staged
 * mark needs materialize_files again before the commit.
 */
#include "editor/patch_engine.h"

#include <algorithm>
#include <map>

#include "hal/editor_paths.h"
#include "stdlib/system_builtins.h"
#include "hal/platform_host.h"

namespace ovex::userland {

namespace {

struct Staged {
    TransactionManifest manifest;
    bool flag = false;
};

// Allocated once and never freed, so the slot stays usable while other static objects are
// destroyed at exit.
Staged& slot() {
    static Staged* s = new Staged();
    return *s;
}

// What the file must hold at the hunk's start: every line not marked Added. With a context line a,
// a removed b and an added c, this gives a, b and new_side gives a, c.
std::vector<std::string> old_side(const Hunk& h) {
    std::vector<std::string> out;
    for (const HunkLine& l : h.lines)
        if (l.op != line_op::Added) out.push_back(l.text);
    return out;
}

std::vector<std::string> new_side(const Hunk& h) {
    std::vector<std::string> out;
    for (const HunkLine& l : h.lines)
        if (l.op != line_op::Removed) out.push_back(l.text);
    return out;
}

Result<void> fail(TransactionManifest& m, ErrorKind kind, std::string text) {
    m.state = tx_state::Failed;
    m.last_error = text;
    return Result<void>(kind, std::move(text));
}

std::string mismatch_text(const std::string& name, std::size_t line, const std::string& expected,
                          const std::string& actual) {
    return "Dry-run mismatch in " + name + " at line " + std::to_string(line) + ":\n  Expected: \"" +
           expected + "\"\n  Actual:   \"" + actual + "\"";
}

// A relative name whose ".." segments climb above its root would be written
// outside the folder the review shows it under.
bool climbs_out(const std::string& name) {
    if (name.starts_with("/")) return false;
    int depth = 0;
    std::size_t p = 0;
    while (p <= name.size()) {
        // Both kinds of slash end a segment. For a/../../b the depth goes 1, 0, -1 and the name is
        // refused, while a/../b never drops below 0.
        std::size_t e = name.find_first_of("/\\", p);
        if (e == std::string::npos) e = name.size();
        const std::string seg = name.substr(p, e - p);
        if (seg == "..") {
            if (--depth < 0) return true;
        } else if (!seg.empty() && seg != ".") {
            ++depth;
        }
        p = e + 1;
    }
    return false;
}

// Looks at all the names before any file is read, unstaged ones too. commit calls it directly for
// a staged manifest, since that path skips check_hunks.
Result<void> refuse_climbing(TransactionManifest& m) {
    for (const FileChange& f : m.files)
        if (climbs_out(f.name()))
            return fail(m, error_kind::invalid, "Dry-run failed: Path leaves the root: " + f.name());
    return Result<void>();
}

}  // namespace

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // Takes \r\n as one break. A break at the very end leaves an empty last line, so
            // "a\nb\n" gives a, b and an empty string, and write_lines depends on that.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(std::move(cur));
    return out;
}

bool read_lines(hal::PlatformHost& host, const std::string& path, std::vector<std::string>& out) {
    auto r = host.read_file(path);
    if (!r.ok) return false;
    const auto& b = r.value();
    out = split_lines(std::string(b.begin(), b.end()));
    return true;
}

bool write_lines(hal::PlatformHost& host, const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    // An empty last line has already ended the joined text with a break, so only other text gets
    // one added: the lines a, b write "a\nb\n" with or without an empty third line.
    if (!lines.empty() && !lines.back().empty()) text += '\n';
    // Files of this machine keep their access, as the editor's own save does;
    // any other host only offers whole-file writes.
    if (&host == &hal::platform_host()) {
        std::string reason;
        return userland::velth::replace_machine_file(path, text, reason);
    }
    return host.write_file_atomic(path, hal::ByteSpan(text)).kind == error_kind::ok;
}

std::string join_path(const std::string& root, const std::string& name) {
    if (name.empty()) return root;
    if (name.starts_with("/") || root.empty() || root == ".") return name;
    return root.ends_with("/") ? root + name : root + "/" + name;
}

const char* tx_state_name(TxState s) {
    switch (s) {
        case tx_state::Draft: return "DRAFT";
        case tx_state::Staged: return "STAGED";
        case tx_state::Committed: return "COMMITTED";
        case tx_state::Aborted: return "ABORTED";
        case tx_state::Failed: return "FAILED";
        default: return "UNKNOWN";
    }
}

const char* file_kind_tag(FileChangeKind k) {
    switch (k) {
        case file_kind::Modified: return "[M]";
        case file_kind::Added: return "[+]";
        case file_kind::Deleted: return "[-]";
        case file_kind::Revised: return "[R]";
        default: return "[?]";
    }
}

TransactionManifest& staged_manifest() { return slot().manifest; }
bool has_staged_manifest() { return slot().flag; }
void reset_staged_manifest() {
    slot().manifest = TransactionManifest();
    slot().flag = false;
}

// The slot's own manifest may publish itself, in which case there is nothing to assign and only
// the flag is raised.
void TransactionManifest::publish() const {
    if (this != &slot().manifest) slot().manifest = *this;
    slot().flag = true;
}

void TransactionManifest::abort() {
    state = tx_state::Aborted;
    for (FileChange& f : files) f.new_lines = f.old_lines;
    // Has to be last: when this is the slot's own manifest, the reset overwrites the object being
    // worked on.
    reset_staged_manifest();
}

std::int32_t TransactionManifest::hunk_count() const {
    std::int32_t n = 0;
    for (const FileChange& f : files) n += static_cast<std::int32_t>(f.hunks.size());
    return n;
}

std::int32_t TransactionManifest::accepted_hunk_count() const {
    std::int32_t n = 0;
    for (const FileChange& f : files)
        for (const Hunk& h : f.hunks) n += h.accepted ? 1 : 0;
    return n;
}

std::uint64_t TransactionManifest::total_added() const {
    std::uint64_t n = 0;
    for (const FileChange& f : files) n += f.added;
    return n;
}

std::uint64_t TransactionManifest::total_removed() const {
    std::uint64_t n = 0;
    for (const FileChange& f : files) n += f.removed;
    return n;
}

// Numbers hunks across all files from 0, and hunk_at undoes it. With files of 2 and 3 hunks, hunk
// 2 of file 1 is 2 + 2 = 4, and hunk_at(4) subtracts 2 and returns {1, 2}. Indexes out of range
// give -1.
std::int32_t TransactionManifest::hunk_ordinal(std::int32_t file, std::int32_t hunk) const {
    if (file < 0 || file >= static_cast<std::int32_t>(files.size())) return -1;
    if (hunk < 0 || hunk >= static_cast<std::int32_t>(files[file].hunks.size())) return -1;
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < file; ++i) n += static_cast<std::int32_t>(files[i].hunks.size());
    return n + hunk;
}

std::pair<std::int32_t, std::int32_t> TransactionManifest::hunk_at(std::int32_t ordinal) const {
    if (ordinal < 0) return {-1, -1};
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto n = static_cast<std::int32_t>(files[i].hunks.size());
        if (ordinal < n) return {static_cast<std::int32_t>(i), ordinal};
        ordinal -= n;
    }
    return {-1, -1};
}

Result<void> check_hunks(const LineReader& reader, TransactionManifest& m, const std::string& root) {
    if (auto r = refuse_climbing(m); r.kind != error_kind::ok) return r;
    for (FileChange& f : m.files) {
        const std::string& name = f.name();
        const std::string full = join_path(root, name);
        if (f.kind == file_kind::Added) {
            // An added file has no old text to compare; the cleared lines also make it come out
            // empty if it is left unstaged.
            f.old_lines.clear();
            continue;
        }
        std::string bytes;
        if (!reader(full, bytes))
            return fail(m, error_kind::not_found,
                        "Dry-run failed: Target file not found on substrate: " + name);
        f.old_lines = split_lines(bytes);
        for (std::size_t k = 0; k < f.hunks.size(); ++k) {
            const Hunk& h = f.hunks[k];
            const std::vector<std::string> old = old_side(h);
            // Starts are 1-based and refer to the old file, so each hunk is checked without regard
            // to the ones before it. In a file of 10 lines, a start of 9 with two old lines gives
            // 8 + 2 = 10 and fits; a start of 10 is out of bounds. A start of 0 shows up as -1.
            const std::int64_t p = static_cast<std::int64_t>(h.start) - 1;
            if (p < 0 || p + static_cast<std::int64_t>(old.size()) >
                             static_cast<std::int64_t>(f.old_lines.size()))
                return fail(m, error_kind::invalid,
                            "Dry-run failed: Hunk #" + std::to_string(k + 1) + " out of bounds in " +
                                name + " (expected line " + std::to_string(h.start) + ")");
            for (std::size_t j = 0; j < old.size(); ++j) {
                const std::string& actual = f.old_lines[static_cast<std::size_t>(p) + j];
                if (old[j] != actual)
                    return fail(m, error_kind::invalid,
                                mismatch_text(name, static_cast<std::size_t>(p) + j + 1, old[j], actual));
            }
        }
    }
    return Result<void>();
}

// Rebuilds new_lines from old_lines each time, so it can run again after the accepted or staged
// marks change. old_lines must have been filled by check_hunks.
Result<void> materialize_files(TransactionManifest& m) {
    for (FileChange& f : m.files) {
        if (!f.staged) {
            f.new_lines = f.old_lines;
            continue;
        }
        if (f.kind == file_kind::Deleted) {
            f.new_lines.clear();
            continue;
        }
        if (f.kind == file_kind::Added) {
            f.new_lines.clear();
            for (const Hunk& h : f.hunks)
                if (h.accepted)
                    for (std::string& l : new_side(h)) f.new_lines.push_back(std::move(l));
            continue;
        }
        f.new_lines = f.old_lines;
        std::int64_t offset = 0;
        for (const Hunk& h : f.hunks) {
            if (!h.accepted) continue;
            const std::vector<std::string> old = old_side(h);
            std::vector<std::string> fresh = new_side(h);
            const std::int64_t p = std::max<std::int64_t>(0, offset + h.start - 1);
            const auto count = static_cast<std::int64_t>(f.new_lines.size());
            if (p > count) continue;
            const std::int64_t e = std::min<std::int64_t>(p + static_cast<std::int64_t>(old.size()), count);
            f.new_lines.erase(f.new_lines.begin() + p, f.new_lines.begin() + e);
            f.new_lines.insert(f.new_lines.begin() + p, fresh.begin(), fresh.end());
            offset += static_cast<std::int64_t>(fresh.size()) - static_cast<std::int64_t>(old.size());
        }
    }
    return Result<void>();
}

Result<void> PatchEngine::dry_run(hal::PlatformHost& host, TransactionManifest& m, const std::string& root) {
    const LineReader reader = [&host](const std::string& p, std::string& bytes) {
        auto r = host.read_file(p);
        if (!r.ok) return false;
        bytes.assign(r.value().begin(), r.value().end());
        return true;
    };
    if (auto r = check_hunks(reader, m, root); r.kind != error_kind::ok) return r;
    materialize_files(m);
    // State and root are set before publishing so that the slot has them too; commit falls back on
    // that root when given none.
    m.state = tx_state::Staged;
    m.root = root;
    m.publish();
    return Result<void>();
}

Result<void> PatchEngine::commit(hal::PlatformHost& host, TransactionManifest& m, const std::string& root_arg) {
    const std::string folder = !root_arg.empty() ? root_arg : !m.root.empty() ? m.root : ".";
    // Any other state, Failed and Committed included, goes through a full dry run; a staged
    // manifest gets its names checked here and its text compared below.
    if (m.state != tx_state::Staged) {
        if (auto r = dry_run(host, m, folder); r.kind != error_kind::ok) return r;
    } else if (auto r = refuse_climbing(m); r.kind != error_kind::ok) {
        return r;
    }

    // Read every file first: a staged file that changed since its dry run
    // would otherwise be overwritten with lines built from its old text.
    std::map<std::string, std::vector<std::string>> backups;
    // Taken before the first write, because roll_back has to tell a file the commit created from
    // one that was there already.
    std::map<std::string, bool> existed;
    for (const FileChange& f : m.files) {
        if (!f.staged) continue;
        const std::string full = join_path(folder, f.name());
        existed[full] = host.exists(full);
        if (f.kind == file_kind::Added) continue;
        std::vector<std::string> now;
        if (!read_lines(host, full, now)) {
            return fail(m, error_kind::not_found,
                        "Dry-run failed: Target file not found on substrate: " + f.name());
        }
        if (now != f.old_lines) {
            std::size_t j = 0;
            while (j < now.size() && j < f.old_lines.size() && now[j] == f.old_lines[j]) ++j;
            return fail(m, error_kind::invalid,
                        mismatch_text(f.name(), j + 1, j < f.old_lines.size() ? f.old_lines[j] : "",
                                      j < now.size() ? now[j] : ""));
        }
        backups[full] = std::move(now);
    }

    std::vector<std::string> written;
    // Puts back every file written so far; files the commit created go away.
    const auto roll_back = [&] {
        for (const std::string& p : written) {
            auto b = backups.find(p);
            if (b != backups.end())
                write_lines(host, p, b->second);
            else if (!existed[p])
                host.remove(p);
        }
    };
    for (const FileChange& f : m.files) {
        if (!f.staged) continue;
        const std::string full = join_path(folder, f.name());
        bool ok;
        if (f.kind == file_kind::Deleted)
            ok = host.write_file_atomic(full, hal::ByteSpan()).kind == error_kind::ok;
        else
            ok = write_lines(host, full, f.new_lines);
        if (!ok) {
            roll_back();
            return fail(m, error_kind::io_error,
                        (f.kind == file_kind::Deleted ? "Atomic commit failed deleting: "
                                                      : "Atomic commit failed writing: ") +
                            full);
        }
        // Noted only after the write succeeded, so roll_back does not touch the file that failed.
        written.push_back(full);
    }
    m.state = tx_state::Committed;
    m.publish();
    return Result<void>();
}

}  // namespace ovex::userland
