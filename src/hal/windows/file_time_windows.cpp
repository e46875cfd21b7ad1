/*
 * Reads a file's last-write time as whole milliseconds since 1970, rounded down; when the system
 * call fails it returns false and leaves out as it was.
 */
#include <windows.h>

#include "hal/file_time.h"
#include "hal/text.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal {

bool file_modified_ms(const std::string& path, std::int64_t& out) {
    const std::wstring w = wide_path(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) return false;
    // 100-nanosecond steps since 1601; 1970 is 11644473600 seconds later.
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
    const std::int64_t since_1970 = ticks - 116444736000000000LL;
    // Division truncates toward zero, so -1 tick gives 0, less 1, which is -1 ms.
    out = since_1970 / 10000 - (since_1970 % 10000 < 0 ? 1 : 0);
    return true;
}

}  // namespace ovex::hal
