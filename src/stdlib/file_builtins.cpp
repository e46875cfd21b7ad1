// File builtins. Every file goes through the Vm's storage (Files), never
// straight to the disk; only cwd and chdir touch the process itself.
//
// Paths that begin with "ssh://" name files on another machine. The
// builtins that change files refuse them; the ones that read them go to the
// SSH client, when the program was given the network builtins.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/native_fs.h"
#include "core/vm/vm.h"
#include "hal/path_rules.h"
#include "hal/platform_host.h"
#include "hal/startup_code.h"
#include "hal/stop_cleanup.h"
#include "hal/thread.h"
#include "hal/utf8.h"
#include "hal/working_folder.h"
#include "stdlib/remote_file_hooks.h"
#include "stdlib/stdlib_builtins.h"
#include "stdlib/system_builtins.h"
#include "text/regex/unicode.h"
#include "core/decimal/decimal.h"

namespace ovex::userland::velth {

namespace {

// copy_file from another machine: streamed to a file staged beside `to`.
bool copy_remote_file(Files& files, const RemoteFiles& remote, const std::string& from, const std::string& to,
                      bool& source_failed, std::string& reason);

constexpr const char* kRemoteWrite = "files on another machine are read here, not written";
constexpr const char* kNoNetwork = "this program has no network access, so no ssh:// files";
constexpr int64_t kGlobBudget = 100000;
constexpr uint64_t kToTheEnd = 4611686018427387904ULL;  // 2^62

bool is_ssh_path(const std::string& path) { return path.compare(0, 6, "ssh://") == 0; }

Value fail_file(std::string& err, const char* name, const std::string& path, const std::string& reason) {
    err = file_error_text(name, path, reason);
    return make_nil();
}

// The remote entries when this Vm may use them; otherwise null and the
// reason why.
const RemoteFiles* remote_for(Vm& vm, std::string& reason) {
    const RemoteFiles* remote = remote_files();
    if (!remote || !remote->allowed) {
        reason = kNoNetwork;
        return nullptr;
    }
    return remote->allowed(vm, reason) ? remote : nullptr;
}

bool read_remote(Vm& vm, const std::string& path, std::string& data, std::string& reason) {
    const RemoteFiles* remote = remote_for(vm, reason);
    return remote && remote->read(path, data, reason);
}

// ---- reading ----

Value bi_read_file(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "read_file")) return make_nil();
    const std::string& path = args[0].as_string();
    std::string text, reason;
    if (is_ssh_path(path)) {
        if (!read_remote(vm, path, text, reason)) return fail_file(err, "read_file", path, reason);
        return make_string(std::move(text));
    }
    Files* files = vm.need_files("read_file", err);
    if (!files) return make_nil();
    if (!files->read(path, text, reason)) return fail_file(err, "read_file", path, reason);
    return make_string(std::move(text));
}

int64_t whole_of(const Value& v) { return v.tag == ValueTag::Decimal ? decimal_to_int(v) : v.to_int(); }

Value bytes_value(const std::string& s) { return make_bytes(std::vector<uint8_t>(s.begin(), s.end())); }

Value bi_read_bytes(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "read_bytes")) return make_nil();
    const std::string& path = args[0].as_string();
    std::string data, reason;
    if (args.size() == 1) {
        if (is_ssh_path(path)) {
            if (!read_remote(vm, path, data, reason)) return fail_file(err, "read_bytes", path, reason);
            return bytes_value(data);
        }
        Files* files = vm.need_files("read_bytes", err);
        if (!files) return make_nil();
        std::vector<uint8_t> bytes;
        if (!files->read_bytes(path, bytes, reason)) return fail_file(err, "read_bytes", path, reason);
        return make_bytes(std::move(bytes));
    }
    for (size_t i = 1; i < args.size(); ++i)
        if (!want_number_arg(args[i], err, "read_bytes")) return make_nil();
    // A NaN or out-of-range real reads as the most negative int.
    const int64_t offset = whole_of(args[1]);
    const int64_t length = args.size() > 2 ? whole_of(args[2]) : static_cast<int64_t>(kToTheEnd);
    if (offset < 0 || length < 0) {
        err = "read_bytes(): the offset and length are 0 or more";
        return make_nil();
    }
    // The ranged form hands the path to the storage as it stands.
    Files* files = vm.need_files("read_bytes", err);
    if (!files) return make_nil();
    if (!files->read_range(path, static_cast<uint64_t>(offset), static_cast<uint64_t>(length), data, reason))
        return fail_file(err, "read_bytes", path, reason);
    return bytes_value(data);
}

