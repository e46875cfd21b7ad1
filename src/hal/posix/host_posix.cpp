#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <mntent.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "hal/env.h"
#include "hal/file_ops.h"
#include "hal/platform_host.h"
#include "hal/staged_files.h"
#include "hal/stop_cleanup.h"
#include "hal/text.h"

namespace ovex::hal {

namespace {

constexpr std::size_t kWritePiece = 1 << 20;
constexpr std::size_t kReadBlock = 65536;

std::string sys_text(int code) { return error_code_text(static_cast<std::uint32_t>(code)); }
Error path_error(ErrorKind kind, const std::string& path, int code) {
    return Error(kind, path + ": " + sys_text(code));
}
bool missing(int code) { return code == ENOENT || code == ENOTDIR; }

// Writes everything; false with errno set on failure.
bool write_all(int fd, ByteSpan bytes) {
    std::size_t done = 0;
    while (done < bytes.size) {
        const std::size_t piece = std::min(kWritePiece, bytes.size - done);
        const ssize_t n = ::write(fd, bytes.data + done, piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint64_t meminfo_kib(const char* key) {
    std::ifstream f("/proc/meminfo");
    std::string line;
    const std::size_t klen = std::strlen(key);
    while (std::getline(f, line)) {
        if (line.compare(0, klen, key) == 0 && line.size() > klen && line[klen] == ':') {
            return std::strtoull(line.c_str() + klen + 1, nullptr, 10);
        }
    }
    return 0;
}

std::string read_line_file(const std::string& path) {
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    return s;
}

bool pseudo_filesystem(const std::string& type) {
    static const char* const kinds[] = {"proc", "sysfs", "devtmpfs", "tmpfs", "ramfs", "devpts", "cgroup",
                                         "cgroup2", "mqueue", "securityfs", "debugfs", "tracefs", "pstore",
                                         "bpf", "autofs", "hugetlbfs", "configfs", "fusectl", "binfmt_misc",
                                         "nsfs", "efivarfs", "rpc_pipefs", "squashfs", "iso9660"};
    for (const char* k : kinds) {
        if (type == k) return true;
    }
    return false;
}

// The machine's facts, asked of the system at their first use rather than
// whenever the host is made: most start-ups only want its environment.
MachineInfo read_machine_info() {
    MachineInfo info;
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    info.processors = n > 0 ? static_cast<std::uint32_t>(n) : 1;
    utsname u{};
    if (::uname(&u) == 0) {
        const std::string m = u.machine;
        if (m == "x86_64" || m == "amd64") {
            info.architecture = "x86_64";
        } else if (m == "i386" || m == "i486" || m == "i586" || m == "i686") {
            info.architecture = "x86";
        } else if (m == "aarch64" || m == "arm64") {
            info.architecture = "arm64";
        } else {
            info.architecture = "unknown";
        }
    } else {
        info.architecture = "unknown";
    }
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) == 0) info.computer_name = name;
    struct sysinfo si{};
    if (::sysinfo(&si) == 0) {
        info.total_memory = static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
        const std::uint64_t avail = meminfo_kib("MemAvailable") * 1024;
        info.free_memory = avail ? avail : static_cast<std::uint64_t>(si.freeram) * si.mem_unit;
    }
    MemoryNode node;
    node.memory = info.total_memory;
    for (std::uint32_t i = 0; i < info.processors; ++i) node.processor_ids.push_back(i);
    info.memory_nodes.push_back(std::move(node));
    return info;
}

class PosixHost final : public PlatformHost {
public:
    // --- mappings -------------------------------------------------------

    Result<Mapping> map_memory(std::uint64_t size, std::uint8_t kind, const std::string& path) override {
        if (size == 0) return Error(error_kind::invalid, "zero-size mapping");
        Mapping m;
        m.size = size;
        m.kind = kind;
        if (kind == mapping_kind::private_memory) {
            void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) return Error(error_kind::exhausted, "VirtualAlloc: " + last_error_text());
            m.base = p;
            return m;
        }
        if (kind == mapping_kind::shared_memory) {
            const int fd = ::memfd_create("ovex", MFD_CLOEXEC);
            if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
                const std::string text = last_error_text();
                if (fd >= 0) ::close(fd);
                return Error(error_kind::io_error, "CreateFileMapping: " + text);
            }
            void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                const std::string text = last_error_text();
                ::close(fd);
                return Error(error_kind::exhausted, "MapViewOfFile: " + text);
            }
            m.base = p;
            m.mapping_handle = fd;
            return m;
        }
        if (kind == mapping_kind::file_backed) {
            if (path.empty()) return Error(error_kind::invalid, "persistent mapping needs a path");
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) return path_error(error_kind::io_error, path, errno);
            struct stat st{};
            if (::fstat(fd, &st) != 0 ||
                (static_cast<std::uint64_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
                const std::string text = last_error_text();
                ::close(fd);
                return Error(error_kind::io_error, text);
            }
            void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                const std::string text = last_error_text();
                ::close(fd);
                return Error(error_kind::exhausted, "MapViewOfFile: " + text);
            }
            m.base = p;
            m.mapping_handle = fd;
            m.path = path;
            return m;
        }
        return Error(error_kind::invalid, "");
    }

    void unmap_memory(Mapping& m) override {
        if (m.base) ::munmap(m.base, m.size);
        if (m.mapping_handle >= 0) ::close(m.mapping_handle);
        if (m.owns_name) ::shm_unlink(("/" + host_rules::mapping_base_name(m.path)).c_str());
        m.owns_name = false;
        m.base = nullptr;
        m.mapping_handle = -1;
        m.file_handle = nullptr;
    }

    Result<void> flush_mapping(const Mapping& m) override {
        if (m.kind != mapping_kind::file_backed || !m.base) return Result<void>();
        if (::msync(m.base, m.size, MS_SYNC) != 0) {
            return Result<void>(error_kind::io_error, "FlushViewOfFile: " + last_error_text());
        }
        if (m.mapping_handle >= 0 && ::fsync(m.mapping_handle) != 0) {
            return Result<void>(error_kind::io_error, "FlushFileBuffers: " + last_error_text());
        }
        return Result<void>();
    }

    Result<Mapping> map_named_memory(const std::string& name, std::uint64_t size, bool create) override {
        if (name.empty() || size == 0) return Error(error_kind::invalid, "a named mapping needs a name and a size");
        const std::string os_name = "/" + host_rules::mapping_base_name(name);
        int fd;
        if (create) {
            fd = ::shm_open(os_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) {
                return Error(error_kind::conflict, name + ": a mapping of that name already exists");
            }
            if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
                const int e = errno;
                ::close(fd);
                ::shm_unlink(os_name.c_str());
                return path_error(error_kind::io_error, name, e);
            }
        } else {
            fd = ::shm_open(os_name.c_str(), O_RDWR | O_CLOEXEC, 0);
        }
        if (fd < 0) return path_error(error_kind::io_error, name, errno);
        // Memory past the end of the object would fault when touched; asking
        // for more than the creator made is refused, as the view is on Windows.
        struct stat st{};
        if (!create && (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < size)) {
            ::close(fd);
            return Error(error_kind::exhausted, "MapViewOfFile: " + error_code_text(EINVAL));
        }
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            const std::string text = last_error_text();
            ::close(fd);
            if (create) ::shm_unlink(os_name.c_str());
            return Error(error_kind::exhausted, "MapViewOfFile: " + text);
        }
        Mapping m;
        m.base = p;
        m.size = size;
        m.kind = mapping_kind::shared_memory;
        m.mapping_handle = fd;
        m.path = name;
        // POSIX names outlive their users; the creator removes the name when
        // it lets go, as the last close does on Windows.
        m.owns_name = create;
        return m;
    }

    // --- files ----------------------------------------------------------

    Result<void> write_file_atomic(const std::string& path, ByteSpan bytes) override {
        // Each writer stages its own temporary file beside the target, so two
        // writers of one path never write into the same file; the last rename
        // wins and a reader sees one whole version or the other. The copy is
        // held (locked) from its making until the rename, so a clean-up at a
        // start tells it from one a killed writer left.
        // It is marked before it is made, so a stop never leaves it.
        std::string temp;
        StagedOnStop removed_on_stop;
        int fd = -1;
        for (int tries = 0; fd < 0; ++tries) {
            temp = next_staged_name(path);
            removed_on_stop.mark(temp);
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            // Left by an earlier process of the same number: the next one.
            if (fd < 0 && (errno != EEXIST || tries >= 1000)) return path_error(error_kind::io_error, temp, errno);
        }
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (!write_all(fd, bytes)) {
            const int e = errno;
            ::unlink(temp.c_str());
            ::close(fd);
            return Result<void>(error_kind::io_error, sys_text(e));
        }
        // A flush that fails means the new bytes may never reach the disk:
        // the old file stays.
        if (::fsync(fd) != 0) {
            const int e = errno;
            ::unlink(temp.c_str());
            ::close(fd);
            return Result<void>(error_kind::io_error, sys_text(e));
        }
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            const std::string text = last_error_text();
            ::unlink(temp.c_str());
            ::close(fd);
            return Result<void>(error_kind::io_error, "rename: " + text);
        }
        ::close(fd);
        // The rename itself lives in the folder, which a power cut could
        // still lose until it is flushed too. A folder that cannot be
        // flushed leaves the target old or new, never torn, and the new file
        // is in place, so the write is not reported as failed.
        sync_folder_of(path);
        return Result<void>();
    }

    Result<void> create_file_exclusive(const std::string& path, ByteSpan bytes) override {
        return create_new(path, bytes, 0666);
    }

    Result<void> create_file_private(const std::string& path, ByteSpan bytes) override {
        // Created owner-only from the start, so no reader can open it in
        // between creation and restriction.
        auto r = create_new(path, bytes, 0600);
        if (r.kind) return r;
        return set_owner_only(path, true);
    }

    Result<void> append_file(const std::string& path, ByteSpan bytes) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return path_error(error_kind::io_error, path, errno);
        if (!write_all(fd, bytes)) {
            const int e = errno;
            ::close(fd);
            return Result<void>(error_kind::io_error, sys_text(e));
        }
        // A flush that fails means the bytes may never reach the disk, which
        // the caller must hear; EINVAL is a file with nothing to flush
        // (/dev/null, a pipe).
        if (::fdatasync(fd) != 0 && errno != EINVAL) {
            const int e = errno;
            ::close(fd);
            return Result<void>(error_kind::io_error, sys_text(e));
        }
        if (::close(fd) != 0 && errno != EINTR) return Result<void>(error_kind::io_error, sys_text(errno));
        return Result<void>();
    }

    Result<std::vector<std::uint8_t>> read_file(const std::string& path) override {
        const int fd = open_existing(path);
        if (fd < 0) return open_error(path, errno);
        std::vector<std::uint8_t> out;
        std::size_t used = 0;
        for (;;) {
            out.resize(used + kReadBlock);
            const ssize_t n = ::read(fd, out.data() + used, kReadBlock);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int e = errno;
                ::close(fd);
                return Error(error_kind::io_error, sys_text(e));
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
        ::close(fd);
        out.resize(used);
        return out;
    }

    Result<std::vector<std::uint8_t>> read_file_range(const std::string& path, std::uint64_t offset,
                                                      std::uint64_t count) override {
        const int fd = open_existing(path);
        if (fd < 0) return open_error(path, errno);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
        std::size_t used = 0;
        while (used < count) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kWritePiece, count - used));
            const ssize_t n = ::pread(fd, out.data() + used, piece, static_cast<off_t>(offset + used));
            if (n < 0) {
                if (errno == EINTR) continue;
                const int e = errno;
                ::close(fd);
                // An offset past what the system can seek to reads nothing.
                if (e == EINVAL) break;
                return Error(error_kind::io_error, sys_text(e));
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
        ::close(fd);
        out.resize(used);
        return out;
    }

    Result<std::vector<std::string>> list_dir(const std::string& path) override {
        DIR* d = ::opendir(path.c_str());
        if (!d) {
            // A file where a directory was expected exists: that is no
            // missing path.
            const int e = errno;
            struct stat st{};
            if (e == ENOTDIR && ::stat(path.c_str(), &st) == 0) return path_error(error_kind::io_error, path, e);
            return open_error(path, e);
        }
        std::vector<std::string> out;
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            out.push_back(n);
        }
        ::closedir(d);
        return out;
    }

    Result<void> create_dirs(const std::string& path) override {
        for (const auto& step : host_rules::create_dirs_steps(path, false)) {
            if (::mkdir(step.c_str(), 0777) != 0 && errno != EEXIST) {
                return Result<void>(error_kind::io_error, step + ": " + last_error_text());
            }
        }
        return Result<void>();
    }

    bool exists(const std::string& path) override {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0;
    }

    Result<FileInfo> stat(const std::string& path) override {
        struct stat st{}, lst{};
        if (::lstat(path.c_str(), &lst) != 0) return Error(error_kind::not_found, path);
        const bool link = S_ISLNK(lst.st_mode);
        // A dangling link still describes itself.
        if (!link || ::stat(path.c_str(), &st) != 0) st = lst;
        FileInfo fi;
        fi.is_directory = S_ISDIR(st.st_mode);
        fi.size = fi.is_directory ? 0 : static_cast<std::uint64_t>(st.st_size);
        fi.is_link = link;
        fi.executable = host_rules::executable_by_name(path) ||
                        (!fi.is_directory && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0);
        fi.file_id = st.st_ino;
        const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        fi.modified_ns = ns > 0 ? ns : 0;
        fi.device = st.st_dev;
        fi.mode = st.st_mode & 07777;
        fi.link_count = st.st_nlink;
        return fi;
    }

    Result<void> remove(const std::string& path) override {
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) return path_error(error_kind::io_error, path, errno);
        const int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
        if (rc != 0) return path_error(error_kind::io_error, path, errno);
        return Result<void>();
    }

    Result<void> rename(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return path_error(error_kind::io_error, from, errno);
        return Result<void>();
    }

    Result<void> set_owner_only(const std::string& path, bool owner_only) override {
        if (!owner_only) return Result<void>();
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return path_error(error_kind::io_error, path, errno);
        const mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if (::chmod(path.c_str(), mode) != 0) return path_error(error_kind::io_error, path, errno);
        return Result<void>();
    }

    // --- clocks, randomness, machine -------------------------------------

    std::uint64_t monotonic_ns() override {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
    }

    std::int64_t wall_clock_ns() override {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }

    void random_bytes(MutableByteSpan out) override {
        std::size_t done = 0;
        while (done < out.size) {
            const ssize_t n = ::getrandom(out.data + done, out.size - done, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                std::fprintf(stderr, "fatal: the system random generator failed: %s\n", last_error_text().c_str());
                std::fflush(stderr);
                std::abort();
            }
            done += static_cast<std::size_t>(n);
        }
    }

    const MachineInfo& machine_info() override {
        std::call_once(info_once_, [this] { info_ = read_machine_info(); });
        return info_;
    }

    std::uint64_t available_memory() override {
        const std::uint64_t kib = meminfo_kib("MemAvailable");
        return kib ? kib * 1024 : machine_info().free_memory;
    }

    Result<std::vector<Volume>> volumes(const std::string& path) override {
        std::vector<Volume> out;
        FILE* f = ::setmntent("/proc/self/mounts", "r");
        if (f) {
            mntent ent{};
            char buf[4096];
            while (::getmntent_r(f, &ent, buf, sizeof buf)) {
                if (pseudo_filesystem(ent.mnt_type)) continue;
                struct statvfs vs{};
                if (::statvfs(ent.mnt_dir, &vs) != 0 || vs.f_blocks == 0) continue;
                Volume v;
                v.name = ent.mnt_fsname;
                v.mount_point = ent.mnt_dir;
                v.total_bytes = static_cast<std::uint64_t>(vs.f_blocks) * vs.f_frsize;
                const std::uint64_t avail = static_cast<std::uint64_t>(vs.f_bavail) * vs.f_frsize;
                v.used_bytes = v.total_bytes > avail ? v.total_bytes - avail : 0;
                // A later mount over the same directory hides the earlier one.
                std::erase_if(out, [&](const Volume& o) { return o.mount_point == v.mount_point; });
                out.push_back(std::move(v));
            }
            ::endmntent(f);
        }
        // Only an absolute path names a volume, as only a drive path does on
        // Windows; the longest mount directory holding it wins.
        if (!path.empty() && path[0] == '/') {
            char* real = ::realpath(path.c_str(), nullptr);
            const std::string p = real ? real : path;
            std::free(real);
            std::size_t best = out.size(), best_len = 0;
            for (std::size_t i = 0; i < out.size(); ++i) {
                const std::string& mp = out[i].mount_point;
                const bool under = mp == "/" || p == mp || (p.rfind(mp, 0) == 0 && p.size() > mp.size() && p[mp.size()] == '/');
                if (under && mp.size() >= best_len) {
                    best = i;
                    best_len = mp.size();
                }
            }
            if (best < out.size()) {
                Volume v = std::move(out[best]);
                v.holds_path = true;
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(best));
                out.insert(out.begin(), std::move(v));
            }
        }
        return out;
    }

    // --- network ----------------------------------------------------------

    Result<std::vector<NetworkInterface>> network_interfaces() override {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return Error(error_kind::io_error, "getifaddrs: " + last_error_text());
        std::vector<NetworkInterface> out;
        std::map<std::string, std::size_t> index;
        auto entry = [&](const char* name) -> NetworkInterface& {
            auto it = index.find(name);
            if (it != index.end()) return out[it->second];
            index[name] = out.size();
            out.push_back(NetworkInterface{});
            out.back().name = name;
            return out.back();
        };
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_name) continue;
            NetworkInterface& ni = entry(a->ifa_name);
            ni.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
            ni.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
            if (!a->ifa_addr) continue;
            if (a->ifa_addr->sa_family == AF_INET && ni.address.empty()) {
                char text[INET_ADDRSTRLEN] = {0};
                const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
                if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) ni.address = text;
                if (a->ifa_netmask) {
                    const auto* mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
                    ni.prefix = static_cast<std::uint8_t>(__builtin_popcount(mask->sin_addr.s_addr));
                }
            } else if (a->ifa_addr->sa_family == AF_PACKET) {
                const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
                ni.mac = host_rules::mac_text(ll->sll_addr, ll->sll_halen);
            }
        }
        ::freeifaddrs(list);
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (auto& ni : out) {
            if (s >= 0) {
                ifreq req{};
                std::strncpy(req.ifr_name, ni.name.c_str(), IFNAMSIZ - 1);
                if (::ioctl(s, SIOCGIFMTU, &req) == 0) ni.mtu = static_cast<std::uint32_t>(req.ifr_mtu);
            }
            const std::string sys = "/sys/class/net/" + ni.name;
            const long long mbit = std::atoll(read_line_file(sys + "/speed").c_str());
            ni.speed = mbit > 0 ? static_cast<std::uint64_t>(mbit) * 1000000ULL : 0;
            struct stat st{};
            ni.wireless = ::stat((sys + "/wireless").c_str(), &st) == 0;
        }
        if (s >= 0) ::close(s);
        return out;
    }

    Result<std::vector<Neighbour>> neighbours() override {
        std::ifstream f("/proc/net/arp");
        if (!f) return Error(error_kind::io_error, "/proc/net/arp: " + last_error_text());
        std::vector<Neighbour> out;
        std::string line;
        std::getline(f, line);  // the heading
        while (std::getline(f, line)) {
            std::istringstream row(line);
            std::string ip, hw_type, flags, mac, mask, dev;
            if (!(row >> ip >> hw_type >> flags >> mac >> mask >> dev)) continue;
            if (std::strtoul(flags.c_str(), nullptr, 16) == 0) continue;  // incomplete entry
            in_addr a{};
            if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) continue;
            const std::uint32_t h = ntohl(a.s_addr);
            if ((h >> 28) == 0xE || h == 0xFFFFFFFFu) continue;
            std::uint8_t b[6];
            unsigned v[6];
            if (mac.size() != 17 ||
                std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
                continue;
            }
            for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(v[i]);
            out.push_back(Neighbour{ip, host_rules::mac_text(b, 6), dev});
        }
        return out;
    }

    std::string get_env(const char* name) override {
        if (!name) return {};
        std::lock_guard<std::recursive_mutex> hold(environment_mutex());
        const char* v = std::getenv(name);
        return v ? v : "";
    }

