#include <windows.h>

#include <cstdio>
#include <vector>

#include "hal/process.h"
#include "hal/text.h"
#include "hal/windows_launch.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal {

namespace {
std::wstring wide(const std::string& s) {
    const std::u16string w = utf8_to_utf16(s);
    return std::wstring(w.begin(), w.end());
}
std::string narrow(const wchar_t* s) {
    return utf16_to_utf8(reinterpret_cast<const char16_t*>(s));
}

std::string env_text(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    buf.resize(GetEnvironmentVariableW(name, buf.data(), n));
    return narrow(buf.c_str());
}

// The system's own cmd.exe: a cmd.exe planted in a folder early on PATH
// must not stand in for it.
Result<std::string> command_interpreter() {
    wchar_t system_dir[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return Error(error_kind::io_error, "GetSystemDirectory: " + last_error_text());
    return system_command_interpreter(env_text(L"COMSPEC"), narrow(system_dir), process_os::is_program_file);
}

// Why no program can be started in `folder`, the working folder asked
// for, or empty when the folder is not what stopped the start: it is
// missing, or longer than the system takes for a program's working folder.
std::string folder_refusal(const std::string& folder) {
    const std::wstring w = wide_path(folder);
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return error_code_text(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return error_code_text(ERROR_DIRECTORY);
    // The system keeps a working folder of at most MAX_PATH - 2 characters
    // and its closing backslash.
    DWORD full = GetFullPathNameW(wide(folder).c_str(), 0, nullptr, nullptr);
    if (full > 0) --full;  // the count held the closing zero
    if (full > MAX_PATH - 2)
        return "the system starts no program in a folder longer than " + std::to_string(MAX_PATH - 2) +
               " characters (this one has " + std::to_string(full) + ")";
    return {};
}

}  // namespace

PathSearch native_path_search() { return PathSearch{';', '\\', pathext_suffixes(env_text(L"PATHEXT")), true, true}; }

Result<std::string> make_temp_file(const std::string& suffix) {
    wchar_t dir[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    if (n == 0 || n > MAX_PATH) return Error(error_kind::io_error, "GetTempPath: " + last_error_text());
    wchar_t name[MAX_PATH + 1];
    if (GetTempFileNameW(dir, L"ovex", 0, name) == 0) {
        return Error(error_kind::io_error, "GetTempFileName: " + last_error_text());
    }
    if (suffix.empty()) return narrow(name);
    // The suffixed name must name no file yet: an earlier output file that
    // could not be deleted would otherwise be appended to. Names already
    // tried stay taken until the end, so the system offers a new one.
    std::vector<std::wstring> taken;
    std::string path;
    for (int attempt = 0;; ++attempt) {
        taken.emplace_back(name);
        const std::wstring candidate = taken.back() + wide(suffix);
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) {
            path = narrow(candidate.c_str());
            break;
        }
        if (attempt >= 100 || GetTempFileNameW(dir, L"ovex", 0, name) == 0) {
            const std::string text = last_error_text();
            for (const auto& t : taken) DeleteFileW(t.c_str());
            return Error(error_kind::io_error, "GetTempFileName: " + text);
        }
    }
    for (const auto& t : taken) DeleteFileW(t.c_str());
    return path;
}

namespace process_os {

Result<Native> spawn(const ProcessSpec& spec) {
    // The file to run is chosen here, not by CreateProcess, whose own search
    // would look in the current folder first.
    std::string program;
    if (names_command_interpreter(spec.argv[0])) {
        auto cmd = command_interpreter();
        if (!cmd.ok) return cmd.error;
        program = cmd.value();
    } else {
        program = find_windows_program(spec.argv[0], path_variable(), env_text(L"PATHEXT"), is_program_file);
    }
    if (program.empty()) return Error(error_kind::io_error, spec.argv[0] + ": " + error_code_text(ERROR_FILE_NOT_FOUND));
    std::wstring application;
    std::u16string line;
    if (is_batch_file(program)) {
        // A batch file runs in the command interpreter, which reads the whole
        // command line as its own syntax; its arguments are escaped for it.
        auto interpreter = command_interpreter();
        if (!interpreter.ok) return interpreter.error;
        const std::string cmd_exe = interpreter.value();
        std::string text, reason;
        if (!batch_command_line(cmd_exe, program, std::vector<std::string>(spec.argv.begin() + 1, spec.argv.end()), text,
                                reason)) {
            return Error(error_kind::invalid, spec.argv[0] + ": " + reason);
        }
        application = wide(cmd_exe);
        line = utf8_to_utf16(text);
    } else {
        application = wide(program);
        line = join_command_line(spec);
    }

    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in != INVALID_HANDLE_VALUE) SetHandleInformation(in, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    HANDLE out;
    if (!spec.output_path.empty()) {
        // A child that has just ended may still hold the file for a moment
        // after its process object is signalled; waiting briefly keeps the
        // next child's output from being thrown away.
        const std::wstring path = wide(spec.output_path);
        for (int attempt = 0;; ++attempt) {
            out = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, &sa, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
            if (out != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt >= 100) break;
            Sleep(10);
        }
    } else {
        out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (out != INVALID_HANDLE_VALUE) SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    std::wstring cmd(line.begin(), line.end());
    std::u16string block = environment_block(spec);
    std::wstring cwd = spec.working_directory.empty() ? std::wstring() : wide(spec.working_directory);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si.StartupInfo;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = out;

    // The child inherits exactly its two standard handles, so that children
    // started at the same moment on other threads never inherit each other's
    // output files (which would keep those open past their own run).
    HANDLE inherit[2];
    DWORD inherit_count = 0;
    if (in != INVALID_HANDLE_VALUE) inherit[inherit_count++] = in;
    if (out != INVALID_HANDLE_VALUE) inherit[inherit_count++] = out;
    std::vector<unsigned char> attr_buf;
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP;
    if (inherit_count > 0) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attr_buf.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
        if (size && InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                          inherit_count * sizeof(HANDLE), nullptr, nullptr)) {
                si.lpAttributeList = list;
                si.StartupInfo.cb = sizeof si;
                flags |= EXTENDED_STARTUPINFO_PRESENT;
            } else {
                DeleteProcThreadAttributeList(list);
            }
        }
    }
    PROCESS_INFORMATION pi{};
    BOOL created = FALSE;
    DWORD err = 0;
    // A start that fails inside the system (seen with several children
    // starting at once on a loaded machine) says nothing of the program and
    // succeeds when tried again; every other failure is the answer.
    for (int attempt = 0;; ++attempt) {
        created = CreateProcessW(application.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, block.data(),
                                 cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
        err = GetLastError();
        if (created || err != ERROR_INTERNAL_ERROR || attempt >= 4) break;
        Sleep(20 << attempt);
    }
    if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (!created) {
        if (!spec.working_directory.empty()) {
            const std::string why = folder_refusal(spec.working_directory);
            if (!why.empty())
                return Error(error_kind::io_error,
                             "cannot start " + spec.argv[0] + " in the folder " + spec.working_directory + ": " + why);
        }
        return Error(error_kind::io_error, spec.argv[0] + ": " + error_code_text(err));
    }
    CloseHandle(pi.hThread);
    Native n;
    n.handle = reinterpret_cast<std::intptr_t>(pi.hProcess);
    n.pid = pi.dwProcessId;
    return n;
}

Probe query(Native& p, std::int32_t& exit_code, std::int32_t& signal) {
    DWORD code = 0;
    if (!GetExitCodeProcess(reinterpret_cast<HANDLE>(p.handle), &code)) return Probe::failed;
    if (code == STILL_ACTIVE) return Probe::running;
    exit_code = static_cast<std::int32_t>(code);
    signal = 0;
    return Probe::ended;
}

std::intptr_t wait_handle(const Native& p) {
    HANDLE dup = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(p.handle), GetCurrentProcess(), &dup,
                         SYNCHRONIZE, FALSE, 0)) {
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(dup);
}

bool wait_on(std::intptr_t waitable, std::uint32_t, std::uint32_t ms) {
    if (waitable == -1) return true;
    return WaitForSingleObject(reinterpret_cast<HANDLE>(waitable), ms) == WAIT_OBJECT_0;
}

void close_wait_handle(std::intptr_t waitable) {
    if (waitable != -1) CloseHandle(reinterpret_cast<HANDLE>(waitable));
}

Error terminate(Native& p) {
    p.terminated = true;
    if (!TerminateProcess(reinterpret_cast<HANDLE>(p.handle), 1)) {
        return Error(error_kind::io_error, "TerminateProcess: " + last_error_text());
    }
    return Error();
}

Error interrupt(Native& p) {
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, p.pid)) {
        return Error(error_kind::io_error, "GenerateConsoleCtrlEvent: " + last_error_text());
    }
    return Error();
}