// ---- writing ----

std::string hex_suffix() {
    uint8_t b[8];
    hal::platform_host().random_bytes(hal::MutableByteSpan(b, sizeof b));
    static const char* kDigits = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s.push_back(kDigits[x >> 4]);
        s.push_back(kDigits[x & 15]);
    }
    return s;
}

// A hidden name in the target's own folder, so the rename never crosses
// volumes and wildcards do not list a leftover.
std::string temp_beside(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    const size_t start = cut == std::string::npos ? 0 : cut + 1;
    return path.substr(0, start) + "." + path.substr(start) + "." + hex_suffix() + ".tmp";
}

void content_of(const Value& v, std::string& out) {
    if (v.tag == ValueTag::String) {
        out = v.as_string();
    } else if (v.tag == ValueTag::Bytes) {
        const auto& b = v.as_bytes();
        out.assign(b.begin(), b.end());
    } else {
        out = v.to_text();
    }
}

Value write_file_common(Vm& vm, std::vector<Value>& args, std::string& err, const char* name, bool append) {
    if (!want_path_arg(args[0], err, name)) return make_nil();
    const std::string& path = args[0].as_string();
    if (is_ssh_path(path)) return fail_file(err, name, path, kRemoteWrite);
    Files* files = vm.need_files(name, err);
    if (!files) return make_nil();
    std::string data;
    content_of(args[1], data);
    bool owner_only = false;
    if (args.size() > 2 && args[2].tag != ValueTag::Nil) {
        MapObj* options = args[2].map_obj();
        if (!options) {
            err = std::string(name) + "() takes {private: true} as its third argument";
            return make_nil();
        }
        const Value* p = options->find("private");
        owner_only = p && truthy(*p);
    }
    std::string reason;
    const bool ok = append ? files->write(path, data, true, reason)
                           : replace_file(*files, path, data, owner_only, reason);
    if (!ok) return fail_file(err, name, path, reason);
    return make_int(static_cast<int64_t>(data.size()));
}

Value bi_write_file(Vm& vm, std::vector<Value>& a, std::string& e) {
    return write_file_common(vm, a, e, "write_file", false);
}

Value bi_append_file(Vm& vm, std::vector<Value>& a, std::string& e) {
    return write_file_common(vm, a, e, "append_file", true);
}

Value bi_write_bytes(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "write_bytes")) return make_nil();
    const std::string& path = args[0].as_string();
    if (is_ssh_path(path)) return fail_file(err, "write_bytes", path, kRemoteWrite);
    if (args[1].tag != ValueTag::Bytes) {
        err = std::string("write_bytes() wants bytes, got a ") + type_name(args[1].tag);
        return make_nil();
    }
    Files* files = vm.need_files("write_bytes", err);
    if (!files) return make_nil();
    const auto& b = args[1].as_bytes();
    const std::string data(b.begin(), b.end());
    std::string reason;
    if (!replace_file(*files, path, data, false, reason)) return fail_file(err, "write_bytes", path, reason);
    return make_int(static_cast<int64_t>(data.size()));
}

Value bi_copy_file(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "copy_file") || !want_path_arg(args[1], err, "copy_file"))
        return make_nil();
    const std::string& from = args[0].as_string();
    const std::string& to = args[1].as_string();
    if (is_ssh_path(to)) return fail_file(err, "copy_file", to, kRemoteWrite);
    Files* files = vm.need_files("copy_file", err);
    if (!files) return make_nil();
    std::string reason;
    if (is_ssh_path(from)) {
        const RemoteFiles* remote = remote_for(vm, reason);
        if (!remote) return fail_file(err, "copy_file", from, reason);
        bool source_failed = false;
        if (!copy_remote_file(*files, *remote, from, to, source_failed, reason))
            return fail_file(err, "copy_file", source_failed ? from : to, reason);
        return make_bool(true);
    }
    if (files->is_dir(from)) return fail_file(err, "copy_file", from, "is a directory");
    bool source_failed = false;
    if (!copy_file_replacing(*files, from, to, source_failed, reason))
        return fail_file(err, "copy_file", source_failed ? from : to, reason);
    return make_bool(true);
}

