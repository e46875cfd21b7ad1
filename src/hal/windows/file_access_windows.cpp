#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include "hal/file_access.h"
#include "hal/text.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal {

namespace {

std::wstring wide(const std::string& s) { return wide_path(s); }

}  // namespace

// Links on Windows need rights few accounts have; a path names its file.
std::string link_end_of(const std::string& path) { return path; }

Error find_link_end(const std::string& path, std::string& out) {
    out = path;
    return Error();
}

namespace {

// The old file's own access list onto the new one (inherited entries come
// again from the folder, as they did for the old file): false when it
// cannot be read or set.
bool copy_access_list(const std::wstring& from, const std::wstring& to) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool is_protected = GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED);
    std::wstring target = to;
    const DWORD set = SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                                      : UNPROTECTED_DACL_SECURITY_INFORMATION),
                                            nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
    return set == ERROR_SUCCESS;
}

}  // namespace

Error copy_file_access(const std::string& from, const std::string& to) {
    const DWORD old = GetFileAttributesW(wide(from).c_str());
    if (old == INVALID_FILE_ATTRIBUTES) return Error();
    // A new file open to other accounts than the old one was would widen it.
    if (!copy_access_list(wide(from), wide(to)))
        return Error(error_kind::unsupported, "the access list cannot be kept");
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
