#include <windows.h>

#include <algorithm>

#include "hal/editor_paths.h"
#include "hal/text.h"
#include "hal/windows/wide_path_windows.h"
#include "hal/windows/staging_file_windows.h"

namespace ovex::hal {

namespace {

std::wstring to_wide(const std::string& s) { return wide_path(s); }

std::string from_wide(const std::wstring& w) {
    return utf16_to_utf8(std::u16string(w.begin(), w.end()));
}

std::string last_text() { return "error " + std::to_string(GetLastError()); }

}  // namespace

std::string full_path(const std::string& path) {
    const std::wstring w = to_wide(path);
    DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (need == 0) return path;
    std::wstring out(need, L'\0');
    DWORD got = GetFullPathNameW(w.c_str(), need, out.data(), nullptr);
    if (got == 0 || got >= need) return path;
    out.resize(got);
    return from_wide(out);
}

bool paths_have_drive_letters() { return true; }

Result<void> replace_file_keeping_access(const std::string& path, const std::uint8_t* bytes,
                                         std::size_t count) {
    const std::wstring target = to_wide(path);
    // A name of its own, made new: a user's own "NAME.tmp" beside the file
    // is never emptied or moved over the file.
    std::string temp_name;
    HANDLE h = detail::create_staging_file(path, temp_name);
    if (h == INVALID_HANDLE_VALUE) return Result<void>(error_kind::io_error, temp_name + ": " + last_text());
    const std::wstring temp = to_wide(temp_name);
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < count) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        ok = WriteFile(h, bytes + done, ask, &n, nullptr) != 0;
        done += n;
    }
    ok = ok && FlushFileBuffers(h) != 0;
    CloseHandle(h);
    if (!ok) {
        const std::string text = last_text();
        DeleteFileW(temp.c_str());
        return Result<void>(error_kind::io_error, text);
    }
    // ReplaceFileW keeps the target's security descriptor and attributes.
    const bool exists = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool moved = exists ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                              : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!moved) {
        const std::string text = last_text();
        DeleteFileW(temp.c_str());
        return Result<void>(error_kind::io_error, "rename: " + text);
    }
    return Result<void>();
}

}  // namespace ovex::hal