Value bi_rename_file(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "rename_file") || !want_path_arg(args[1], err, "rename_file"))
        return make_nil();
    const std::string& from = args[0].as_string();
    const std::string& to = args[1].as_string();
    if (is_ssh_path(from) || is_ssh_path(to)) return fail_file(err, "rename_file", from, kRemoteWrite);
    Files* files = vm.need_files("rename_file", err);
    if (!files) return make_nil();
    std::string reason;
    if (!files->rename(from, to, reason)) return fail_file(err, "rename_file", from, reason);
    return make_bool(true);
}

Value bi_delete_file(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "delete_file")) return make_nil();
    const std::string& path = args[0].as_string();
    if (is_ssh_path(path)) return fail_file(err, "delete_file", path, kRemoteWrite);
    Files* files = vm.need_files("delete_file", err);
    if (!files) return make_nil();
    std::string reason;
    if (!files->remove(path, reason)) return fail_file(err, "delete_file", path, reason);
    return make_bool(true);
}

// ---- looking ----

Value bi_file_exists(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "file_exists")) return make_nil();
    const std::string& path = args[0].as_string();
    if (is_ssh_path(path)) {
        std::string reason;
        const RemoteFiles* remote = remote_for(vm, reason);
        FileStatus st;
        if (remote && remote->stat(path, st, reason)) return make_bool(true);
        if (reason.empty()) return make_bool(false);
        return fail_file(err, "file_exists", path, reason);
    }
    Files* files = vm.need_files("file_exists", err);
    if (!files) return make_nil();
    return make_bool(files->exists(path));
}

Value bi_file_stat(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "file_stat")) return make_nil();
    const std::string& path = args[0].as_string();
    FileStatus st;
    std::string reason;
    bool found = false;
    if (is_ssh_path(path)) {
        const RemoteFiles* remote = remote_for(vm, reason);
        if (!remote) return fail_file(err, "file_stat", path, reason);
        found = remote->stat(path, st, reason);
    } else {
        Files* files = vm.need_files("file_stat", err);
        if (!files) return make_nil();
        found = files->stat(path, st, reason);
    }
    if (!found) {
        if (reason.empty()) return make_nil();  // nothing there
        return fail_file(err, "file_stat", path, reason);
    }
    auto m = new_map();
    m->set("size", make_int(static_cast<int64_t>(st.size)));
    m->set("dir", make_bool(st.dir));
    m->set("modified", make_int(st.modified));
    m->set("mode", make_int(static_cast<int64_t>(st.mode)));
    return make_map_value(std::move(m));
}

Value bi_list_dir(Vm& vm, std::vector<Value>& args, std::string& err) {
    std::string folder;
    if (!args.empty()) {
        if (!want_path_arg(args[0], err, "list_dir")) return make_nil();
        folder = args[0].as_string();
    }
    std::vector<DirListEntry> entries;
    std::string reason;
    if (is_ssh_path(folder)) {
        const RemoteFiles* remote = remote_for(vm, reason);
        if (!remote || !remote->list(folder, entries, reason)) return fail_file(err, "list_dir", folder, reason);
    } else {
        Files* files = vm.need_files("list_dir", err);
        if (!files) return make_nil();
        if (!files->list(folder, entries, reason)) return fail_file(err, "list_dir", folder, reason);
    }
    std::vector<Value> out;
    out.reserve(entries.size());
    for (DirListEntry& e : entries) {
        auto m = new_map();
        m->set("name", make_string(std::move(e.name)));
        m->set("size", make_int(static_cast<int64_t>(e.size)));
        m->set("dir", make_bool(e.dir));
        out.push_back(make_map_value(std::move(m)));
    }
    return make_list(std::move(out));
}

// ---- glob ----

bool has_wildcard(const std::string& segment) { return segment.find_first_of("*?[") != std::string::npos; }

// Joins with "/" unless the folder already ends in a separator (a root);
// a "\\?\\" root takes "\\", as the system reads no "/" in those. "C:"
// alone (that drive's current folder) takes the name straight after it.
std::string child_path(const std::string& folder, const std::string& name, char sep, bool backslash) {
    if (folder.empty()) return name;
    if (folder.back() == '/' || (backslash && folder.back() == '\\')) return folder + name;  // a root
    if (backslash && folder.size() == 2 && folder[1] == ':') return folder + name;
    return folder + sep + name;
}

