/*
 * Implements the host interface on Win32: memory mappings, files, clocks, random bytes, drives,
 * network tables and environment variables, plus library loading. Callers reach one shared object
 * through platform_host, and its methods turn UTF-8 arguments into wide strings, make the system
 * call and turn a failure into an Error with the system's text. Resources do not stay in the
 * object: file handles are closed before a method returns, while a mapping's handles travel in the
 * Mapping until unmap_memory releases them. winsock2.h has to come before windows.h, which would
 * otherwise pull in the older, clashing winsock.h.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <iphlpapi.h>
#include <aclapi.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "hal/windows/staging_file_windows.h"
#include "hal/platform_host.h"
#include "hal/text.h"
#include "hal/windows/wide_path_windows.h"

// Neighbour::interface is a field here, not the COM keyword macro.
#undef interface

namespace ovex::hal {

std::string win32_error_text(DWORD code) { return error_code_text(code); }

namespace {

// Largest piece given to one WriteFile or ranged ReadFile call, 1048576 bytes, so a 64-bit length
// is never squeezed into the call's DWORD count.
constexpr DWORD kWritePiece = 1 << 20;
constexpr DWORD kReadBlock = 65536;

std::wstring wide(const std::string& s) {
    const std::u16string w = utf8_to_utf16(s);
    return std::wstring(w.begin(), w.end());
}
std::wstring path_w(const std::string& s) { return wide_path(s); }
std::string narrow(const wchar_t* s) { return utf16_to_utf8(reinterpret_cast<const char16_t*>(s)); }

// Reads the thread's last error, so it has to run before any clean-up call that may replace the
// code. That is why the failure paths below store the text first and close handles or delete files
// afterwards.
std::string last_text() { return win32_error_text(GetLastError()); }
Error path_error(ErrorKind kind, const std::string& path) { return Error(kind, path + ": " + last_text()); }
bool missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Writes the whole span, going on after a short write. 2500000 bytes go out as 1048576, 1048576
// and 402848 when each piece is taken whole; an empty span succeeds without a call.
bool write_all(HANDLE h, ByteSpan bytes) {
    std::size_t done = 0;
    while (done < bytes.size) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(kWritePiece, bytes.size - done));
        DWORD n = 0;
        if (!WriteFile(h, bytes.data + done, piece, &n, nullptr)) return false;
        if (n == 0) {
            // A write that succeeds with 0 bytes would keep the loop going for ever. It is turned
            // into a failure, with a code set because the callers take their message from the last
            // error.
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += n;
    }
    return true;
}

// The buffer owns the memory; first and the links between entries point into it, so they are valid
// only while it lives. Moving the vector keeps its block and so the pointers, whereas a copy's
// first would still point into the source's block.
struct AdapterList {
    std::vector<std::uint8_t> buffer;
    IP_ADAPTER_ADDRESSES* first = nullptr;
};

Result<AdapterList> adapter_addresses() {
    const ULONG flags = GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;
    ULONG size = 0;
    // Called with no buffer, the function is expected to fail with ERROR_BUFFER_OVERFLOW and store
    // the size needed. Any other answer leaves no usable size and is returned as an error.
    if (GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW) {
        return Error(error_kind::io_error, "GetAdaptersAddresses: size probe failed");
    }
    AdapterList list;
    list.buffer.assign(size, 0);
    list.first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(list.buffer.data());
    if (GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, list.first, &size) != 0) {
        return Error(error_kind::io_error, "GetAdaptersAddresses failed");
    }
    return list;
}

std::string ipv4_text(const in_addr& a) {
    char text[INET_ADDRSTRLEN] = {0};
    // An empty result marks failure; neighbours uses that to skip the row.
    if (!inet_ntop(AF_INET, &a, text, sizeof text)) return {};
    return text;
}

class WindowsHost final : public PlatformHost {
public:
    WindowsHost() {
        SYSTEM_INFO si{};
        // The native call reports the real machine even when a 32-bit process runs on 64-bit
        // Windows, where GetSystemInfo would describe the emulated one.
        GetNativeSystemInfo(&si);
        // A count of 0 becomes 1, so the memory node built below has at least one processor id.
        info_.processors = si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
        switch (si.wProcessorArchitecture) {
            case 0: info_.architecture = "x86"; break;
            case 9: info_.architecture = "x86_64"; break;
            case 12: info_.architecture = "arm64"; break;
            default: info_.architecture = "unknown"; break;
        }
        // A NetBIOS computer name has at most 15 characters, which leaves one place for the
        // terminator.
        wchar_t name[16];
        DWORD len = 16;
        if (GetComputerNameW(name, &len)) info_.computer_name = narrow(name);
        MEMORYSTATUSEX ms{};
        // The call fails unless the structure's size is filled in first. On failure the two memory
        // fields are left alone.
        ms.dwLength = sizeof ms;
        if (GlobalMemoryStatusEx(&ms)) {
            info_.total_memory = ms.ullTotalPhys;
            info_.free_memory = ms.ullAvailPhys;
        }
        // The machine is described as one node that holds all memory and all processors; the real
        // node layout is not asked for. With 8 processors its ids are 0 to 7.
        MemoryNode node;
        node.memory = info_.total_memory;
        for (std::uint32_t i = 0; i < info_.processors; ++i) node.processor_ids.push_back(i);
        info_.memory_nodes.push_back(std::move(node));
    }

    // --- mappings -------------------------------------------------------

    Result<Mapping> map_memory(std::uint64_t size, std::uint8_t kind, const std::string& path) override {
        // CreateFileMappingW takes a size of 0 to mean the file's current length, so zero is
        // refused before the kind is looked at.
        if (size == 0) return Error(error_kind::invalid, "zero-size mapping");
        Mapping m;
        m.size = size;
        m.kind = kind;
        // The section calls take the size as two halves: 5 GiB, 0x140000000, gives hi = 1 and lo =
        // 0x40000000.
        const DWORD hi = static_cast<DWORD>(size >> 32), lo = static_cast<DWORD>(size & 0xFFFFFFFFu);
        if (kind == mapping_kind::private_memory) {
            void* p = VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
            if (!p) return Error(error_kind::exhausted, "VirtualAlloc: " + last_text());
            m.base = p;
            return m;
        }
        if (kind == mapping_kind::shared_memory) {
            // INVALID_HANDLE_VALUE asks for a section backed by the paging file instead of a file
            // on disk. It has no name, so another process cannot open it by one.
            HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, hi, lo, nullptr);
            if (!section) return Error(error_kind::io_error, "CreateFileMapping: " + last_text());
            void* p = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(size));
            if (!p) {
                const std::string text = last_text();
                CloseHandle(section);
                return Error(error_kind::exhausted, "MapViewOfFile: " + text);
            }
            m.base = p;
            // Windows handles carry only 32 significant bits, so the narrowing loses nothing;
            // unmap_memory widens the number back through intptr_t. The section handle is kept
            // open for as long as the mapping lives.
            m.mapping_handle = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(section));
            return m;
        }
        if (kind == mapping_kind::file_backed) {
            if (path.empty()) return Error(error_kind::invalid, "persistent mapping needs a path");
            // OPEN_ALWAYS creates the file when it is absent. Sharing only reading means others
            // cannot open it for writing while this handle is held, which lasts until
            // unmap_memory.
            HANDLE file = CreateFileW(path_w(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) return path_error(error_kind::io_error, path);
            LARGE_INTEGER cur{};
            if (!GetFileSizeEx(file, &cur)) {
                const std::string text = last_text();
                CloseHandle(file);
                return Error(error_kind::io_error, text);
            }
            // The file is lengthened when needed and never cut. With a size of 65536, a 4096-byte
            // file grows to 65536, while a 100000-byte file keeps its length and has its first
            // 65536 bytes mapped.
            if (static_cast<std::uint64_t>(cur.QuadPart) < size) {
                LARGE_INTEGER want{};
                want.QuadPart = static_cast<LONGLONG>(size);
                // SetEndOfFile puts the end at the current file position, so the pointer has to be
                // moved first.
                if (!SetFilePointerEx(file, want, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
                    const std::string text = last_text();
                    CloseHandle(file);
                    return Error(error_kind::io_error, text);
                }
            }
            HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READWRITE, hi, lo, nullptr);
            if (!section) {
                const std::string text = last_text();
                CloseHandle(file);
                return Error(error_kind::exhausted, "CreateFileMapping: " + text);
            }
            void* p = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(size));
            if (!p) {
                const std::string text = last_text();
                CloseHandle(section);
                CloseHandle(file);
                return Error(error_kind::exhausted, "MapViewOfFile: " + text);
            }
            m.base = p;
            m.mapping_handle = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(section));
            m.path = path;
            // Kept open because flush_mapping needs the file itself, not just the view, to get the
            // bytes onto the disk.
            m.file_handle = file;
            return m;
        }
        return Error(error_kind::invalid, "");
    }

    // Releases the view, then the section, then the file, and resets the fields so that a second
    // call on the same Mapping does nothing. A mapping_handle of -1 means there is no section to
    // close, as with private memory.
    void unmap_memory(Mapping& m) override {
        if (m.base) {
            if (m.kind == mapping_kind::private_memory) {
                // MEM_RELEASE demands a size of 0 and gives back the whole reservation made by
                // VirtualAlloc.
                VirtualFree(m.base, 0, MEM_RELEASE);
            } else {
                UnmapViewOfFile(m.base);
            }
        }
        if (m.mapping_handle >= 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(m.mapping_handle)));
        if (m.file_handle) CloseHandle(m.file_handle);
        m.mapping_handle = -1;
        m.base = nullptr;
        m.file_handle = nullptr;
    }

    Result<void> flush_mapping(const Mapping& m) override {
        // Memory with no file behind it, or a mapping already released, has nothing to flush and
        // counts as success.
        if (m.kind != mapping_kind::file_backed || !m.base) return Result<void>();
        // This only starts the writing of changed pages; the FlushFileBuffers call after it waits
        // until they and the file's metadata are on the disk. Both are needed, in this order.
        if (!FlushViewOfFile(m.base, static_cast<SIZE_T>(m.size))) {
            return Result<void>(error_kind::io_error, "FlushViewOfFile: " + last_text());
        }
        if (m.file_handle && !FlushFileBuffers(m.file_handle)) {
            return Result<void>(error_kind::io_error, "FlushFileBuffers: " + last_text());
        }
        return Result<void>();
    }

    Result<Mapping> map_named_memory(const std::string& name, std::uint64_t size, bool create) override {
        if (name.empty() || size == 0) return Error(error_kind::invalid, "a named mapping needs a name and a size");
        // "Local\" limits the name to the current logon session. Creator and opener both build it
        // here, so the same name leads both to the same section.
        const std::wstring os_name = L"Local\\" + wide(host_rules::mapping_base_name(name));
        HANDLE section;
        if (create) {
            section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                         static_cast<DWORD>(size & 0xFFFFFFFFu), os_name.c_str());
            // For a name in use the call still succeeds and returns a handle to the existing
            // section; only the last error tells. It has to be read before anything else runs, and
            // the extra handle closed, or create would quietly join another's memory.
            if (section && GetLastError() == ERROR_ALREADY_EXISTS) {
                CloseHandle(section);
                return Error(error_kind::conflict, name + ": a mapping of that name already exists");
            }
        } else {
            section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, os_name.c_str());
        }
        if (!section) return path_error(error_kind::io_error, name);
        // When opening, the size is the caller's claim: asking for more than the section holds
        // makes this call fail.
        void* p = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(size));
        if (!p) {
            const std::string text = last_text();
            CloseHandle(section);
            return Error(error_kind::exhausted, "MapViewOfFile: " + text);
        }
        Mapping m;
        m.base = p;
        m.size = size;
        // Marked as shared memory so that unmap_memory unmaps a view instead of calling
        // VirtualFree, and flush_mapping leaves it alone. The path field carries the caller's
        // name, not a file.
        m.kind = mapping_kind::shared_memory;
        m.mapping_handle = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(section));
        m.path = name;
        return m;
    }

    // --- files ----------------------------------------------------------

    Result<void> write_file_atomic(const std::string& path, ByteSpan bytes) override {
        // Each writer stages into a file of its own, made new: two writers
        // of one path never share one, and a user's own "NAME.tmp" is
        // never touched.
        std::string temp;
        StagedOnStop removed_on_stop;
        // The order is stage, write, flush, move. Flushing before the move means the final name
        // never comes to stand for contents that are still only in memory.
        HANDLE h = detail::create_staging_file(path, temp, removed_on_stop);
        if (h == INVALID_HANDLE_VALUE) return path_error(error_kind::io_error, temp);
        // A write or a flush that fails leaves the old file and no staged one.
        if (!write_all(h, bytes) || !FlushFileBuffers(h)) {
            const std::string text = last_text();
            CloseHandle(h);
            DeleteFileW(path_w(temp).c_str());
            return Result<void>(error_kind::io_error, text);
        }
        // Written through: the move is on the disk when it answers. The
        // handle stays open until then (see create_staging_file).
        if (!MoveFileExW(path_w(temp).c_str(), path_w(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const std::string text = last_text();
            CloseHandle(h);
            DeleteFileW(path_w(temp).c_str());
            return Result<void>(error_kind::io_error, "rename: " + text);
        }
        CloseHandle(h);
        return Result<void>();
    }

    Result<void> create_file_exclusive(const std::string& path, ByteSpan bytes) override {
        return create_new_file(path, bytes, nullptr);
    }

    // CREATE_NEW with the given security (null: inherited from the folder).
    Result<void> create_new_file(const std::string& path, ByteSpan bytes, SECURITY_ATTRIBUTES* security) {
        const std::wstring w = path_w(path);
        // CREATE_NEW checks for the name and makes the file in one step, so of two callers racing
        // for a path one gets it and the other gets conflict. A share mode of 0 keeps others from
        // opening the file until it is complete and closed.
        HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            const bool taken = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
            return Result<void>(taken ? error_kind::conflict : error_kind::io_error, path + ": " + win32_error_text(e));
        }
        if (!write_all(h, bytes)) {
            const std::string text = last_text();
            CloseHandle(h);
            // The file is this call's own, since CREATE_NEW made it, so deleting it cannot destroy
            // older data. With nothing shared, the handle has to be closed before the delete can
            // work.
            DeleteFileW(w.c_str());
            return Result<void>(error_kind::io_error, path + ": " + text);
        }
        // A flush that fails means the bytes may never reach the disk; a
        // device or pipe has nothing to flush and refuses the call.
        if (!FlushFileBuffers(h)) {
            const DWORD e = GetLastError();
            if (e != ERROR_INVALID_FUNCTION && e != ERROR_INVALID_HANDLE) {
                const std::string text = win32_error_text(e);
                CloseHandle(h);
                return Result<void>(error_kind::io_error, text);
            }
        }
        CloseHandle(h);
        return Result<void>();
    }

    Result<void> create_file_private(const std::string& path, ByteSpan bytes) override {
        // Owner-only from its creation: restricted afterwards, a reader could
        // open it in between and keep reading through that handle.
        PACL acl = nullptr;
        if (Result<void> r = owner_only_acl(path, acl); r.kind) return r;
        SECURITY_DESCRIPTOR sd{};
        SECURITY_ATTRIBUTES sa{};
        sa.nLength = sizeof sa;
        // These only point at each other: sa at sd, and sd at acl. All three have to stay alive
        // until create_new_file returns, which is why the list is freed after it.
        sa.lpSecurityDescriptor = &sd;
        // SE_DACL_PROTECTED keeps the folder's inheritable entries from being merged into the
        // list, which would let in more users than the one named.
        if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            const std::string text = last_text();
            LocalFree(acl);
            return Result<void>(error_kind::io_error, path + ": " + text);
        }
        Result<void> r = create_new_file(path, bytes, &sa);
        LocalFree(acl);
        return r;
    }

    // The handle has FILE_APPEND_DATA without general write access, so the system puts each write
    // at the current end of the file. No seek is needed, and a second appender does not overwrite
    // the first one's bytes.
    Result<void> append_file(const std::string& path, ByteSpan bytes) override {
        // Readers of a log may have it open while lines arrive, and it may
        // be renamed aside meanwhile, as on POSIX.
        HANDLE h = CreateFileW(path_w(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return path_error(error_kind::io_error, path);
        if (!write_all(h, bytes)) {
            const std::string text = last_text();
            CloseHandle(h);
            return Result<void>(error_kind::io_error, text);
        }
        FlushFileBuffers(h);
        CloseHandle(h);
        return Result<void>();
    }

    Result<std::vector<std::uint8_t>> read_file(const std::string& path) override {
        HANDLE h = open_existing(path);
        if (h == INVALID_HANDLE_VALUE) return open_error(path);
        std::vector<std::uint8_t> out;
        std::size_t used = 0;
        for (;;) {
            // The length is never asked for: the buffer grows by a block until a read returns 0,
            // so a file that grows meanwhile is still read to its end. For 100000 bytes the reads
            // can give 65536, 34464 and 0.
            out.resize(used + kReadBlock);
            DWORD n = 0;
            if (!ReadFile(h, out.data() + used, kReadBlock, &n, nullptr)) {
                const std::string text = last_text();
                CloseHandle(h);
                return Error(error_kind::io_error, text);
            }
            if (n == 0) break;
            used += n;
        }
        CloseHandle(h);
        // Cuts off the spare block added for the last, empty read.
        out.resize(used);
        return out;
    }

    Result<std::vector<std::uint8_t>> read_file_range(const std::string& path, std::uint64_t offset,
                                                      std::uint64_t count) override {
        HANDLE h = open_existing(path);
        if (h == INVALID_HANDLE_VALUE) return open_error(path);
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(offset);
        SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
        std::size_t used = 0;
        while (used < count) {
            const DWORD piece = static_cast<DWORD>(std::min<std::uint64_t>(kWritePiece, count - used));
            DWORD n = 0;
            if (!ReadFile(h, out.data() + used, piece, &n, nullptr)) {
                const std::string text = last_text();
                CloseHandle(h);
                return Error(error_kind::io_error, text);
            }
            // The end of the file ends the read without an error: offset 90 and count 20 in a
            // 100-byte file return 10 bytes. Callers have to look at the size of the result.
            if (n == 0) break;
            used += n;
        }
        CloseHandle(h);
        out.resize(used);
        return out;
    }

    Result<std::vector<std::string>> list_dir(const std::string& path) override {
        WIN32_FIND_DATAW fd{};
        // The first entry comes with the handle, hence the do-while below. The names are returned
        // bare, without the folder, in whatever order the system gives them.
        HANDLE h = FindFirstFileW(path_w(path + "/*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            return Error(missing(e) ? error_kind::not_found : error_kind::io_error, path + ": " + win32_error_text(e));
        }
        std::vector<std::string> out;
        do {
            const std::string n = narrow(fd.cFileName);
            if (n != "." && n != "..") out.push_back(n);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
        return out;
    }

    Result<void> create_dirs(const std::string& path) override {
        for (const auto& step : host_rules::create_dirs_steps(path, true)) {
            // A step that already exists is passed over, so repeating the call, or racing another
            // process that makes the same folders, still succeeds.
            if (!CreateDirectoryW(path_w(step).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                return Result<void>(error_kind::io_error, step + ": " + last_text());
            }
        }
        return Result<void>();
    }

    bool exists(const std::string& path) override {
        // Looks at the name itself without following links, so a link whose target is gone still
        // exists here.
        return GetFileAttributesW(path_w(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    Result<FileInfo> stat(const std::string& path) override {
        WIN32_FILE_ATTRIBUTE_DATA a{};
        if (!GetFileAttributesExW(path_w(path).c_str(), GetFileExInfoStandard, &a)) {
            return Error(error_kind::not_found, path);
        }
        FileInfo fi;
        fi.is_directory = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The attributes belong to the link, not its target, so the size and time of a linked file
        // are the link's own as well.
        fi.is_link = (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        fi.size = (static_cast<std::uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
        const std::uint64_t t =
            (static_cast<std::uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
        fi.modified_ns = host_rules::file_time_to_unix_ns(t);
        // Windows has no execute permission bit to read, so the answer is drawn from the name.
        fi.executable = host_rules::executable_by_name(path);
        return fi;
    }

    Result<void> remove(const std::string& path) override {
        const std::wstring w = path_w(path);
        const DWORD a = GetFileAttributesW(w.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return path_error(error_kind::io_error, path);
        // The two kinds need different calls, and RemoveDirectoryW refuses a folder that is not
        // empty. A link to a folder carries the directory attribute too; only the link goes, not
        // what it leads to.
        const BOOL done = (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str());
        if (!done) return path_error(error_kind::io_error, path);
        return Result<void>();
    }

    Result<void> rename(const std::string& from, const std::string& to) override {
        // An existing target file is replaced. MOVEFILE_COPY_ALLOWED is not given, so a move to
        // another volume fails instead of turning into a copy and a delete.
        if (!MoveFileExW(path_w(from).c_str(), path_w(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
            return path_error(error_kind::io_error, from);
        }
        return Result<void>();
    }

    // Replaces the file's access list with one entry for the current user,
    // not inherited from the folder, so private files (keys, tokens) are not
    // left readable by everyone who may read the folder.
    Result<void> set_owner_only(const std::string& path, bool owner_only) override {
        // False changes nothing; it does not bring back inherited access that an earlier call
        // removed.
        if (!owner_only) return Result<void>();
        PACL acl = nullptr;
        if (Result<void> r = owner_only_acl(path, acl); r.kind) return r;
        std::wstring w = path_w(path);
        // The protected flag is what drops the entries inherited from the folder. This function
        // returns its error code directly, so the last error is not consulted.
        const DWORD set = SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, acl, nullptr);
        LocalFree(acl);
        if (set != ERROR_SUCCESS) return Result<void>(error_kind::io_error, path + ": " + win32_error_text(set));
        return Result<void>();
    }

    // One entry for the current user; the caller frees it with LocalFree.
    Result<void> owner_only_acl(const std::string& path, PACL& acl) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return path_error(error_kind::io_error, path);
        DWORD size = 0;
        // This first call has no buffer and is expected to fail; it only fills in the size of the
        // user record.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<std::uint8_t> user(size ? size : 1);
        const BOOL have_user = GetTokenInformation(token, TokenUser, user.data(), size, &size);
        // Taken before CloseHandle, which could replace it. It has meaning only when have_user is
        // false.
        const DWORD token_error = GetLastError();
        CloseHandle(token);
        if (!have_user) return Result<void>(error_kind::io_error, path + ": " + win32_error_text(token_error));
        EXPLICIT_ACCESSW access{};
        access.grfAccessPermissions = GENERIC_ALL;
        access.grfAccessMode = SET_ACCESS;
        access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_USER;
        // The Sid lies inside the user buffer, so that vector has to outlive the SetEntriesInAclW
        // call, which copies it into the new list.
        access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
        // With no old list to merge into, the result holds just this entry. It is allocated by the
        // system, hence LocalFree in both callers.
        const DWORD made = SetEntriesInAclW(1, &access, nullptr, &acl);
        if (made != ERROR_SUCCESS) return Result<void>(error_kind::io_error, path + ": " + win32_error_text(made));
        return Result<void>();
    }

    // --- clocks, randomness, machine -------------------------------------

    std::uint64_t monotonic_ns() override {
        LARGE_INTEGER f{}, c{};
        QueryPerformanceFrequency(&f);
        if (f.QuadPart == 0) return 0;
        QueryPerformanceCounter(&c);
        // Worked out in double because count * 1e9 would overflow 64 bits after about half an hour
        // of uptime at 10 MHz. At that rate a count of 25000000 gives 2500000000 ns.
        return static_cast<std::uint64_t>(static_cast<double>(c.QuadPart) * 1e9 / static_cast<double>(f.QuadPart));
    }

    std::int64_t wall_clock_ns() override {
        FILETIME ft{};
        GetSystemTimePreciseAsFileTime(&ft);
        // Joins the halves into 100-nanosecond ticks since 1601, the form wall_clock_from_ticks is
        // given.
        const std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        return host_rules::wall_clock_from_ticks(t);
    }

    void random_bytes(MutableByteSpan out) override {
        std::size_t done = 0;
        while (done < out.size) {
            // The call takes a 32-bit length, so larger requests are served in pieces of at most 1
            // GiB.
            const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(out.size - done, 1u << 30));
            // The method returns nothing, so a caller could not learn that its buffer was left
            // unfilled and might use it as a key. Ending the process rules that out.
            if (BCryptGenRandom(nullptr, out.data + done, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
                std::fprintf(stderr, "fatal: the system random generator failed\n");
                std::fflush(stderr);
                std::abort();
            }
            done += piece;
        }
    }

    // A snapshot from construction: its free_memory does not change afterwards, so current figures
    // come from available_memory.
    const MachineInfo& machine_info() override { return info_; }

    std::uint64_t available_memory() override {
        MEMORYSTATUSEX ms{};
        ms.dwLength = sizeof ms;
        // Falls back to the amount seen at construction when the system does not answer.
        if (!GlobalMemoryStatusEx(&ms)) return info_.free_memory;
        return ms.ullAvailPhys;
    }

    Result<std::vector<Volume>> volumes(const std::string& path) override {
        std::vector<Volume> out;
        const DWORD mask = GetLogicalDrives();
        for (int i = 0; i < 26; ++i) {
            // Bit 0 stands for A, bit 1 for B and so on: a mask of 12 has bits 2 and 3 set and
            // gives C and D.
            if (!(mask & (1u << i))) continue;
            const char letter = static_cast<char>('A' + i);
            const std::string root = std::string(1, letter) + ":\\";
            const UINT type = GetDriveTypeW(wide(root).c_str());
            // Optical drives, RAM disks and roots of unknown type are left out.
            if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED && type != DRIVE_REMOTE) continue;
            ULARGE_INTEGER free_to_caller{}, total{}, free_all{};
            // A drive with no medium in it fails here and is skipped, so one empty card reader
            // does not spoil the list.
            if (!GetDiskFreeSpaceExW(wide(root).c_str(), &free_to_caller, &total, &free_all)) continue;
            Volume v;
            v.name = root;
            v.mount_point = std::string(1, letter) + ":/";
            v.total_bytes = total.QuadPart;
            // Uses the space free to this user, so under a disk quota whatever the user may not
            // have counts as used: a total of 100 with 30 available gives 70.
            v.used_bytes = total.QuadPart - free_to_caller.QuadPart;
            out.push_back(std::move(v));
        }
        host_rules::flag_drive_volume(out, path);
        return out;
    }

    // --- network ----------------------------------------------------------

    Result<std::vector<NetworkInterface>> network_interfaces() override {
        auto list = adapter_addresses();
        if (!list.ok) return std::move(list.error);
        std::vector<NetworkInterface> out;
        for (auto* a = list.value().first; a; a = a->Next) {
            NetworkInterface ni;
            if (a->FriendlyName) ni.name = narrow(a->FriendlyName);
            ni.speed = a->TransmitLinkSpeed;
            ni.mtu = a->Mtu;
            ni.up = a->OperStatus == IfOperStatusUp;
            ni.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
            ni.mac = host_rules::mac_text(a->PhysicalAddress, a->PhysicalAddressLength);
            // Takes the first IPv4 address and its prefix length, then stops. An adapter with IPv6
            // alone is still listed, with address and prefix left at their defaults.
            for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
                if (u->Address.lpSockaddr && u->Address.lpSockaddr->sa_family == AF_INET) {
                    ni.address = ipv4_text(reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr);
                    ni.prefix = u->OnLinkPrefixLength;
                    break;
                }
            }
            out.push_back(std::move(ni));
        }
        return out;
    }

    Result<std::vector<Neighbour>> neighbours() override {
        ULONG size = 0;
        // Called without a buffer just to learn the size, so its return value is not looked at; a
        // size still at 0 means the probe failed.
        GetIpNetTable(nullptr, &size, FALSE);
        if (size == 0) return Error(error_kind::io_error, "GetIpNetTable: size probe failed");
        std::vector<std::uint8_t> buf(size, 0);
        auto* table = reinterpret_cast<MIB_IPNETTABLE*>(buf.data());
        if (GetIpNetTable(table, &size, FALSE) != 0) return Error(error_kind::io_error, "GetIpNetTable failed");
        // Adapter names by interface index, which the table's rows refer to. They are an extra: if
        // the adapters cannot be read, the neighbours are still returned with empty names.
        std::map<DWORD, std::string> names;
        auto list = adapter_addresses();
        if (list.ok) {
            for (auto* a = list.value().first; a; a = a->Next) {
                names[a->IfIndex] = a->FriendlyName ? narrow(a->FriendlyName) : std::string();
            }
        }
        std::vector<Neighbour> out;
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_IPNETROW& row = table->table[i];
            if (row.dwType == 2 || row.dwPhysAddrLen != 6) continue;
            // The table holds addresses in network byte order; in host order the top four bits can
            // be tested. 0xE0000001 >> 28 is 0xE, the multicast range, and all ones is broadcast;
            // neither is a real neighbour.
            const std::uint32_t h = ntohl(row.dwAddr);
            if ((h >> 28) == 0xE || h == 0xFFFFFFFFu) continue;
            in_addr a{};
            a.s_addr = row.dwAddr;
            const std::string text = ipv4_text(a);
            if (text.empty()) continue;
            // Looked up with find, since an index may have no adapter in the map.
            auto it = names.find(row.dwIndex);
            out.push_back(Neighbour{text, host_rules::mac_text(row.bPhysAddr, 6),
                                    it == names.end() ? std::string() : it->second});
        }
        return out;
    }

    std::string get_env(const char* name) override {
        if (!name) return {};
        // The wide interface, so values outside the local code page survive.
        const std::wstring w = wide(name);
        std::wstring buf(4096, L'\0');
        DWORD n = GetEnvironmentVariableW(w.c_str(), buf.data(), 4096);
        // An unset variable and one set to nothing both end here and give an empty string.
        if (n == 0) return {};
        // When the buffer is too small, n is the size needed with the terminator; otherwise it is
        // the length without it. So 4095 characters fit at once, while 4096 give n = 4097 and a
        // second call.
        if (n >= 4096) {
            const DWORD need = n;
            buf.assign(need, L'\0');
            n = GetEnvironmentVariableW(w.c_str(), buf.data(), need);
            // The value may have grown between the two calls; then n is again a needed size and
            // not a length, and the buffer holds nothing to return.
            if (n == 0 || n >= need) return {};
        }
        buf.resize(n);
        return narrow(buf.c_str());
    }

private:
    // A read must neither fail nor make others fail while another thread
    // appends to the file, replaces it or renames it, as on POSIX: a
    // reader that shared only reading lost log lines both ways.
    static constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Shared by both read methods. A folder cannot be opened this way, as that would take
    // FILE_FLAG_BACKUP_SEMANTICS.
    static HANDLE open_existing(const std::string& path) {
        return CreateFileW(path_w(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    static Error open_error(const std::string& path) {
        // Has to be the first step after the failed open, before other calls can replace the code.
        const DWORD e = GetLastError();
        return Error(missing(e) ? error_kind::not_found : error_kind::io_error, path + ": " + win32_error_text(e));
    }

    // Written only in the constructor, so later readers need no lock.
    MachineInfo info_;
};

}  // namespace

std::unique_ptr<PlatformHost> make_windows_host() { return std::make_unique<WindowsHost>(); }

PlatformHost& platform_host() {
    // Built on the first call, and just once even when threads race for it, as the language
    // promises for local statics. The reference stays valid until the program's statics are
    // destroyed.
    static std::unique_ptr<PlatformHost> host = make_windows_host();
    return *host;
}

void* load_library(const std::string& name) {
    // Candidates are tried in order and the first that loads wins; null means none did. The module
    // is not released here, so symbols taken from it stay valid.
    for (const auto& candidate : host_rules::windows_library_candidates(name)) {
        // Uses wide and not path_w: a bare name has to reach the loader as it is for the library
        // search to work, while wide_path could put a long working folder in front of it.
        if (HMODULE m = LoadLibraryW(wide(candidate).c_str())) return reinterpret_cast<void*>(m);
    }
    return nullptr;
}

void* load_symbol(void* handle, const std::string& name) {
    // Lets the result of load_library be passed on unchecked: a null handle gives a null symbol.
    if (!handle) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name.c_str()));
}

}  // namespace ovex::hal