void release(Native& p) {
    if (p.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(p.handle));
    p.handle = -1;
}

std::string read_capped(const std::string& path, std::uint64_t max, bool& truncated) {
    truncated = false;
    std::string out;
    FILE* f = _wfopen(wide(path).c_str(), L"rb");
    if (!f) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        const std::uint64_t room = max - out.size();
        if (n > room) {
            out.append(buf, static_cast<std::size_t>(room));
            truncated = true;
            break;
        }
        out.append(buf, n);
    }
    std::fclose(f);
    return out;
}

void remove_file(const std::string& path) {
    // A child that has just ended can hold its output file a moment longer.
    const std::wstring w = wide(path);
    for (int attempt = 0; !DeleteFileW(w.c_str()) && attempt < 100; ++attempt) {
        const DWORD e = GetLastError();
        if (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED) break;
        Sleep(10);
    }
}

std::vector<std::u16string> current_environment() {
    std::vector<std::u16string> out;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return out;
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        out.emplace_back(reinterpret_cast<const char16_t*>(p));
    }
    FreeEnvironmentStringsW(block);
    return out;
}

bool is_program_file(const std::string& path) {
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string path_variable() {
    DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    n = GetEnvironmentVariableW(L"PATH", buf.data(), n);
    buf.resize(n);
    return narrow(buf.c_str());
}

}  // namespace process_os

std::vector<std::pair<std::string, std::string>> minimal_environment() {
    // The system's folders as this machine names them; the usual ones when
    // the system cannot say.
    wchar_t buf[MAX_PATH + 1];
    UINT n = GetSystemWindowsDirectoryW(buf, MAX_PATH + 1);
    const std::string root = n > 0 && n <= MAX_PATH ? narrow(buf) : std::string("C:\\Windows");
    n = GetSystemDirectoryW(buf, MAX_PATH + 1);
    const std::string system = n > 0 && n <= MAX_PATH ? narrow(buf) : root + "\\System32";
    return {{"PATH", system + ";" + root + ";" + system + "\\Wbem"},
            {"SystemRoot", root},
            {"COMSPEC", system + "\\cmd.exe"}};
}

}  // namespace ovex::hal