// "C:" and the like: a drive, whose root the walk starts from.
bool is_drive(const std::string& segment) {
    return segment.size() == 2 && segment[1] == ':' &&
           ((segment[0] >= 'A' && segment[0] <= 'Z') || (segment[0] >= 'a' && segment[0] <= 'z'));
}

// The character at s[i] as a code point, with its length in bytes: names
// are UTF-8, and "?" or a set stands for one letter, not one byte of it. A
// byte that begins no well-formed sequence stands for itself, one byte long.
uint32_t char_at(std::string_view s, size_t i, size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    length = 1;
    if (b0 < 0x80) return b0;
    const size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
    if (need == 0 || b0 > 0xF4 || i + need > s.size()) return b0;
    uint32_t cp = b0 & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < need; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return b0;
        cp = (cp << 6) | (c & 0x3F);
    }
    const bool overlong = (need == 3 && cp < 0x800) || (need == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return b0;
    length = need;
    return cp;
}

size_t char_length(std::string_view s, size_t i) {
    size_t length = 1;
    char_at(s, i, length);
    return length;
}

// The key under which Windows' file system takes two names for one: each
// UTF-16 unit upper-cased by the simple mapping (letters beyond it keep
// their case), written here in lower case where that lands on an ASCII
// letter, so that ASCII patterns and ranges read as they always have.
std::string name_case_key(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t length = 1;
        uint32_t cp = char_at(s, i, length);
        if (length == 1 && cp >= 0x80) {
            out += s[i++];  // not UTF-8: the byte as it is
            continue;
        }
        if (cp >= 0x80 && cp < 0x10000) {
            const uint32_t up = text::regex::to_upper_simple(cp);
            if (up < 0x10000) cp = up;
        }
        if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
        hal::append_utf8(out, cp);
        i += length;
    }
    return out;
}

// Walks the pattern's segments breadth first from a work list instead of
// recursing: a deep tree (or links that loop) can exhaust neither the stack
// nor memory before the budget ends the walk. The matches are sorted
// afterwards, so the order of the walk does not show.
bool glob_walk(Files& files, const std::vector<std::string>& segments, const std::string& start, char sep,
               const GlobRules& rules, std::vector<std::string>& matches) {
    const bool fold_case = rules.fold_case;
    int64_t budget = kGlobBudget;
    std::deque<std::pair<std::string, size_t>> work{{start, 0}};
    std::vector<DirListEntry> entries;
    while (!work.empty()) {
        auto [folder, i] = std::move(work.front());
        work.pop_front();
        if (i >= segments.size()) continue;
        const std::string& segment = segments[i];
        const bool last = i + 1 == segments.size();
        if (segment != "**" && !has_wildcard(segment)) {
            // A literal name is looked up directly and costs nothing.
            std::string joined = child_path(folder, segment, sep, rules.backslash);
            if (last) {
                if (files.exists(joined) || files.is_dir(joined)) matches.push_back(std::move(joined));
            } else if (files.is_dir(joined)) {
                work.emplace_back(std::move(joined), i + 1);
            }
            continue;
        }
        entries.clear();
        std::string reason;
        if (!files.list(folder, entries, reason)) entries.clear();  // an unreadable folder is empty
        if (segment == "**") {
            // Standing for no folder at all, then for one or more.
            if (!last) work.emplace_back(folder, i + 1);
            for (const DirListEntry& e : entries) {
                if (!e.name.empty() && e.name[0] == '.') continue;
                if (!last && !e.dir) continue;
                if (budget-- == 0) return false;
                std::string joined = child_path(folder, e.name, sep, rules.backslash);
                if (last) matches.push_back(joined);
                if (e.dir) work.emplace_back(std::move(joined), i);
            }
            continue;
        }
        const std::string folded = fold_case ? name_case_key(segment) : std::string();
        for (const DirListEntry& e : entries) {
            if (budget-- == 0) return false;
            if (fold_case ? !glob_match(folded, name_case_key(e.name)) : !glob_match(segment, e.name)) continue;
            std::string joined = child_path(folder, e.name, sep, rules.backslash);
            if (last)
                matches.push_back(std::move(joined));
            else if (e.dir)
                work.emplace_back(std::move(joined), i + 1);
        }
    }
    return true;
}

