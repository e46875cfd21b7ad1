#include <windows.h>

#include "hal/editor_paths.h"
#include "hal/text.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal {

namespace {

std::wstring to_wide(const std::string& s) { return wide_path(s); }

std::string from_wide(const std::wstring& w) {
    return utf16_to_utf8(std::u16string(w.begin(), w.end()));
}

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

}  // namespace ovex::hal