private:
    static int open_existing(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st{};
        // A directory opens on POSIX but cannot be read as a file.
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            errno = EISDIR;
            return -1;
        }
        return fd;
    }
    static Error open_error(const std::string& path, int code) {
        return path_error(missing(code) ? error_kind::not_found : error_kind::io_error, path, code);
    }

    Result<void> create_new(const std::string& path, ByteSpan bytes, mode_t mode) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            const int e = errno;
            return path_error(e == EEXIST ? error_kind::conflict : error_kind::io_error, path, e);
        }
        if (!write_all(fd, bytes)) {
            const int e = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return path_error(error_kind::io_error, path, e);
        }
        if (::fsync(fd) != 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return path_error(error_kind::io_error, path, e);
        }
        ::close(fd);
        return Result<void>();
    }

    std::once_flag info_once_;
    MachineInfo info_;
};

}  // namespace

std::unique_ptr<PlatformHost> make_posix_host() { return std::make_unique<PosixHost>(); }

PlatformHost& platform_host() {
    static std::unique_ptr<PlatformHost> host = make_posix_host();
    return *host;
}

void* load_library(const std::string& name) { return ::dlopen(name.c_str(), RTLD_NOW); }

void* load_symbol(void* handle, const std::string& name) {
    if (!handle) return nullptr;
    return ::dlsym(handle, name.c_str());
}

}  // namespace ovex::hal
