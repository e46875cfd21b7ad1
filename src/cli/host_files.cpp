/*
 * Carries out file operations on this machine by passing UTF-style string paths to the hal and
 * turning its answers into a bool plus error text. HostFiles has no fields, so nothing is
 * remembered between calls: each question about a path is asked of the system again, and the
 * answer may have changed by the next line. Reading goes through standard streams opened in
 * binary, while writing, listing, removing and plain renaming stay in the hal. State that must
 * outlast a call, an open stream or a held lock, lives in a small object handed to the caller.
 */
#include "cli/host_files.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "core/native_fs.h"
#include "hal/file_access.h"
#include "hal/file_ops.h"
#include "hal/file_time.h"
#include "hal/folder_files.h"
#include "hal/staged_files.h"

namespace velth_cli {

namespace fs = std::filesystem;
namespace hal = ovex::hal;
using hal::PathKind;
using ovex::userland::velth::native_fs::from_path;
using ovex::userland::velth::native_fs::to_path;

namespace {

// Every question about a path goes to the system through the hal, which
// hands Windows a long path in the form it takes past the old limit.
PathKind kind_of(const std::string& path) { return hal::path_facts(path).kind; }

}  // namespace

// Answers false both for a missing path and for one the system could not describe, and gives no
// message for either.
bool HostFiles::stat(const std::string& path, FileStatus& out, std::string&) {
    const hal::PathFacts facts = hal::path_facts(path);
    if (facts.kind == PathKind::missing || facts.kind == PathKind::error) return false;
    out.dir = facts.kind == PathKind::folder;
    out.size = out.dir ? 0 : facts.size;
    // Asked of the system itself: the standard library's clock gives some
    // systems' times in whole seconds, and none before 1970.
    std::int64_t modified = 0;
    // When the time cannot be had, out.modified keeps what the caller put there and the call still
    // succeeds.
    if (hal::file_modified_ms(path, modified)) out.modified = modified;
    out.mode = facts.mode;
    return true;
}

// Tries a plain rename first, which replaces what is at the target, and copies only when that
// answers conflict.
bool HostFiles::rename(const std::string& from, const std::string& to, std::string& error) {
    const ovex::Error moved = hal::rename_replacing(from, to);
    if (!moved.kind) return true;
    if (moved.kind != ovex::error_kind::conflict) {
        error = moved.message;
        return false;
    }
    // Another volume: copy, then drop the original.
    fs::path a = to_path(from), b = to_path(to);
    std::error_code ec;
    fs::copy(a, b, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    // The original goes only after the whole copy succeeded, so a failed copy never costs the
    // source. If the removal itself fails, the call answers false although the copy is already at
    // the target.
    if (!ec) fs::remove_all(a, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

// Unlike rename, there is no fallback to copying: a target on another volume is a failure here, so
// a caller never gets a half-copied target from this call.
bool HostFiles::rename_over(const std::string& from, const std::string& to, std::string& error, bool& in_use) {
    const ovex::Error moved = hal::rename_replacing(from, to);
    // Set on success as well, so the caller never sees a stale value. True means the system
    // answered busy, which a caller can tell from other failures without parsing the message.
    in_use = moved.kind == ovex::error_kind::busy;
    if (!moved.kind) return true;
    error = moved.message;
    return false;
}

// Opens a file for reading, with the errors read and read_bytes share.
static bool open_to_read(const std::string& path, std::ifstream& in, std::string& error) {
    // Checked before opening, as some systems open a folder without complaint and fail only on the
    // first read.
    if (kind_of(path) == PathKind::folder) {
        error = "is a directory";
        return false;
    }
    in.open(hal::stream_path(path), std::ios::binary);
    if (!in) {
        // The stream does not say why it failed, so the path is asked about again to choose the
        // message: a file that is there but will not open gives "cannot open".
        const PathKind k = kind_of(path);
        error = (k == PathKind::missing || k == PathKind::error) ? "no such file" : "cannot open";
        return false;
    }
    return true;
}

bool HostFiles::read(const std::string& path, std::string& out, std::string& error) {
    std::ifstream in;
    if (!open_to_read(path, in, error)) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool HostFiles::read_bytes(const std::string& path, std::vector<std::uint8_t>& out, std::string& error) {
    std::ifstream in;
    if (!open_to_read(path, in, error)) return false;
    // Sized up front when the file can say how long it is; a pipe or a file
    // that changes meanwhile is read on to its end all the same.
    out.clear();
    in.seekg(0, std::ios::end);
    // A source that cannot seek gives -1 here, and an empty one 0. Both skip the sized read and
    // rely on the loop below.
    const std::streamoff size = in.tellg();
    if (size > 0) {
        in.seekg(0, std::ios::beg);
        out.resize(static_cast<std::size_t>(size));
        in.read(reinterpret_cast<char*>(out.data()), size);
        // Cut to what really came: if the file said 100 bytes and shrank to 80 before the read,
        // the 20 unread zero bytes are dropped.
        out.resize(static_cast<std::size_t>(in.gcount()));
    }
    // A short read or a failed seek leaves error bits set, and a stream with those bits refuses
    // further reads. They are cleared before the seek and again after it, since the seek can fail
    // too.
    in.clear();
    if (size <= 0) in.seekg(0, std::ios::beg);
    in.clear();
    // The last block is usually short, which marks the stream as failed although bytes came, so
    // the loop tests the count and not the stream. From a pipe, 100000 bytes arrive as 65536 and
    // then 34464.
    char more[65536];
    while (in.read(more, sizeof more), in.gcount() > 0) out.insert(out.end(), more, more + in.gcount());
    return true;
}

// The plain form of write_checked: no sync to disk, and the denied answer is thrown away.
bool HostFiles::write(const std::string& path, const std::string& data, bool append, std::string& error) {
    bool denied = false;
    return write_checked(path, data, append, false, error, denied);
}

bool HostFiles::write_checked(const std::string& path, const std::string& data, bool append, bool sync,
                              std::string& error, bool& denied) {
    // Cleared first because the folder case below returns without asking the hal.
    denied = false;
    if (kind_of(path) == PathKind::folder) {
        error = "is a directory";
        return false;
    }
    const ovex::Error e = ovex::hal::write_file_bytes(path, data.data(), data.size(), append, sync);
    if (!e.kind) return true;
    denied = e.kind == ovex::error_kind::denied;
    error = e.message.empty() ? "write failed" : e.message;
    return false;
}

bool HostFiles::sync_folder_of(const std::string& path, std::string& error) {
    const ovex::Error e = ovex::hal::sync_folder_of(path);
    if (!e.kind) return true;
    error = e.message;
    return false;
}

bool HostFiles::replaced_file(const std::string& path, std::string& out, std::string& error) {
    const ovex::Error e = ovex::hal::find_link_end(path, out);
    if (!e.kind) return true;
    error = e.message;
    return false;
}

bool HostFiles::carry_access(const std::string& target, const std::string& temp, std::string& error,
                             bool& cannot_keep) {
    const ovex::Error e = ovex::hal::copy_file_access(target, temp);
    // Set before the early return so that it is valid on success too. It separates a system that
    // cannot carry the access over from an attempt that failed.
    cannot_keep = e.kind == ovex::error_kind::unsupported;
    if (!e.kind) return true;
    error = e.message;
    return false;
}

namespace {

// Wraps a hal lock in the type the storage interface hands out. It has no methods of its own: the
// lock object lives exactly as long as the hold, so dropping the hold is how a caller lets go.
class HeldStaged final : public ovex::userland::velth::StagedHold {
public:
    explicit HeldStaged(std::unique_ptr<ovex::hal::FileLock> lock) : lock_(std::move(lock)) {}

private:
    std::unique_ptr<ovex::hal::FileLock> lock_;
};

}  // namespace

std::unique_ptr<ovex::userland::velth::StagedHold> HostFiles::hold_staged(const std::string& temp) {
    auto lock = hal::hold_staged(temp);
    // Null means that no lock was obtained. No reason is passed on.
    if (!lock) return nullptr;
    return std::make_unique<HeldStaged>(std::move(lock));
}

bool HostFiles::list(const std::string& path, std::vector<DirListEntry>& out, std::string& error) {
    auto items = hal::list_folder(path);
    if (!items.ok) {
        error = items.error.message;
        return false;
    }
    // Built apart from out, so a failed listing leaves the caller's vector as it was.
    std::vector<DirListEntry> entries;
    entries.reserve(items.value().size());
    for (hal::FolderItem& item : items.value()) {
        DirListEntry e;
        e.name = std::move(item.name);
        e.dir = item.kind == PathKind::folder;
        e.size = e.dir ? 0 : item.size;
        entries.push_back(std::move(e));
    }
    // Sorted by byte value, so the order does not depend on the file system: "Zoo" comes before
    // "apple".
    std::sort(entries.begin(), entries.end(),
              [](const DirListEntry& a, const DirListEntry& b) { return a.name < b.name; });
    out = std::move(entries);
    return true;
}

bool HostFiles::read_range(const std::string& path, std::uint64_t offset, std::uint64_t length, std::string& out,
                           std::string& error) {
    std::ifstream in;
    // A folder opens on some systems but never reads; treat it as unopenable.
    if (kind_of(path) != PathKind::folder) in.open(hal::stream_path(path), std::ios::binary);
    // A folder was never opened, so it ends here too. Its kind is neither missing nor error, and
    // the message is "cannot open", not the "is a directory" of the whole-file reads.
    if (!in.is_open()) {
        const PathKind k = kind_of(path);
        error = (k == PathKind::missing || k == PathKind::error) ? "no such file" : "cannot open";
        return false;
    }
    return ovex::userland::velth::read_open_range(in, offset, length, out, error);
}

namespace {

// Keeps one file open across many range reads, which spares reopening it each time. All calls
// share the one stream, so calls on the same reader must not overlap.
class OpenReader final : public ovex::userland::velth::FileReader {
public:
    bool read_range(std::uint64_t offset, std::uint64_t length, std::string& out, std::string& error) override {
        // A range that reached the end of the file leaves the end and failure bits set, and
        // without this the next range would fail even if it lies inside the file.
        in.clear();
        return ovex::userland::velth::read_open_range(in, offset, length, out, error);
    }
    std::ifstream in;
};

}  // namespace

std::unique_ptr<ovex::userland::velth::FileReader> HostFiles::open_reader(const std::string& path,
                                                                          std::string& error) {
    auto reader = std::make_unique<OpenReader>();
    if (!open_to_read(path, reader->in, error)) return nullptr;
    return reader;
}

namespace {

// A removal's answer: the system's words on failure, or a plain one when it
// gave none.
bool removed(const ovex::Error& e, std::string& error) {
    if (!e.kind) return true;
    error = e.message.empty() ? "not removed" : e.message;
    return false;
}

}  // namespace

bool HostFiles::remove(const std::string& path, std::string& error) {
    // Folders are turned away here with the same words as a missing path; remove_dir is the call
    // for them.
    if (kind_of(path) != PathKind::file) {
        error = "no such file";
        return false;
    }
    return removed(hal::remove_file_at(path), error);
}

bool HostFiles::exists(const std::string& path) { return kind_of(path) == PathKind::file; }

bool HostFiles::make_dir(const std::string& path, bool recursive, std::string& error) {
    // A folder already there counts as success, even when recursive is false.
    if (kind_of(path) == PathKind::folder) return true;
    const ovex::Error e = hal::make_folder(path, recursive);
    if (e.kind) {
        error = e.message;
        return false;
    }
    // Looked at again, so true is returned only when a folder was really seen at the path.
    if (kind_of(path) != PathKind::folder) {
        error = "not made";
        return false;
    }
    return true;
}

bool HostFiles::remove_dir(const std::string& path, std::string& error) {
    if (kind_of(path) != PathKind::folder) {
        error = "no such directory";
        return false;
    }
    // Listed first so that a folder with contents gets the plain answer "not empty" and is left
    // alone.
    auto items = hal::list_folder(path);
    if (!items.ok) {
        error = items.error.message;
        return false;
    }
    if (!items.value().empty()) {
        error = "not empty";
        return false;
    }
    return removed(hal::remove_folder(path), error);
}

bool HostFiles::is_dir(const std::string& path) { return kind_of(path) == PathKind::folder; }

bool HostFiles::absolute(const std::string& path, std::string& out, std::string& error) {
    std::error_code ec;
    fs::path abs = fs::absolute(to_path(path), ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    // The path need not exist. Dots are resolved by text alone, so "/x/a/../b" becomes "/x/b" even
    // if a is a link to somewhere else.
    out = from_path(abs.lexically_normal());
    return true;
}

void files_below(const std::string& folder, const std::function<bool(const std::string&)>& want,
                 std::vector<std::string>& out, std::vector<std::string>& unlisted) {
    // A work list, not recursion: a deep tree cannot exhaust the stack.
    std::vector<std::string> work{folder};
    while (!work.empty()) {
        // Taken from the back, so the folder found last is walked first, and results come in no
        // sorted order. Both output vectors are added to, not cleared.
        const std::string dir = std::move(work.back());
        work.pop_back();
        auto items = hal::list_folder(dir);
        if (!items.ok) {
            unlisted.push_back(dir + ": " + items.error.message);
            continue;
        }
        // Avoids a doubled separator: "src/" and "src" both give "src/a.txt" for the item a.txt.
        const bool open_end = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
        for (const hal::FolderItem& item : items.value()) {
            const std::string child = open_end ? dir + item.name : dir + "/" + item.name;
            if (item.kind == PathKind::folder) {
                // Skipping linked folders also keeps a link that points back up the tree from
                // making the walk endless.
                if (!item.link) work.push_back(child);
            } else if (item.kind == PathKind::file && want(item.name)) {
                out.push_back(child);
            }
        }
    }
}

HostFiles& host_files() {
    // Made on first use, which the language guards when several threads arrive at once. As it is
    // never deleted, code that runs during shutdown can still use it.
    static HostFiles* files = new HostFiles();  // lives until the process ends
    return *files;
}

}  // namespace velth_cli
