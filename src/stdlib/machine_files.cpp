// replace_machine_file: the steps write_file takes, for writers of this
// machine's files that hold no Vm, so that every save keeps a file what it
// was in the same way.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/files.h"
#include "core/native_fs.h"
#include "hal/file_access.h"
#include "hal/file_ops.h"
#include "stdlib/system_builtins.h"

namespace ovex::userland::velth {

namespace {

namespace fs = std::filesystem;
using native_fs::Kind;
using native_fs::kind_of;
using native_fs::to_path;

// Only what a replacing write asks of its storage goes to the system;
// listing and absolute paths are not needed for it.
class MachineFiles final : public Files {
public:
    bool stat(const std::string& path, FileStatus& out, std::string& error) override {
        std::error_code ec;
        const fs::file_status st = fs::status(to_path(path), ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        out.dir = st.type() == fs::file_type::directory;
        // Keeps the nine permission bits plus set-user-ID, set-group-ID and sticky, and drops
        // anything above them.
        out.mode = static_cast<std::uint32_t>(st.permissions()) & 07777;
        return true;
    }
    bool rename(const std::string& from, const std::string& to, std::string& error) override {
        return answer(hal::rename_replacing(from, to), error);
    }
    bool rename_over(const std::string& from, const std::string& to, std::string& error, bool& in_use) override {
        const Error moved = hal::rename_replacing(from, to);
        // Reported apart from the general failure, so the caller can tell a target that is busy
        // from other errors. It is set on success too, where it becomes false.
        in_use = moved.kind == error_kind::busy;
        return answer(moved, error);
    }
    bool read(const std::string& path, std::string& out, std::string& error) override {
        // Binary mode stops Windows from translating line endings, so the bytes come back exactly
        // as stored.
        std::ifstream in(to_path(path), std::ios::binary);
        if (!in) {
            error = "cannot open";
            return false;
        }
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }
    bool write(const std::string& path, const std::string& data, bool append, std::string& error) override {
        bool denied = false;
        // Writes without asking for a sync and drops the denied flag, which this form of the call
        // cannot report.
        return write_checked(path, data, append, false, error, denied);
    }
    bool write_checked(const std::string& path, const std::string& data, bool append, bool sync, std::string& error,
                       bool& denied) override {
        // Set first so that the folder case below also leaves it defined.
        denied = false;
        // Checked ahead of the write so that a folder gives this plain reason instead of whatever
        // the system reports.
        if (kind_of(to_path(path)) == Kind::folder) {
            error = "is a directory";
            return false;
        }
        const Error e = hal::write_file_bytes(path, data.data(), data.size(), append, sync);
        denied = e.kind == error_kind::denied;
        return answer(e, error);
    }
    bool sync_folder_of(const std::string& path, std::string& error) override {
        return answer(hal::sync_folder_of(path), error);
    }
    bool replaced_file(const std::string& path, std::string& out, std::string& error) override {
        return answer(hal::find_link_end(path, out), error);
    }
    bool carry_access(const std::string& target, const std::string& temp, std::string& error,
                      bool& cannot_keep) override {
        const Error e = hal::copy_file_access(target, temp);
        // Unsupported still returns false like any other failure; the flag lets the caller decide
        // whether to go on without the access settings.
        cannot_keep = e.kind == error_kind::unsupported;
        return answer(e, error);
    }
    bool list(const std::string&, std::vector<DirListEntry>&, std::string& error) override {
        // Fails outright instead of returning an empty list, which would look like an empty
        // folder.
        error = "not listed here";
        return false;
    }
    bool remove(const std::string& path, std::string& error) override {
        std::error_code ec;
        // fs::remove also returns false without an error code when nothing was there, hence the
        // two messages.
        if (fs::remove(to_path(path), ec)) return true;
        error = ec ? ec.message() : "no such file";
        return false;
    }
    // True for a regular file kind alone; a folder at that path answers false here and true in
    // is_dir.
    bool exists(const std::string& path) override { return kind_of(to_path(path)) == Kind::file; }
    bool is_dir(const std::string& path) override { return kind_of(to_path(path)) == Kind::folder; }
    bool absolute(const std::string& path, std::string& out, std::string&) override {
        // Hands the path back unchanged and reports success, so a relative path stays relative.
        out = path;
        return true;
    }

private:
    // Turns a hal Error into the bool and text that Files uses. A zero kind is success and leaves
    // error as it was; an empty message becomes "write failed", so a failure always has a reason.
    static bool answer(const Error& e, std::string& error) {
        if (!e.kind) return true;
        error = e.message.empty() ? std::string("write failed") : e.message;
        return false;
    }
};

}  // namespace

bool replace_machine_file(const std::string& path, const std::string& data, std::string& reason) {
    // MachineFiles holds no state, so a fresh one per call is enough. replace_file decides the
    // order of the steps and reaches the disk through the overrides above; on failure the cause is
    // left in reason.
    MachineFiles files;
    return replace_file(files, path, data, false, reason);
}

}  // namespace ovex::userland::velth
