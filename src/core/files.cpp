#include "core/files.h"

#include <algorithm>
#include <fstream>
#include <utility>

#include "core/native_fs.h"
#include "hal/platform_host.h"

namespace ovex::userland::velth {

namespace fs = std::filesystem;
using native_fs::Kind;
using native_fs::kind_of;
using native_fs::to_path;

bool Files::read_bytes(const std::string& path, std::vector<std::uint8_t>& out, std::string& error) {
    std::string text;
    if (!read(path, text, error)) return false;
    out.assign(text.begin(), text.end());
    return true;
}

bool read_open_range(std::istream& in, std::uint64_t offset, std::uint64_t length, std::string& out,
                     std::string& error) {
    in.seekg(0, std::ios::end);
    const std::uint64_t size = static_cast<std::uint64_t>(in.tellg());
    out.clear();
    if (offset >= size) return true;
    const std::uint64_t n = std::min(size - offset, length);
    out.resize(n);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(out.data(), static_cast<std::streamsize>(n));
    if (static_cast<std::uint64_t>(in.gcount()) != n) {
        out.clear();
        error = "read failed";
        return false;
    }
    return true;
}

bool Files::read_range(const std::string& path, std::uint64_t offset, std::uint64_t length, std::string& out,
                       std::string& error) {
    fs::path p = to_path(path);
    std::ifstream in;
    // A folder opens on some systems but never reads; treat it as unopenable.
    if (kind_of(p) != Kind::folder) in.open(p, std::ios::binary);
    if (!in.is_open()) {
        Kind k = kind_of(p);
        error = (k == Kind::missing || k == Kind::error) ? "no such file" : "cannot open";
        return false;
    }
    return read_open_range(in, offset, length, out, error);
}

namespace {

class HeldReader final : public FileReader {
public:
    explicit HeldReader(std::string bytes) : bytes_(std::move(bytes)) {}
    bool read_range(std::uint64_t offset, std::uint64_t length, std::string& out, std::string&) override {
        out.clear();
        if (offset < bytes_.size()) out = bytes_.substr(offset, std::min<std::uint64_t>(length, bytes_.size() - offset));
        return true;
    }

private:
    std::string bytes_;
};

}  // namespace

std::unique_ptr<FileReader> Files::open_reader(const std::string& path, std::string& error) {
    std::string bytes;
    if (!read(path, bytes, error)) return nullptr;
    return std::make_unique<HeldReader>(std::move(bytes));
}

bool Files::write_checked(const std::string& path, const std::string& data, bool append, bool, std::string& error,
                          bool& denied) {
    denied = false;
    return write(path, data, append, error);
}

bool Files::rename_over(const std::string& from, const std::string& to, std::string& error, bool& in_use) {
    in_use = false;
    return rename(from, to, error);
}

bool Files::sync_folder_of(const std::string&, std::string&) { return true; }

bool Files::replaced_file(const std::string& path, std::string& out, std::string&) {
    out = path;
    return true;
}

bool Files::carry_access(const std::string&, const std::string&, std::string&, bool& cannot_keep) {
    cannot_keep = false;
    return true;
}

std::unique_ptr<StagedHold> Files::hold_staged(const std::string&) { return nullptr; }

bool Files::make_dir(const std::string& path, bool recursive, std::string& error) {
    fs::path p = to_path(path);
    if (kind_of(p) == Kind::folder) return true;
    std::error_code ec;
    bool made = recursive ? fs::create_directories(p, ec) : fs::create_directory(p, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!made && kind_of(p) != Kind::folder) {
        error = "not made";
        return false;
    }
    return true;
}

bool Files::remove_dir(const std::string& path, std::string& error) {
    fs::path p = to_path(path);
    if (kind_of(p) != Kind::folder) {
        error = "no such directory";
        return false;
    }
    std::error_code ec;
    bool empty = fs::is_empty(p, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!empty) {
        error = "not empty";
        return false;
    }
    bool removed = fs::remove(p, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!removed) {
        error = "not removed";
        return false;
    }
    return true;
}

bool Files::write_private(const std::string& path, const std::string& data, std::string& error) {
    // The data goes into a new file that is owner-only from its creation,
    // which then replaces the target: no one can open it in between.
    hal::PlatformHost& host = hal::platform_host();
    std::uint8_t nonce[8];
    host.random_bytes(hal::MutableByteSpan(nonce, sizeof nonce));
    std::string temp = path + ".private-";
    static const char* digits = "0123456789abcdef";
    for (std::uint8_t b : nonce) {
        temp += digits[b >> 4];
        temp += digits[b & 15];
    }
    // The system's words for what went wrong, without the staged file's
    // name, which the caller never gave.
    auto reason_of = [&temp](const std::string& message) {
        if (message.rfind(temp + ": ", 0) == 0) return message.substr(temp.size() + 2);
        return message.empty() ? std::string("write failed") : message;
    };
    auto made = host.create_file_private(temp, hal::ByteSpan(data));
    if (made.kind) {
        error = reason_of(made.message);
        return false;
    }
    auto moved = host.rename(temp, path);
    if (moved.kind) {
        // A read-only target refuses to be replaced on some systems.
        std::error_code ec;
        fs::permissions(to_path(path), fs::perms::owner_write, fs::perm_options::add, ec);
        moved = host.rename(temp, path);
    }
    if (moved.kind) {
        host.remove(temp);
        error = reason_of(moved.message);
        return false;
    }
    return true;
}

}  // namespace ovex::userland::velth
