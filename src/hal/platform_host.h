// The platform host: every access of the system to files, clocks,
// randomness, machine and network facts, the environment and shared memory
// goes through one PlatformHost object, reached with platform_host().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hal/result.h"

namespace ovex::hal {

// Bytes handed to the host: a pointer to the first byte and a count.
struct ByteSpan {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    ByteSpan() = default;
    ByteSpan(const void* p, std::size_t n) : data(static_cast<const std::uint8_t*>(p)), size(n) {}
    ByteSpan(const std::vector<std::uint8_t>& v) : data(v.data()), size(v.size()) {}
    ByteSpan(std::string_view s) : data(reinterpret_cast<const std::uint8_t*>(s.data())), size(s.size()) {}
    ByteSpan(const std::string& s) : ByteSpan(std::string_view(s)) {}
};

// Bytes the host writes into.
struct MutableByteSpan {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;

    MutableByteSpan() = default;
    MutableByteSpan(void* p, std::size_t n) : data(static_cast<std::uint8_t*>(p)), size(n) {}
    MutableByteSpan(std::vector<std::uint8_t>& v) : data(v.data()), size(v.size()) {}
};

struct FileInfo {
    bool is_directory = false;
    std::uint64_t size = 0;
    bool is_link = false;     // symbolic link, junction or other reparse point
    bool executable = false;  // by name (.exe .bat .cmd .com); on POSIX also any execute bit
    std::uint64_t file_id = 0;    // POSIX inode; 0 on Windows
    std::int64_t modified_ns = 0;  // since 1970-01-01 UTC; 0 at or before it
    std::uint64_t device = 0;      // POSIX device; 0 on Windows
    std::uint32_t mode = 0;        // POSIX permission bits; 0 on Windows
    std::uint64_t link_count = 0;  // POSIX hard links; 0 on Windows
};

struct DirEntry {
    std::string name;
    char kind = '?';  // '?': the host does not say
};

// A read-only view of a whole file.
struct FileView {
    virtual ~FileView() = default;
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
};

// The view that owns its bytes, as the default PlatformHost::view_file returns.
struct Held final : FileView {
    explicit Held(std::vector<std::uint8_t>&& b) : bytes(std::move(b)) {
        data = bytes.data();
        size = bytes.size();
    }
    std::vector<std::uint8_t> bytes;
};

namespace mapping_kind {
inline constexpr std::uint8_t private_memory = 0;
inline constexpr std::uint8_t shared_memory = 1;  // every named mapping is of this kind
inline constexpr std::uint8_t file_backed = 2;
}  // namespace mapping_kind

struct Mapping {
    void* base = nullptr;  // null once released
    std::uint64_t size = 0;
    std::uint8_t kind = 0;
    std::int32_t mapping_handle = -1;  // the mapping object (Windows section, POSIX descriptor); -1 when none
    std::string path;                  // backing file (kind 2) or the caller's name (named mappings)
    void* file_handle = nullptr;       // Windows: the backing file of kind 2
    void* reserved = nullptr;
    bool owns_name = false;  // POSIX: this mapping created the name and removes it when unmapped
};

struct MemoryNode {
    std::uint32_t id = 0;
    std::uint64_t memory = 0;
    std::vector<std::uint32_t> processor_ids;
};

struct MachineInfo {
    std::uint32_t processors = 1;
    std::uint64_t total_memory = 0;
    std::uint64_t free_memory = 0;
    std::vector<MemoryNode> memory_nodes;
    std::string architecture;  // "x86", "x86_64", "arm64" or "unknown"
    std::string computer_name;
};

struct Volume {
    std::string name;         // Windows: "C:\"; POSIX: the mounted device
    std::string mount_point;  // Windows: "C:/"; POSIX: the mount directory
    std::string kind = "filesystem";
    std::uint64_t total_bytes = 0;
    std::uint64_t used_bytes = 0;  // total minus the bytes free to this user
    std::uint32_t block_size = 4096;
    bool holds_path = false;
};

struct NetworkInterface {
    std::string name;
    std::string address;  // first IPv4 address, dotted; empty when none
    std::string mac;      // "aa:bb:cc:dd:ee:ff" for 6-byte hardware addresses, else empty
    std::uint64_t speed = 0;  // bits per second
    std::uint32_t mtu = 0;
    std::uint8_t prefix = 0;  // on-link prefix length of address
    bool up = false;
    bool loopback = false;
    bool wireless = false;  // POSIX: a wireless device; always false on Windows
};

// Windows headers define `interface` as a macro; the field keeps its name.
#pragma push_macro("interface")
#undef interface
struct Neighbour {
    std::string address;
    std::string mac;
    std::string interface;  // friendly name of the interface; empty when unknown
};
#pragma pop_macro("interface")

// The host interface. The slot order is fixed; slots marked reserved have no
// caller and keep the behaviour given here.
class PlatformHost {
public:
    virtual ~PlatformHost() = default;

