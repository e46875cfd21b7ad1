#include <windows.h>

#include <string>

#include "hal/file_identity.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal {

std::string file_identity(const std::string& path) {
    HANDLE h = CreateFileW(wide_path(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return {};
    const unsigned long long index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    const unsigned long long made =
        (static_cast<unsigned long long>(info.ftCreationTime.dwHighDateTime) << 32) | info.ftCreationTime.dwLowDateTime;
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index) + ":" + std::to_string(made);
}

}  // namespace ovex::hal