Value bi_glob(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "glob")) return make_nil();
    Files* files = vm.need_files("glob", err);
    if (!files) return make_nil();
    std::vector<std::string> matches;
    if (!glob_paths(*files, args[0].as_string(), native_glob_rules(), matches)) {
        err = "glob(): more than 100000 entries looked at";
        return make_nil();
    }
    std::vector<Value> out;
    out.reserve(matches.size());
    for (std::string& m : matches) out.push_back(make_string(std::move(m)));
    return make_list(std::move(out));
}

// ---- the working folder ----

// The working folder as the system reports it; empty when it cannot be read
// or is longer than 4095 bytes.
std::string working_folder() {
    std::string s = hal::working_folder();
    if (s.size() >= 4096) return {};
    return s;
}

Value bi_cwd(Vm&, std::vector<Value>&, std::string&) {
    std::string folder = working_folder();
    return make_string(folder.empty() ? std::string(".") : std::move(folder));
}

bool is_relative(const std::string& path) {
    if (!path.empty() && path[0] == '/') return false;
    return !(path.size() >= 3 && path[1] == ':');
}

Value bi_chdir(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "chdir")) return make_nil();
    if (!vm.may_touch_environment) {
        err = "chdir(): not allowed here - the process is shared with other programs";
        return make_nil();
    }
    const std::string& folder = args[0].as_string();
    const std::string before = working_folder();
    std::error_code ec;
    std::filesystem::current_path(native_fs::to_path(folder), ec);
    if (ec) {
        err = "chdir(): cannot go to " + folder + ": " + ec.message();
        return make_nil();
    }
    if (!before.empty()) {
        // Relative module paths keep naming the files they named.
        if (vm.import_base_dir.empty())
            vm.import_base_dir = before;
        else if (is_relative(vm.import_base_dir))
            vm.import_base_dir = before + "/" + vm.import_base_dir;
        if (!vm.module_path.empty() && is_relative(vm.module_path)) vm.module_path = before + "/" + vm.module_path;
    }
    return make_bool(true);
}

// Members of a set that opens at seg[open]: 1 when ch is matched, 0 when
// not, -1 when no "]" closes it (the "[" is then an ordinary byte).
int match_set(std::string_view seg, size_t open, uint32_t ch, size_t& next) {
    size_t q = open + 1;
    bool negated = false;
    if (q < seg.size() && (seg[q] == '!' || seg[q] == '^')) {
        negated = true;
        ++q;
    }
    if (q >= seg.size()) return -1;
    const size_t close = seg.find(']', q + 1);  // the first member may be "]"
    if (close == std::string_view::npos) return -1;
    bool in = false;
    for (size_t j = q; j < close;) {
        size_t la = 1;
        const uint32_t a = char_at(seg, j, la);
        if (j + la + 1 < close && seg[j + la] == '-') {
            size_t lb = 1;
            const uint32_t b = char_at(seg, j + la + 1, lb);
            if (ch >= a && ch <= b) in = true;
            j += la + 1 + lb;
        } else {
            if (ch == a) in = true;
            j += la;
        }
    }
    next = close + 1;
    return in != negated ? 1 : 0;
}

}  // namespace

GlobRules native_glob_rules() { return GlobRules{hal::backslash_separates(), hal::names_ignore_case()}; }