    virtual Result<Mapping> map_memory(std::uint64_t size, std::uint8_t kind, const std::string& path) = 0;
    virtual void unmap_memory(Mapping& mapping) = 0;
    virtual Result<void> flush_mapping(const Mapping& mapping) = 0;
    // A temporary file (the path and ".tmp") moved over the target, so the
    // target holds either its old contents or all of the new ones.
    virtual Result<void> write_file_atomic(const std::string& path, ByteSpan bytes) = 0;
    virtual Result<void> write_file(const std::string& path, ByteSpan bytes) { return write_file_atomic(path, bytes); }
    virtual Result<void> reserved_6(const std::string& path, ByteSpan bytes) { return append_log(path, bytes); }
    virtual Result<void> reserved_7(const std::string&, ByteSpan) { return Result<void>(); }
    virtual Result<void> reserved_8(const std::string& path, ByteSpan bytes) { return reserved_7(path, bytes); }
    virtual Result<void> write_direct(const std::string&, ByteSpan, std::uint64_t) {
        return Result<void>(error_kind::unsupported, "no direct writes");
    }
    virtual Result<void> reserved_10(const std::string& path) { return remove(path); }
    virtual Result<void> reserved_11(const std::string& path, ByteSpan bytes) { return write_file(path, bytes); }
    virtual Result<void> append_log(const std::string& path, ByteSpan bytes) { return append_file(path, bytes); }
    virtual Result<void> reserved_13(const std::string&) { return Result<void>(); }
    virtual Result<void> reserved_14(const std::string& path) { return reserved_13(path); }
    // Creates a new file with the bytes; conflict when the path exists.
    virtual Result<void> create_file_exclusive(const std::string& path, ByteSpan bytes) = 0;
    virtual Result<void> create_file_private(const std::string& path, ByteSpan bytes) = 0;
    virtual Result<void> reserved_17(const std::string& path, ByteSpan bytes) {
        return create_file_exclusive(path, bytes);
    }
    virtual void reserved_18() {}
    virtual Result<void> reserved_19(const std::string&) { return Result<void>(); }
    virtual Result<void> append_file(const std::string& path, ByteSpan bytes) = 0;
    virtual Result<std::vector<std::uint8_t>> read_file(const std::string& path) = 0;
    virtual Result<std::shared_ptr<const FileView>> view_file(const std::string& path) {
        auto bytes = read_file(path);
        if (!bytes.ok) return std::move(bytes.error);
        return std::shared_ptr<const FileView>(std::make_shared<Held>(std::move(bytes.value())));
    }
    // At most count bytes from offset; fewer at the end of the file. The
    // buffer is sized to count first, so callers bound count.
    virtual Result<std::vector<std::uint8_t>> read_file_range(const std::string& path, std::uint64_t offset,
                                                              std::uint64_t count) = 0;
    virtual Result<std::vector<std::string>> list_dir(const std::string& path) = 0;
    virtual Result<std::vector<DirEntry>> list_dir_entries(const std::string& path) {
        auto names = list_dir(path);
        if (!names.ok) return std::move(names.error);
        std::vector<DirEntry> out;
        out.reserve(names.value().size());
        for (auto& n : names.value()) out.push_back(DirEntry{std::move(n), '?'});
        return out;
    }
    // The directory and every missing parent; the path is split on '/'.
    virtual Result<void> create_dirs(const std::string& path) = 0;
    virtual bool exists(const std::string& path) = 0;
    virtual Result<FileInfo> stat(const std::string& path) = 0;
    // A file, or an empty directory.
    virtual Result<void> remove(const std::string& path) = 0;
    virtual Result<void> copy_file(const std::string& from, const std::string& to) {
        auto bytes = read_file(from);
        if (!bytes.ok) return std::move(bytes.error);
        return write_file_atomic(to, ByteSpan(bytes.value()));
    }
    // Replaces an existing target; never copies across volumes.
    virtual Result<void> rename(const std::string& from, const std::string& to) = 0;
    virtual Result<void> set_owner_only(const std::string& path, bool owner_only) = 0;
    virtual Result<void> create_symlink(const std::string&, const std::string&) {
        return Result<void>(error_kind::unsupported, "this substrate has no symbolic links");
    }
    virtual Result<std::string> read_symlink(const std::string&) {
        return Result<std::string>(error_kind::unsupported, "this substrate has no symbolic links");
    }
    virtual std::uint64_t monotonic_ns() = 0;
    virtual std::int64_t wall_clock_ns() = 0;
    // From the system's cryptographic generator. Never falls back to a
    // predictable source: when the generator fails the process ends.
    virtual void random_bytes(MutableByteSpan out) = 0;
    virtual const MachineInfo& machine_info() = 0;
    virtual std::uint64_t available_memory() = 0;
    virtual Result<std::vector<Volume>> volumes(const std::string& path) = 0;
    virtual Result<std::vector<NetworkInterface>> network_interfaces() = 0;
    virtual Result<std::vector<Neighbour>> neighbours() = 0;
    virtual Result<std::vector<std::string>> reserved_43() { return std::vector<std::string>{}; }
    virtual bool reserved_44() { return true; }
    virtual void reserved_45() {}
    virtual void reserved_46() {}
    // The variable's value; an empty string when it is unset or empty.
    virtual std::string get_env(const char* name) = 0;
    virtual Result<Mapping> map_named_memory(const std::string& name, std::uint64_t size, bool create) = 0;
    virtual void reserved_49() {}
};

// The process's one host, built on first use (thread-safe) and destroyed at
// process exit.
PlatformHost& platform_host();

// The native host of this build: make_windows_host on Windows,
// make_posix_host elsewhere. Each is defined only in its own build.
std::unique_ptr<PlatformHost> make_windows_host();
std::unique_ptr<PlatformHost> make_posix_host();

// Dynamic libraries: an opaque module handle or null; a symbol's address or
// null (a null handle gives null).
void* load_library(const std::string& name);
void* load_symbol(void* handle, const std::string& name);

// Rules the hosts share, kept free of system calls so both builds test them.
namespace host_rules {

// ".exe", ".bat", ".cmd" or ".com" (any case) from the last '.' of the path.
inline bool executable_by_name(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(path.substr(dot));
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return ext == ".exe" || ext == ".bat" || ext == ".cmd" || ext == ".com";
}

// The directories create_dirs makes, in order, each ending in '/'. Empty
// pieces add a '/' and make nothing; drive roots ("C:/") are skipped when
// skip_drive_roots is set.
inline std::vector<std::string> create_dirs_steps(std::string_view path, bool skip_drive_roots) {
    std::vector<std::string> steps;
    std::string prefix;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        const std::string_view piece = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (piece.empty()) {
            // A trailing '/' ends the path; it is not a further empty piece.
            if (end == std::string_view::npos) break;
            prefix.push_back('/');
        } else {
            prefix += piece;
            prefix.push_back('/');
            const bool drive_root = prefix.size() <= 3 && prefix.size() >= 2 && prefix[1] == ':';
            if (!(skip_drive_roots && drive_root)) steps.push_back(prefix);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return steps;
}

inline std::string mac_text(const std::uint8_t* bytes, std::size_t length) {
    if (length != 6) return {};
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < 6; ++i) {
        if (i) s.push_back(':');
        s.push_back(hex[bytes[i] >> 4]);
        s.push_back(hex[bytes[i] & 15]);
    }
    return s;
}

// 100-ns ticks since 1601-01-01 (a Windows file time).
inline constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
// A file's modification time: 0 at or before 1970.
inline std::int64_t file_time_to_unix_ns(std::uint64_t ticks) {
    if (ticks <= kUnixEpochTicks) return 0;
    return static_cast<std::int64_t>((ticks - kUnixEpochTicks) * 100);
}
// The wall clock: T x 100 - 11,644,473,600,000,000,000 in wrapping arithmetic.
inline std::int64_t wall_clock_from_ticks(std::uint64_t ticks) {
    return static_cast<std::int64_t>(ticks * 100ULL - 11644473600000000000ULL);
}

// Windows drive volumes: the one whose letter matches a "X:..." path is
// flagged and moved to the front; otherwise nothing is flagged.
inline void flag_drive_volume(std::vector<Volume>& vols, std::string_view path) {
    if (path.size() < 2 || path[1] != ':') return;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < vols.size(); ++i) {
        if (!vols[i].mount_point.empty() && lower(vols[i].mount_point[0]) == lower(path[0])) {
            Volume v = std::move(vols[i]);
            v.holds_path = true;
            vols.erase(vols.begin() + static_cast<std::ptrdiff_t>(i));
            vols.insert(vols.begin(), std::move(v));
            return;
        }
    }
}

// Windows library names: the name, then for "libx.so..." also "x.dll".
inline std::vector<std::string> windows_library_candidates(const std::string& name) {
    std::vector<std::string> out{name};
    const std::size_t so = name.find(".so");
    if (name.size() >= 3 && so != std::string::npos) {
        std::string stem = name.substr(0, so);
        if (stem.rfind("lib", 0) == 0) stem = stem.substr(3);
        out.push_back(stem + ".dll");
    }
    return out;
}

// The system name of a named mapping: one leading '/' dropped, so "/cache"
// and "cache" are the same memory.
inline std::string mapping_base_name(std::string_view name) {
    if (!name.empty() && name[0] == '/') name.remove_prefix(1);
    return "ovex_" + std::string(name);
}

}  // namespace host_rules

}  // namespace ovex::hal
