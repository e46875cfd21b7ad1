#include <windows.h>

#include "hal/platform_host.h"
#include "hal/process.h"
#include "hal/settings_folder.h"
#include "hal/text.h"
#include "hal/windows/user_folder_windows.h"

namespace ovex::hal {

namespace {

std::wstring wide_text(const std::string& s) {
    const std::u16string w = utf8_to_utf16(s);
    return std::wstring(w.begin(), w.end());
}

class DeleteOnCloseHeld final : public HeldLock {
  public:
    explicit DeleteOnCloseHeld(HANDLE h) : handle_(h) {}
    ~DeleteOnCloseHeld() override { CloseHandle(handle_); }

  private:
    HANDLE handle_;
};

}  // namespace

SettingsPlace user_settings_place() {
    const std::string base = user_profile_folder(L"APPDATA", FOLDERID_RoamingAppData);
    if (base.empty()) return {};
    return {base + "\\Vistarune", base + "\\ovex-remote"};
}

SettingsPlace system_settings_place() {
    std::string base = platform_host().get_env("ProgramData");
    if (base.empty()) base = "C:\\ProgramData";
    return {base + "\\Vistarune", base + "\\ovex-remote"};
}

char settings_separator() {
    return '\\';
}

std::string settings_computer_name() {
    return platform_host().get_env("COMPUTERNAME");
}

const char* settings_os_name() {
    return "Windows";
}

Result<void> make_settings_folder(const std::string& path) {
    if (path.empty()) return Result<void>(error_kind::invalid, "no folder given");
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    // A UNC path's server and share are never made: start after them.
    size_t from = 0;
    if (path.size() > 2 && separator(path[0]) && separator(path[1])) {
        size_t cut = path.find_first_of("\\/", 2);
        if (cut != std::string::npos) cut = path.find_first_of("\\/", cut + 1);
        from = cut == std::string::npos ? path.size() : cut;
    }
    for (size_t i = from; i <= path.size(); i++) {
        if (i < path.size() && !separator(path[i])) continue;
        const std::string prefix = path.substr(0, i);
        if (prefix.empty() || prefix.back() == ':' || separator(prefix.back())) continue;
        if (!CreateDirectoryW(wide_text(prefix).c_str(), nullptr)) {
            const DWORD e = GetLastError();
            // Denied on a parent that exists (a drive's root, a locked-down
            // profile) is no reason to stop: the last step tells.
            if (e != ERROR_ALREADY_EXISTS && e != ERROR_ACCESS_DENIED) {
                return Result<void>(error_kind::io_error, error_code_text(e));
            }
        }
    }
    const DWORD attributes = GetFileAttributesW(wide_text(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Result<void>(error_kind::io_error, last_error_text());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Result<void>(error_kind::conflict, error_code_text(ERROR_DIRECTORY));
    return Result<void>();
}

bool close_system_folder(const std::string& path) {
    // The system's own icacls, never one found by searching: this runs
    // elevated and a folder beside a downloaded installer is not to be trusted.
    wchar_t dir[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    const std::string icacls =
        utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(dir), n)) + "\\icacls.exe";
    auto run = run_command({icacls, path, "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F",
                            "*S-1-5-32-544:(OI)(CI)F"},
                           20000, "");
    return run.ok && run.value().exit_code == 0;
}

Result<void> create_settings_file(const std::string& path, const std::string& bytes) {
    return platform_host().create_file_exclusive(path, ByteSpan(bytes));
}

Result<std::shared_ptr<HeldLock>> take_file_lock(const std::string& path) {
    HANDLE h = CreateFileW(wide_text(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_SHARING_VIOLATION)
            return Result<std::shared_ptr<HeldLock>>(error_kind::busy, "held");
        return Result<std::shared_ptr<HeldLock>>(error_kind::io_error, error_code_text(e));
    }
    try {
        return std::shared_ptr<HeldLock>(std::make_shared<DeleteOnCloseHeld>(h));
    } catch (...) {
        CloseHandle(h);
        throw;
    }
}

}  // namespace ovex::hal
