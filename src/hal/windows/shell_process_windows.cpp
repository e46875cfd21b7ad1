// The shell on a pseudo-console. Output is read only as far as
// PeekNamedPipe reports, so the caller's loop never waits on it. The
// pseudo-console calls are looked up at run time: a Windows without them
// still starts the program and says why there is no command line.
#include <windows.h>

#include <string>

#include "hal/shell_process.h"

namespace ovex::hal {
namespace {

using PseudoConsole = void*;
using CreatePcFn = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, PseudoConsole*);
using ResizePcFn = HRESULT(WINAPI*)(PseudoConsole, COORD);
using ClosePcFn = void(WINAPI*)(PseudoConsole);
constexpr DWORD_PTR kPseudoConsoleAttribute = 0x00020016;

struct ConsoleCalls {
    CreatePcFn create = nullptr;
    ResizePcFn resize = nullptr;
    ClosePcFn close = nullptr;
};

const ConsoleCalls& console_calls() {
    static const ConsoleCalls calls = [] {
        ConsoleCalls c;
        HMODULE k = GetModuleHandleW(L"kernel32.dll");
        if (k) {
            c.create = reinterpret_cast<CreatePcFn>(reinterpret_cast<void*>(GetProcAddress(k, "CreatePseudoConsole")));
            c.resize = reinterpret_cast<ResizePcFn>(reinterpret_cast<void*>(GetProcAddress(k, "ResizePseudoConsole")));
            c.close = reinterpret_cast<ClosePcFn>(reinterpret_cast<void*>(GetProcAddress(k, "ClosePseudoConsole")));
        }
        return c;
    }();
    return calls;
}

// The system folder (System32, that is %SystemRoot%\\System32) as the
// system reports it, not as the environment may say; empty when unknown.
std::wstring system_folder() {
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return std::wstring(buffer, n);
}

COORD size_of(int cols, int rows) {
    COORD c;
    c.X = static_cast<SHORT>(cols);
    c.Y = static_cast<SHORT>(rows);
    return c;
}

class WinShell final : public ShellProcess {
public:
    ~WinShell() override {
        if (console_) console_calls().close(console_);  // ends the shell with it
        if (process_) {
            if (WaitForSingleObject(process_, 500) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
            CloseHandle(process_);
        }
        if (input_) CloseHandle(input_);
        if (output_) CloseHandle(output_);
    }

    bool start(int cols, int rows, std::string& error) {
        HANDLE console_in = nullptr, console_out = nullptr;
        if (!CreatePipe(&console_in, &input_, nullptr, 0)) {
            input_ = nullptr;
            error = "no pipe for the console";
            return false;
        }
        if (!CreatePipe(&output_, &console_out, nullptr, 0)) {
            output_ = nullptr;
            CloseHandle(console_in);
            error = "no pipe for the console";
            return false;
        }
        const ConsoleCalls& calls = console_calls();
        HRESULT hr = calls.create ? calls.create(size_of(cols, rows), console_in, console_out, 0, &console_)
                                  : E_NOTIMPL;
        CloseHandle(console_in);
        CloseHandle(console_out);
        if (FAILED(hr)) {
            console_ = nullptr;
            error = "this Windows has no console to give (it needs Windows 10 1809 or later)";
            return false;
        }
        SIZE_T list_size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
        std::string list_storage(list_size, '\0');
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
            error = "the console could not be set up";
            return false;
        }
        if (!UpdateProcThreadAttribute(list, 0, kPseudoConsoleAttribute, console_, sizeof(console_), nullptr,
                                       nullptr)) {
            DeleteProcThreadAttributeList(list);
            error = "the console could not be set up";
            return false;
        }
        wchar_t folder[260];
        DWORD n = GetEnvironmentVariableW(L"USERPROFILE", folder, 260);
        const wchar_t* cwd = (n >= 1 && n <= 259) ? folder : nullptr;
        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof(si);
        si.lpAttributeList = list;
        PROCESS_INFORMATION pi{};
        // Named by full path under the system folder: a bare name would be
        // looked for beside this program and in the working folder first,
        // where a download could stand in for it.
        BOOL ok = FALSE;
        const std::wstring system = system_folder();
        if (!system.empty()) {
            for (const std::wstring& program : {system + L"\\WindowsPowerShell\\v1.0\\powershell.exe",
                                                 system + L"\\cmd.exe"}) {
                if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
                std::wstring line = L"\"" + program + L"\"";
                if (program.ends_with(L"powershell.exe")) line += L" -NoLogo";
                ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                                    nullptr, cwd, &si.StartupInfo, &pi);
                if (ok) break;
            }
        }
        DeleteProcThreadAttributeList(list);
        if (!ok) {
            error = "PowerShell could not be started";
            return false;
        }
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        return true;
    }

    std::size_t read(std::uint8_t* buffer, std::size_t capacity) override {
        if (ended_ || !output_ || capacity == 0) return 0;
        DWORD waiting = 0;
        if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &waiting, nullptr)) {
            ended_ = true;
            return 0;
        }
        if (waiting == 0) return 0;
        DWORD want = waiting < capacity ? waiting : static_cast<DWORD>(capacity), got = 0;
        if (!ReadFile(output_, buffer, want, &got, nullptr)) {
            ended_ = true;
            return 0;
        }
        return got;
    }

    bool write(const std::uint8_t* bytes, std::size_t count) override {
        if (!input_ || count == 0) return false;
        // Every byte is handed over: a short pipe write is continued.
        while (count > 0) {
            DWORD done = 0;
            DWORD chunk = count > (1u << 20) ? (1u << 20) : static_cast<DWORD>(count);
            if (!WriteFile(input_, bytes, chunk, &done, nullptr) || done == 0) return false;
            bytes += done;
            count -= done;
        }
        return true;
    }

    void resize(int cols, int rows) override {
        if (console_) console_calls().resize(console_, size_of(cols, rows));
    }

    bool alive() override {
        if (ended_) return false;
        if (process_ && WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return true;
        DWORD waiting = 0;
        return output_ && PeekNamedPipe(output_, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0;
    }

private:
    PseudoConsole console_ = nullptr;
    HANDLE input_ = nullptr, output_ = nullptr, process_ = nullptr;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ShellProcess> start_shell_process(int cols, int rows, std::string& error) {
    auto shell = std::make_unique<WinShell>();
    if (!shell->start(cols, rows, error)) return nullptr;
    return shell;
}

}  // namespace ovex::hal
