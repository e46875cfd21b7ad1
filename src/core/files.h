// The file storage a Vm reaches files through. The command-line tool gives
// its Vms one that maps straight onto this machine's file system; the app
// host gives each application one confined to its own folders.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace ovex::userland::velth {

struct FileStatus {
    std::uint64_t size = 0;     // 0 for a folder; all ones when unreadable
    bool dir = false;
    std::int64_t modified = 0;  // last write, ms since 1970-01-01 UTC
    std::uint32_t mode = 0;     // low 12 permission bits
};

struct DirListEntry {
    std::string name;  // the entry's own name, no folder part
    std::uint64_t size = 0;
    bool dir = false;
};

// At most `length` bytes from `offset` of a stream already open, as
// read_range answers: past the end is the empty text, a short read is
// "read failed". The storages differ only in how they open the file.
bool read_open_range(std::istream& in, std::uint64_t offset, std::uint64_t length, std::string& out,
                     std::string& error);

// A file opened once for reading at offsets: what is read through it is
// one version of the file, whatever is renamed over its name meanwhile.
class FileReader {
public:
    virtual ~FileReader() = default;
    // As Files::read_range answers.
    virtual bool read_range(std::uint64_t offset, std::uint64_t length, std::string& out, std::string& error) = 0;
};

// Held by a writer while it writes a staged copy: a clean-up leaves a
// held copy alone.
class StagedHold {
public:
    virtual ~StagedHold() = default;
};

// Every operation answers true on success; where it takes an error text it
// fills it on failure. Paths are UTF-8 text as scripts give them.
class Files {
public:
    virtual ~Files() = default;
    virtual bool stat(const std::string& path, FileStatus& out, std::string& error) = 0;
    virtual bool rename(const std::string& from, const std::string& to, std::string& error) = 0;
    // Renames a staged file over the file it replaces, as rename does;
    // `in_use` tells a refusal because no file can take `to`'s place (a
    // mount point, a file another program holds open), which a write in
    // place gets past, from other failures. The default renames and tells
    // none.
    virtual bool rename_over(const std::string& from, const std::string& to, std::string& error, bool& in_use);
    virtual bool read(const std::string& path, std::string& out, std::string& error) = 0;
    // The same contents as bytes; a storage that reads straight into them
    // spares a large file its second copy.
    virtual bool read_bytes(const std::string& path, std::vector<std::uint8_t>& out, std::string& error);
    // At most `length` bytes from `offset`; past the end gives the empty text.
    virtual bool read_range(const std::string& path, std::uint64_t offset, std::uint64_t length,
                            std::string& out, std::string& error);
    // The file opened for reading, or null with the reason. The default
    // reads it whole once and answers from that.
    virtual std::unique_ptr<FileReader> open_reader(const std::string& path, std::string& error);
    virtual bool write(const std::string& path, const std::string& data, bool append,
                       std::string& error) = 0;
    // A write for a caller that replaces a file through a copy staged
    // beside it: with `sync` the bytes are on the disk before it answers
    // (a flush that fails fails the write), and on failure `denied` tells a
    // refusal for want of rights (a folder that takes no new files, a
    // read-only file) from anything else (a full disk, a quota, a fault).
    // The default goes through write: nothing flushed, no refusal told.
    virtual bool write_checked(const std::string& path, const std::string& data, bool append, bool sync,
                               std::string& error, bool& denied);
    // After a rename into it, the entries of the folder holding `path` on
    // the disk. The default has nothing to flush.
    virtual bool sync_folder_of(const std::string& path, std::string& error);
    // The file a replacing write of `path` puts its new file in place of:
    // the file a symbolic link leads to (the link stays). The default is
    // `path` itself. False, with the system's words, for a chain of links
    // that loops.
    virtual bool replaced_file(const std::string& path, std::string& out, std::string& error);
    // Gives the staged file `temp` the access of the file it is to replace,
    // `target` (its permission bits exactly, its owner and group where that
    // may be set, its ACL and extended attributes), so the replacement is
    // the same file to everyone who used the old one. `cannot_keep` tells
    // that `temp` cannot be made that file (the caller writes `target` in
    // place instead) from a failure. The default carries nothing.
    virtual bool carry_access(const std::string& target, const std::string& temp, std::string& error,
                              bool& cannot_keep);
    // A hold on the staged file `temp` (just made, still empty) for as long
    // as it is written and renamed, or null where the storage has none
    // (the default).
    virtual std::unique_ptr<StagedHold> hold_staged(const std::string& temp);
    virtual bool list(const std::string& path, std::vector<DirListEntry>& out, std::string& error) = 0;
    virtual bool remove(const std::string& path, std::string& error) = 0;
    virtual bool exists(const std::string& path) = 0;
    virtual bool make_dir(const std::string& path, bool recursive, std::string& error);
    virtual bool remove_dir(const std::string& path, std::string& error);
    virtual bool is_dir(const std::string& path) = 0;
    // Written to a file that only its owner may use.
    virtual bool write_private(const std::string& path, const std::string& data, std::string& error);
    virtual bool absolute(const std::string& path, std::string& out, std::string& error) = 0;
};

}  // namespace ovex::userland::velth
