#include <windows.h>

#include "hal/file_access.h"
#include "hal/text.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal {

namespace {

std::wstring wide(const std::string& s) { return wide_path(s); }

}  // namespace

// Links on Windows need rights few accounts have; a path names its file.
std::string link_end_of(const std::string& path) { return path; }

Error copy_file_access(const std::string& from, const std::string& to) {
    const DWORD old = GetFileAttributesW(wide(from).c_str());
    if (old == INVALID_FILE_ATTRIBUTES) return Error();
    // Read-only would refuse the move over the old file; the rest travel.
    constexpr DWORD kCarried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD mine = GetFileAttributesW(wide(to).c_str());
    if (mine == INVALID_FILE_ATTRIBUTES || (old & kCarried) == 0) return Error();
    DWORD want = (mine & ~kCarried) | (old & kCarried);
    if (want & ~FILE_ATTRIBUTE_NORMAL) want &= ~FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(wide(to).c_str(), want))
        return Error(error_kind::io_error, error_code_text(GetLastError()));
    return Error();
}

}  // namespace ovex::hal
