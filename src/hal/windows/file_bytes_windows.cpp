// Read, not mapped: a mapped file here could not be replaced by a rename
// while this process keeps it.
#include <windows.h>

#include <algorithm>
#include <memory>

#include "hal/file_bytes.h"
#include "hal/text.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal {

std::unique_ptr<FileBytes> read_file_bytes(const std::string& path, std::size_t most, bool /*may_map*/) {
    const std::wstring w = wide_path(path);
    HANDLE file = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    std::unique_ptr<HeldBytes> out;
    LARGE_INTEGER size{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
        static_cast<unsigned long long>(size.QuadPart) <= most) {
        out = std::make_unique<HeldBytes>(static_cast<std::size_t>(size.QuadPart));
        std::size_t done = 0;
        const auto total = static_cast<std::size_t>(size.QuadPart);
        while (done < total) {
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(total - done, 1u << 30));
            DWORD got = 0;
            if (!ReadFile(file, out->data() + done, want, &got, nullptr) || got == 0) {
                out.reset();
                break;
            }
            done += got;
        }
    }
    CloseHandle(file);
    return out;
}

std::unique_ptr<FileBytes> map_file_range(const std::string&, std::uint64_t, std::size_t) { return nullptr; }

}  // namespace ovex::hal
