// Installation on Windows: the program in Program Files, its icon, the two
// shortcuts, the entry in the list of installed programs, and their
// removal; the elevated start through the shell.
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "hal/install.h"
#include "hal/native_desktop.h"
#include "hal/text.h"

namespace ovex::hal::inst {

namespace {

constexpr const wchar_t* kName = L"Vistarune";
constexpr const wchar_t* kOldName = L"OVEX Remote";
constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::wstring wide(std::string_view s) {
    const std::u16string u = utf8_to_utf16(s);
    return std::wstring(u.begin(), u.end());
}
std::string utf8(const std::wstring& s) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::wstring known_folder(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p)) && p) out = p;
    CoTaskMemFree(p);
    return out;
}

// The system's own Program Files folder first: an environment variable of
// the account could point an elevated copy anywhere.
std::wstring program_files_folder(const wchar_t* name) {
    std::wstring base = known_folder(FOLDERID_ProgramFiles);
    if (base.empty()) {
        wchar_t buf[MAX_PATH + 1] = {};
        const DWORD n = GetEnvironmentVariableW(L"ProgramFiles", buf, MAX_PATH + 1);
        base = n > 0 && n <= MAX_PATH ? std::wstring(buf, n) : std::wstring(L"C:\\Program Files");
    }
    return base + L"\\" + name;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool same_file(const std::wstring& a, const std::wstring& b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    auto info = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& out) {
        HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const bool ok = GetFileInformationByHandle(h, &out) != 0;
        CloseHandle(h);
        return ok;
    };
    return info(a, ia) && info(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// Calls fn with each entry's name and whether it is a folder.
template <class Fn>
void each_entry(const std::wstring& folder, const wchar_t* pattern, Fn fn) {
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileW((folder + L"\\" + pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        fn(name, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

void remove_folder_files(const std::wstring& folder) {
    each_entry(folder, L"*", [&](const std::wstring& name, bool is_folder) {
        const std::wstring path = folder + L"\\" + name;
        if (is_folder) {
            remove_folder_files(path);
        } else if (!DeleteFileW(path.c_str())) {
            MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
    });
    if (!RemoveDirectoryW(folder.c_str()) && exists(folder))
        MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void remove_tree(const std::wstring& folder) {
    each_entry(folder, L"*", [&](const std::wstring& name, bool is_folder) {
        const std::wstring path = folder + L"\\" + name;
        if (is_folder) {
            remove_tree(path);
        } else {
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    });
    RemoveDirectoryW(folder.c_str());
}

void remove_shortcuts_and_entry(const wchar_t* name) {
    for (const KNOWNFOLDERID* id : {&FOLDERID_CommonPrograms, &FOLDERID_PublicDesktop}) {
        const std::wstring folder = known_folder(*id);
        if (!folder.empty()) DeleteFileW((folder + L"\\" + name + L".lnk").c_str());
    }
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + name).c_str(), KEY_WOW64_64KEY, 0);
}

void make_shortcuts(const std::wstring& program, const std::wstring& folder, const std::wstring& icon) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        link->SetPath(program.c_str());
        link->SetWorkingDirectory(folder.c_str());
        if (!icon.empty()) link->SetIconLocation(icon.c_str(), 0);
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            for (const KNOWNFOLDERID* id : {&FOLDERID_CommonPrograms, &FOLDERID_PublicDesktop}) {
                const std::wstring place = known_folder(*id);
                if (!place.empty()) file->Save((place + L"\\" + kName + L".lnk").c_str(), TRUE);
            }
            file->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(init)) CoUninitialize();
}

void set_text(HKEY key, const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void write_entry(const std::wstring& program, const std::wstring& folder, const std::wstring& icon) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + kName).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    set_text(key, L"DisplayName", kName);
    set_text(key, L"DisplayIcon", icon.empty() ? program : icon);
    set_text(key, L"InstallLocation", folder);
    set_text(key, L"UninstallString", L"\"" + program + L"\" remove");
    const DWORD one = 1;
    RegSetValueExW(key, L"NoModify", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegSetValueExW(key, L"NoRepair", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
}

}  // namespace

std::vector<std::string> process_words(std::size_t most) {
    std::vector<std::string> words;
    int n = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!argv) return words;
    for (int i = 0; i < n && words.size() < most; ++i) words.push_back(utf8(argv[i]));
    LocalFree(argv);
    return words;
}

bool elevate(const std::string& program, std::u16string_view arguments) {
    const std::wstring args(arguments.begin(), arguments.end());
    const HINSTANCE r = ShellExecuteW(nullptr, L"runas", wide(program).c_str(), args.c_str(), nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(r) > 32;
}

std::string install_program(const std::string& source_text, const std::vector<std::uint8_t>& icon_bytes,
                            std::string& error) {
    const std::wstring source = wide(source_text);
    const std::wstring folder = program_files_folder(kName);
    const std::wstring program = folder + L"\\" + kName + L".exe";
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (!same_file(source, program)) {
        each_entry(folder, L"old-*", [&](const std::wstring& name, bool is_folder) {
            if (!is_folder) DeleteFileW((folder + L"\\" + name).c_str());
        });
        // A running program can be renamed though not overwritten.
        if (exists(program))
            MoveFileW(program.c_str(), (folder + L"\\old-" + std::to_wstring(GetTickCount64()) + L".exe").c_str());
        if (!CopyFileW(source.c_str(), program.c_str(), TRUE)) {
            error = "cannot write " + utf8(program) + ": " + desk::windows_error_text(GetLastError());
            return {};
        }
    }
    std::wstring icon;
    if (!icon_bytes.empty()) {
        const std::wstring path = folder + L"\\" + kName + L".ico";
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD wrote = 0;
            WriteFile(h, icon_bytes.data(), static_cast<DWORD>(icon_bytes.size()), &wrote, nullptr);
            CloseHandle(h);
        }
        if (exists(path)) icon = path;
    }
    make_shortcuts(program, folder, icon);
    write_entry(program, folder, icon);
    return utf8(program);
}

void remove_installation(const std::string& system_folder) {
    if (!system_folder.empty()) remove_tree(wide(system_folder));
    remove_shortcuts_and_entry(kName);
    remove_folder_files(program_files_folder(kName));
    remove_old_product();
}

void remove_old_product() {
    remove_shortcuts_and_entry(kOldName);
    remove_folder_files(program_files_folder(kOldName));
}

// The host for an account is what systems without a service manager use.
Result<std::int64_t> start_in_new_session(const std::string&, const std::vector<std::string>&) {
    return Error(error_kind::invalid, "the service manager starts the host here");
}
// A pid alone could be a newer process that took the number: the running
// program's own file must be the one named as well.
bool process_runs(std::int64_t pid, const std::string& program) {
    if (pid <= 0 || pid > 0xFFFFFFFFll || program.empty()) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    DWORD code = 0;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE &&
                         QueryFullProcessImageNameW(process, 0, image.data(), &size);
    CloseHandle(process);
    if (!running) return false;
    const std::wstring wanted = wide(program);
    return CompareStringOrdinal(image.data(), static_cast<int>(size), wanted.c_str(), static_cast<int>(wanted.size()),
                                TRUE) == CSTR_EQUAL;
}
void stop_process(std::int64_t) {}

}  // namespace ovex::hal::inst
