/*
 * Gives a hosted app its file operations by turning each app path into a disk path under its data
 * folder. outside_reason judges a path by its text alone, without touching the disk; resolve,
 * checked and disk_path build on it, and the operations go through one of these before a path
 * reaches the host. stat, read and exists look in the bundle first, so a bundle file hides one of
 * the same name in the data folder. Operations report failure by returning false.
 */
#include "apphost/app_files.h"

#include <algorithm>

#include "apphost/store.h"

namespace ovex::apps {

using userland::velth::DirListEntry;
using userland::velth::FileStatus;

namespace {

// Folds ASCII letters only, whatever the locale; bytes of a UTF-8 sequence pass unchanged.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `lower` must already be in lower case, since only `a` is folded.
bool same_letters(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower[i]) return false;
    return true;
}

// A part as Windows reads it: trailing dots and blanks dropped, so "a. " is
// "a" and ".. " is "..". A part of nothing but dots and blanks is taken as
// ".." when it begins with two dots ("...", ".. ."), else as ".": the
// stricter reading where the system's is not plain. Read so on every
// build: the data folder may be moved to Windows.
std::string_view as_windows_reads(std::string_view seg) {
    // Kept because the loop may strip a part down to nothing, and the choice between ".." and "."
    // then needs the original text.
    const std::string_view whole = seg;
    while (!seg.empty() && (seg.back() == '.' || seg.back() == ' ')) seg.remove_suffix(1);
    // A part that was empty from the start, as in "a//b" or after a trailing separator, stays
    // empty; outside_reason counts it as no step.
    if (!seg.empty() || whole.empty()) return seg;
    return whole.starts_with("..") ? std::string_view("..") : std::string_view(".");
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

// The result is a view into `name` in the caller's own spelling, so it lives no longer than that
// text: "Con.txt" gives "Con".
std::string_view windows_device_of(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (same_letters(base, device)) return base;
    // The shortest port name has four bytes ("com1"); a superscript digit takes two bytes, which
    // makes five. "com10" leaves "10" as the digit and so is an ordinary name.
    if (base.size() >= 4) {
        const std::string_view stem = base.substr(0, 3);
        const std::string_view digit = base.substr(3);
        const bool port = same_letters(stem, "com") || same_letters(stem, "lpt");
        // The system also takes the superscript digits 1, 2 and 3 (UTF-8).
        if (port && ((digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') ||
                     digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3"))
            return base;
    }
    return {};
}

// The special forms are tested before the general ones, so that each gets its own words: a device
// prefix also begins with a separator, and a drive such as "C:" also holds a colon.
std::string outside_reason(const std::string& path) {
    if (path.size() >= 4 && is_sep(path[0]) && is_sep(path[1]) && (path[2] == '.' || path[2] == '?') && is_sep(path[3]))
        return "a \\\\.\\ or \\\\?\\ path reaches the system's devices, outside this app's data folder";
    // The system ends a name at a NUL byte, so "..\0x" would be ".." to it.
    if (path.find('\0') != std::string::npos) return "the path holds a NUL byte, where the system would end the name";
    if (!path.empty() && is_sep(path[0])) return kOutsideDataFolder;
    if (path.size() >= 2 && path[1] == ':') return kOutsideDataFolder;
    // Refused on every build: the data folder may be moved to Windows, where
    // such a name writes somewhere other than the file it seems to name.
    if (path.find(':') != std::string::npos)
        return "a \":\" in a name opens a hidden stream of a file on Windows, not a file of its own";
    // Both separators count: the Windows host reads a backslash as one.
    int depth = 0;
    // The depth may not fall below zero at any point, even if later parts would climb back in.
    // "a/../b" goes 1, 0, 1 and passes; "a/../../b" goes 1, 0, -1 and is refused at the second
    // "..".
    std::size_t start = 0;
    // With `<=` an empty path, or the end after a trailing separator, is still read once as an
    // empty part. The last part sets start to path.size() + 1, which ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        const std::string_view seg = as_windows_reads(std::string_view(path.data() + start, end - start));
        if (seg == "..") {
            if (--depth < 0) return kOutsideDataFolder;
        } else if (!seg.empty() && seg != ".") {
            if (const std::string_view device = windows_device_of(seg); !device.empty()) {
                std::string reason = "\"";
                reason.append(device);
                reason.append("\" names a device on Windows, not a file");
                return reason;
            }
            ++depth;
        }
        start = end + 1;
    }
    return {};
}

bool stays_inside(const std::string& path) { return outside_reason(path).empty(); }

bool AppFiles::resolve(const std::string& path, std::string& out) const {
    if (!stays_inside(path)) return false;
    out = join_path(data_dir_, path);
    return true;
}

// Success leaves `error` empty, because it takes outside_reason's answer either way.
bool AppFiles::checked(const std::string& path, std::string& out, std::string& error) const {
    error = outside_reason(path);
    if (!error.empty()) return false;
    out = join_path(data_dir_, path);
    return true;
}

// The path is judged before the missing folder, so a refused path keeps its own reason.
bool AppFiles::disk_path(const std::string& path, std::string& out, std::string& error) const {
    if (!checked(path, out, error)) return false;
    if (data_dir_.empty()) {
        error = "this app has no data directory";
        return false;
    }
    return true;
}

// The key is the path exactly as the app spelled it: "./a" does not find a file stored as "a". The
// pointer leads into the bundle and is null when there is no match.
const std::string* AppFiles::bundle_file(const std::string& path) const {
    if (!bundle_) return nullptr;
    auto it = bundle_->files.find(path);
    return it == bundle_->files.end() ? nullptr : &it->second;
}

// A file that the host cannot stat gives false with an empty `error`, which is how a caller tells
// it from a refused path.
bool AppFiles::stat(const std::string& path, FileStatus& out, std::string& error) {
    if (const std::string* content = bundle_file(path)) {
        out = FileStatus{};
        out.size = content->size();
        return true;
    }
    std::string p;
    // A refused path says why (file_stat raises it) rather than looking absent.
    if (!checked(path, p, error)) return false;
    auto info = host_.stat(p);
    if (!info.ok) return false;
    out.dir = info->is_directory;
    out.size = info->is_directory ? 0 : info->size;
    // Nanoseconds become milliseconds, and the mask below keeps the permission bits with setuid,
    // setgid and sticky, dropping the file type.
    out.modified = info->modified_ns / 1000000;
    out.mode = info->mode & 07777;
    return true;
}

// Both paths are checked before the host is asked, so a refused target leaves the source where it
// was.
bool AppFiles::rename(const std::string& from, const std::string& to, std::string& error) {
    std::string a, b;
    if (!disk_path(from, a, error) || !disk_path(to, b, error)) return false;
    auto r = host_.rename(a, b);
    if (r.kind) error = r.message;
    return r.kind == 0;
}

bool AppFiles::read(const std::string& path, std::string& out, std::string& error) {
    if (const std::string* content = bundle_file(path)) {
        out = *content;
        return true;
    }
    std::string p;
    if (!checked(path, p, error)) return false;
    auto bytes = host_.read_file(p);
    if (!bytes.ok) {
        error = bytes.error.message;
        return false;
    }
    out.assign(bytes->begin(), bytes->end());
    return true;
}

// Loads the whole file through read, so bundle files work here too and the cost follows the file's
// size, not `length`.
bool AppFiles::read_range(const std::string& path, std::uint64_t offset, std::uint64_t length, std::string& out,
                          std::string& error) {
    std::string whole;
    if (!read(path, whole, error)) return false;
    out.clear();
    // An offset at or past the end succeeds with no bytes. The length is cut to what remains: 10
    // bytes, offset 8 and length 5 give 2.
    if (offset < whole.size()) out = whole.substr(offset, std::min<std::uint64_t>(length, whole.size() - offset));
    return true;
}

bool AppFiles::write(const std::string& path, const std::string& data, bool append, std::string& error) {
    std::string p;
    if (!disk_path(path, p, error)) return false;
    auto r = append ? host_.append_file(p, hal::ByteSpan(data)) : host_.write_file_atomic(p, hal::ByteSpan(data));
    if (r.kind) error = r.message;
    return r.kind == 0;
}

// Shows the data folder only; bundle files are not merged in.
bool AppFiles::list(const std::string& path, std::vector<DirListEntry>& out, std::string& error) {
    std::string p;
    if (!checked(path, p, error)) return false;
    auto names = host_.list_dir(p);
    if (!names.ok) {
        error = names.error.message;
        return false;
    }
    out.clear();
    for (const auto& n : names.value()) {
        DirListEntry e;
        e.name = n;
        // An entry whose stat fails, for example because it vanished after the listing, is still
        // returned with its name and default fields.
        auto info = host_.stat(join_path(p, n));
        if (info.ok) {
            e.dir = info->is_directory;
            e.size = info->is_directory ? 0 : info->size;
        }
        out.push_back(std::move(e));
    }
    // Sorting by name makes the order independent of the one the host lists in.
    std::sort(out.begin(), out.end(), [](const DirListEntry& a, const DirListEntry& b) { return a.name < b.name; });
    return true;
}

bool AppFiles::remove(const std::string& path, std::string& error) {
    std::string p;
    if (!checked(path, p, error)) return false;
    auto r = host_.remove(p);
    if (r.kind) error = r.message;
    return r.kind == 0;
}

// A refused path simply counts as absent, as there is no `error` to carry the reason.
bool AppFiles::exists(const std::string& path) {
    if (bundle_file(path)) return true;
    std::string p;
    return resolve(path, p) && host_.exists(p);
}

bool AppFiles::make_dir(const std::string& path, bool recursive, std::string& error) {
    std::string p;
    if (!checked(path, p, error)) return false;
    if (recursive) {
        make_dirs(host_, p);
        return true;
    }
    auto r = host_.create_dirs(p);
    if (r.kind) error = r.message;
    return r.kind == 0;
}

bool AppFiles::remove_dir(const std::string& path, std::string& error) { return remove(path, error); }

// Asks the disk alone, so a folder that appears only in bundle file names is not one here.
bool AppFiles::is_dir(const std::string& path) {
    std::string p;
    if (!resolve(path, p)) return false;
    auto info = host_.stat(p);
    return info.ok && info->is_directory;
}

// The old file is removed first, so the data goes into a file that create_file_private makes, not
// into one that already exists with its own permissions.
bool AppFiles::write_private(const std::string& path, const std::string& data, std::string& error) {
    if (bundle_file(path)) {
        error = "the app's own files are read-only";
        return false;
    }
    std::string p;
    if (!checked(path, p, error)) return false;
    if (host_.exists(p) && host_.remove(p).kind) {
        error = "cannot replace " + path;
        return false;
    }
    auto r = host_.create_file_private(p, hal::ByteSpan(data));
    if (r.kind) error = r.message;
    return r.kind == 0;
}

// Needs no file at the path: the answer is the joined text and the disk is not consulted.
bool AppFiles::absolute(const std::string& path, std::string& out, std::string& error) {
    if (!checked(path, out, error)) return false;
    return true;
}

}  // namespace ovex::apps
