#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <vector>

#include "hal/platform_host.h"
#include "hal/self.h"
#include "hal/text.h"
#include "hal/windows/user_folder_windows.h"

namespace ovex::hal {

std::string executable_path() {
    std::vector<wchar_t> buf(260);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            int len = WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), nullptr, 0, nullptr, nullptr);
            std::string out(static_cast<size_t>(len), '\0');
            WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), out.data(), len, nullptr, nullptr);
            return out;
        }
        buf.resize(buf.size() * 2);
    }
}

std::int64_t own_process_id() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

const char* os_name() { return "windows"; }

std::vector<std::string> shell_command(const std::string& line) { return {"cmd.exe", "/d", "/s", "/c", line}; }

std::string tool_data_folder() {
    const std::string base = user_profile_folder(L"LOCALAPPDATA", FOLDERID_LocalAppData);
    return base.empty() ? std::string() : base + "\\velth";
}

std::string tool_cache_folder() {
    const std::string base = user_profile_folder(L"LOCALAPPDATA", FOLDERID_LocalAppData);
    return base.empty() ? std::string() : base + "\\velth\\cache";
}

void set_binary_stdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

// Asks the handle itself: the C runtime's idea comes from the descriptor
// table a parent passed down, which a shell's redirection need not update,
// and it calls the NUL device a terminal too.
bool stdin_is_terminal() {
    DWORD mode = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    return in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode) != 0;
}

bool start_in_new_console(const std::string& program, const std::vector<std::string>& args) {
    // A double quote, the path, a double quote, then the plain words.
    const std::u16string path16 = utf8_to_utf16(program);
    std::u16string line;
    line.push_back(u'"');
    line.append(path16);
    line.push_back(u'"');
    for (const auto& a : args) {
        line.push_back(u' ');
        line.append(utf8_to_utf16(a));
    }
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(reinterpret_cast<const wchar_t*>(path16.c_str()), buffer.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace ovex::hal
