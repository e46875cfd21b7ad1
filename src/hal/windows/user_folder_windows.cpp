/*
 * Looks up a profile folder in UTF-16, first in the environment and then from the shell, and
 * converts it to UTF-8 only after whole_windows_path has accepted it.
 */
#include "hal/windows/user_folder_windows.h"

#include <objbase.h>

#include "hal/text.h"

namespace ovex::hal {

namespace {

std::string utf8_of(const std::wstring& w) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

std::wstring environment_value(const wchar_t* name) {
    std::wstring buf(512, L'\0');
    DWORD n = GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
    // On success n leaves out the closing zero; when the buffer is too small it is the size
    // needed, zero included. A variable that grew again between the two calls is given up as
    // empty.
    if (n >= buf.size()) {
        buf.assign(n, L'\0');
        n = GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
        if (n >= buf.size()) return {};
    }
    buf.resize(n);
    return buf;
}

}  // namespace

// "C:\x" and "\\srv" pass; "C:x", "\x" and "\\\" do not.
bool whole_windows_path(const std::wstring& path) {
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (path.size() >= 3 && path[1] == L':' && separator(path[2])) {
        const wchar_t d = path[0];
        return (d >= L'A' && d <= L'Z') || (d >= L'a' && d <= L'z');
    }
    return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

std::string user_profile_folder(const wchar_t* variable, REFKNOWNFOLDERID id) {
    const std::wstring given = environment_value(variable);
    if (whole_windows_path(given)) return utf8_of(given);
    PWSTR found = nullptr;
    std::wstring out;
    // KF_FLAG_DONT_VERIFY: the folder need not exist yet; the caller makes
    // what it keeps there.
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &found)) && found) out = found;
    // Runs on failure too; a null pointer is accepted.
    CoTaskMemFree(found);
    return whole_windows_path(out) ? utf8_of(out) : std::string();
}

}  // namespace ovex::hal