bool glob_paths(Files& files, const std::string& pattern, const GlobRules& rules, std::vector<std::string>& out) {
    out.clear();
    const char* seps = rules.backslash ? "/\\" : "/";
    auto is_sep = [&](char c) { return c == '/' || (rules.backslash && c == '\\'); };
    std::string start;
    size_t from = 0;
    if (rules.backslash && pattern.size() > 2 && is_sep(pattern[0]) && is_sep(pattern[1])) {
        // "\\server\share\" or "\\?\C:\": the root is taken as written,
        // its "?" no wildcard.
        size_t end = 2;
        for (int part = 0; part < 2 && end < pattern.size(); ++part) {
            const size_t next = pattern.find_first_of(seps, end);
            end = next == std::string::npos ? pattern.size() : next + 1;
        }
        start = pattern.substr(0, end);
        if (!is_sep(start.back())) start.push_back(pattern[0]);
        from = end;
    }
    std::vector<std::string> segments;
    for (size_t pos = from; pos <= pattern.size();) {
        size_t cut = pattern.find_first_of(seps, pos);
        if (cut == std::string::npos) cut = pattern.size();
        if (cut > pos) segments.push_back(pattern.substr(pos, cut - pos));
        pos = cut + 1;
    }
    if (segments.empty()) return true;
    if (start.empty() && is_sep(pattern[0])) start = "/";
    if (rules.backslash && start.empty() && pattern.size() >= 3 && is_drive(pattern.substr(0, 2)) &&
        is_sep(pattern[2]) && segments.size() == 1 && segments[0].size() == 2) {
        // A drive's root alone ("C:\\"): the root itself, as written.
        if (files.is_dir(pattern.substr(0, 3))) out.push_back(pattern.substr(0, 3));
        return true;
    }
    if (rules.backslash && start.empty() && segments[0].size() > 2 && is_drive(segments[0].substr(0, 2)) &&
        has_wildcard(segments[0].substr(2))) {
        // "C:*.vl": names in that drive's current folder.
        start = segments[0].substr(0, 2);
        segments[0] = segments[0].substr(2);
    }
    if (start.empty() && segments.size() > 1 && is_drive(segments[0]) && pattern.size() > 2 && is_sep(pattern[2])) {
        start = segments[0] + "/";
        segments.erase(segments.begin());
    }
    const bool verbatim = start.size() > 3 && start[2] == '?';
    if (!glob_walk(files, segments, start, verbatim ? '\\' : '/', rules, out)) {
        out.clear();
        return false;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return true;
}

bool glob_match(std::string_view seg, std::string_view name) {
    // A leading dot is matched only by a leading dot.
    if (!name.empty() && name[0] == '.' && (seg.empty() || seg[0] != '.')) return false;
    size_t s = 0, n = 0;
    size_t star = std::string_view::npos, star_name = 0;
    while (n < name.size()) {
        if (s < seg.size()) {
            const char c = seg[s];
            if (c == '*') {
                star = ++s;
                star_name = n;
                continue;
            }
            if (c == '?') {
                ++s;
                n += char_length(name, n);
                continue;
            }
            if (c == '[') {
                size_t next = 0, length = 1;
                const int m = match_set(seg, s, char_at(name, n, length), next);
                if (m == 1) {
                    s = next;
                    n += length;
                    continue;
                }
                if (m == -1 && name[n] == '[') {
                    ++s;
                    ++n;
                    continue;
                }
            } else if (c == name[n]) {
                ++s;
                ++n;
                continue;
            }
        }
        // Mismatch: the last star swallows one more character, or there is none.
        if (star == std::string_view::npos) return false;
        s = star;
        star_name += char_length(name, star_name);
        n = star_name;
    }
    while (s < seg.size() && seg[s] == '*') ++s;
    return s == seg.size();
}

namespace {

// Writes the new contents to `target`, flushed to the disk; source_failed
// when what failed was the reading of them, not the writing, and denied
// when the storage refused the file for want of rights.
using StageFile = std::function<bool(const std::string& target, bool owner_only, bool& source_failed, bool& denied,
                                     std::string& why)>;

bool replace_file_with(Files& files, const std::string& given, bool owner_only, const StageFile& stage,
                       bool& source_failed, std::string& reason) {
    source_failed = false;
    // Through a symbolic link the file it leads to is replaced, as a write
    // into the file would; the link stays a link. A chain that loops is
    // refused, as opening it would be.
    std::string path;
    if (!files.replaced_file(given, path, reason)) return false;
    const bool asked_private = owner_only;
    bool keep_access = false;
    auto write_in_place = [&]() {
        bool denied = false;
        return stage(path, owner_only, source_failed, denied, reason);
    };
    // A device (NUL, CON) or a pipe takes the bytes as they come: no file
    // can be renamed onto it.
    if (hal::names_device(path)) return write_in_place();
    const bool exists = files.exists(path);
    if (exists || files.is_dir(path)) {
        // Opening the target for an empty append asks the storage the same
        // questions a write in place would (a folder, a read-only file), so
        // a rename cannot get past a refusal.
        if (!files.write(path, std::string(), true, reason)) return false;
        // A file only its owner may use stays that way.
        FileStatus st;
        std::string ignored;
        if (!owner_only && files.stat(path, st, ignored) && st.mode != 0 && (st.mode & 077) == 0) owner_only = true;
        // The new file is the old one to everyone who used it: the same
        // permission bits, owner, group, ACL and attributes. A private
        // write asked for stays owner-only instead.
        keep_access = !asked_private && exists;
    }
    const std::string temp = temp_beside(path);
    // An interrupt or a termination request takes the staged copy with it.
    const hal::StagedOnStop removed_on_stop(temp);
    std::string why;
    bool denied = false, cannot_keep = false;
    // The staged file is made empty first and held while it is written and
    // renamed, so a clean-up (pkg add's of vendor/) leaves it alone. A
    // private stage is made anew by write_private, which a hold would stop
    // on some systems: it is not held. The access is carried while the
    // staged file is still empty, so its contents are never open to more
    // accounts than the old file's were, and again once written: a write
    // clears set-id bits, and a private stage is owner-only.
    const bool made = files.write_checked(temp, std::string(), false, false, why, denied);
    const std::unique_ptr<StagedHold> held = made && !owner_only ? files.hold_staged(temp) : nullptr;
    const bool prepared = made && (!keep_access || files.carry_access(path, temp, why, cannot_keep));
    const bool staged = prepared && stage(temp, owner_only, source_failed, denied, why) &&
                        (!keep_access || files.carry_access(path, temp, why, cannot_keep));
    int waited_ms = 0;
    bool in_use = false;
    if (staged) {
        // Some systems refuse to replace a file while a reader has it open;
        // readers are usually quick, so wait for them, up to about a second.
        for (int wait_ms = 1;; wait_ms = wait_ms < 128 ? wait_ms * 2 : wait_ms) {
            if (files.rename_over(temp, path, why, in_use)) {
                // The rename lives in the folder: flushed too, it survives a
                // power cut. A folder that cannot be flushed still holds the
                // old file or the new one, never a torn one, and the new one
                // is in place: the write has happened.
                std::string ignored;
                files.sync_folder_of(path, ignored);
                return true;
            }
            if (waited_ms >= 1000) break;
            hal::sleep_ms(wait_ms);
            waited_ms += wait_ms;
        }
    }
    const bool partly_staged = !staged && !cannot_keep && files.exists(temp);
    std::string ignored;
    files.remove(temp, ignored);
    reason = why;
    // A new file that could not be made the old one (its owner, group, ACL
    // or attributes) would take them from everyone who used it: the old
    // file is written in place, keeping all it is.
    if (cannot_keep) return write_in_place();
    // A file that no new file can take the place of (a bind-mounted file,
    // one another program holds open) is written in place, as opening it
    // for writing would: the old bytes stay until there is room for all
    // the new ones.
    if (staged && in_use) return write_in_place();
    if (staged) {
        // The new file was ready but could not take the old one's place:
        // writing in place now could leave a reader half of each, so the
        // write is reported as failed and the old contents stay.
        return false;
    }
    if (partly_staged || source_failed || !denied) {
        // The storage ran out (a full disk, no free inodes, a quota) or
        // failed: writing in place now would lose the old contents too. A
        // source that failed would fail again.
        return false;
    }
    // A folder that takes no new files for want of rights still gets the
    // data, written in place.
    return write_in_place();
}

// Remote bytes go to the file in pieces of this size, so a copy holds no
// more than one piece whatever the file's size.
constexpr size_t kCopyPiece = size_t(4) << 20;

bool copy_remote_file(Files& files, const RemoteFiles& remote, const std::string& from, const std::string& to,
                      bool& source_failed, std::string& reason) {
    if (!remote.read_streamed) {
        std::string data;
        if (!remote.read(from, data, reason)) {
            source_failed = true;
            return false;
        }
        return replace_file(files, to, data, false, reason);
    }
    const StageFile stage = [&](const std::string& target, bool owner_only, bool& failed_reading, bool& denied,
                                std::string& why) {
        std::string piece;
        piece.reserve(kCopyPiece);
        bool started = false, write_failed = false;
        // The last piece is flushed to the disk with all before it.
        auto flush = [&](std::string& w, bool last) {
            const bool ok = owner_only && !started ? files.write_private(target, piece, w)
                                                   : files.write_checked(target, piece, started, last, w, denied);
            started = true;
            piece.clear();
            return ok;
        };
        const auto sink = [&](std::string_view bytes, std::string& w) {
            piece.append(bytes);
            if (piece.size() < kCopyPiece || flush(w, false)) return true;
            write_failed = true;
            return false;
        };
        if (!remote.read_streamed(from, sink, why)) {
            failed_reading = !write_failed;
            return false;
        }
        return flush(why, true);
    };
    return replace_file_with(files, to, false, stage, source_failed, reason);
}

}  // namespace

bool copy_file_replacing(Files& files, const std::string& from, const std::string& to, bool& source_failed,
                         std::string& reason) {
    // A pipe, or a file that tells no size (those of /proc), is read to its
    // end in one go: reading by offset would find nothing there.
    FileStatus st;
    std::string ignored;
    if (!files.stat(from, st, ignored) || st.size == 0 || st.size == ~std::uint64_t{0}) {
        std::string data;
        source_failed = false;
        if (!files.read(from, data, reason)) {
            source_failed = true;
            return false;
        }
        return replace_file(files, to, data, false, reason);
    }
    // The source is read a piece at a time, each written before the next is
    // read, so the copy holds one piece whatever the file's size. Written
    // in place instead (the old file's folder takes no new file, or a new
    // one could not keep what it is), the copy must reserve room for all of
    // it before the first byte of the old file goes, so it is read whole.
    // The source is opened once and read through that one handle, so the
    // copy is one version of it even when another is renamed over it
    // meanwhile.
    std::string replaced;
    if (!files.replaced_file(to, replaced, ignored)) replaced.clear();
    const std::unique_ptr<FileReader> source = files.open_reader(from, reason);
    if (!source) {
        source_failed = true;
        return false;
    }
    const StageFile stage = [&](const std::string& target, bool owner_only, bool& failed_reading, bool& denied,
                                std::string& why) {
        if (target == replaced) {
            std::string data;
            try {
                if (!source->read_range(0, kToTheEnd, data, why)) {
                    failed_reading = true;
                    return false;
                }
            } catch (const std::bad_alloc&) {
                // Named with the file written in place, whose old contents
                // stay: the source is read whole for it.
                why = "out of memory to hold the " + std::to_string(st.size) + " bytes of " + from +
                      ", which a copy written in place reads whole first; the file is as it was";
                return false;
            }
            return owner_only ? files.write_private(target, data, why)
                              : files.write_checked(target, data, false, true, why, denied);
        }
        std::string piece;
        for (std::uint64_t offset = 0;; offset += piece.size()) {
            if (!source->read_range(offset, kCopyPiece, piece, why)) {
                failed_reading = true;
                return false;
            }
            const bool started = offset > 0, last = piece.size() < kCopyPiece;
            const bool ok = owner_only && !started ? files.write_private(target, piece, why)
                                                   : files.write_checked(target, piece, started, last, why, denied);
            if (!ok) return false;
            if (last) return true;
        }
    };
    return replace_file_with(files, to, false, stage, source_failed, reason);
}

bool replace_file(Files& files, const std::string& path, const std::string& data, bool owner_only,
                  std::string& reason) {
    const StageFile stage = [&](const std::string& target, bool private_file, bool&, bool& denied,
                                std::string& why) {
        // A private file is made owner-only and flushed by write_private.
        if (private_file) return files.write_private(target, data, why);
        return files.write_checked(target, data, false, true, why, denied);
    };
    bool source_failed = false;
    return replace_file_with(files, path, owner_only, stage, source_failed, reason);
}

VELTH_STARTUP_CODE void register_file_builtins(Vm& vm) {
    vm.register_native("read_file", 1, 1, bi_read_file);
    vm.register_native("write_file", 2, 3, bi_write_file);
    vm.register_native("read_bytes", 1, 3, bi_read_bytes);
    vm.register_native("write_bytes", 2, 2, bi_write_bytes);
    vm.register_native("append_file", 2, 2, bi_append_file);
    vm.register_native("list_dir", 0, 1, bi_list_dir);
    vm.register_native("delete_file", 1, 1, bi_delete_file);
    vm.register_native("file_stat", 1, 1, bi_file_stat);
    vm.register_native("rename_file", 2, 2, bi_rename_file);
    vm.register_native("copy_file", 2, 2, bi_copy_file);
    vm.register_native("glob", 1, 1, bi_glob);
    vm.register_native("file_exists", 1, 1, bi_file_exists);
    vm.register_native("cwd", 0, 0, bi_cwd);
    vm.register_native("chdir", 1, 1, bi_chdir);
}

}  // namespace ovex::userland::velth
