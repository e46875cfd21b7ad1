/*
 * Reads the current folder and makes drive-dependent paths full, both by asking the system again
 * with a bigger buffer until the answer fits.
 */
#include "hal/working_folder.h"

#include <windows.h>

#include "hal/text.h"

namespace ovex::hal {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

std::string narrow(const std::wstring& w) {
    return utf16_to_utf8(std::u16string(w.begin(), w.end()));
}

}  // namespace

std::string working_folder() {
    std::wstring buf(MAX_PATH + 1, L'\0');
    // A loop, not one retry: another thread may move the process to a longer folder between two
    // calls.
    for (;;) {
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return narrow(buf);
        }
        buf.assign(n, L'\0');  // n counts the closing zero here
    }
}

std::string anchored_path(const std::string& path) {
    const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    const bool drive_relative = letter && path.size() >= 2 && path[1] == ':' && (path.size() == 2 || !is_sep(path[2]));
    const bool root_relative = !path.empty() && is_sep(path[0]) && !(path.size() >= 2 && is_sep(path[1]));
    // "C:x", "C:" and "\x" go on to the system; "C:\x", "\\srv\x", "a\b" and an empty path return
    // unchanged.
    if (!drive_relative && !root_relative) return path;
    const std::u16string u = utf8_to_utf16(path);
    const std::wstring w(u.begin(), u.end());
    std::wstring full(w.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        // On failure the path comes back as given, so the caller does not get an empty string in
        // its place.
        if (n == 0) return path;
        if (n < full.size()) {
            full.resize(n);
            return narrow(full);
        }
        full.assign(n, L'\0');
    }
}

}  // namespace ovex::hal
